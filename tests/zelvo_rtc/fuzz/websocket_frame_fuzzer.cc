// Feeds arbitrary bytes to the WebSocket frame decoder as a server's stream of frames, the way
// the client reads them: headers checked first, frames taken one after the other, and every
// decoded frame encoded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelvo_rtc/websocketframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::vector<char> buf(data, data + size);
  int pos = 0;
  const int total = static_cast<int>(buf.size());
  while (pos < total) {
    WebSocketFrame::HeaderSize(buf.data() + pos, total - pos);
    WebSocketFrame frame;
    int used = frame.Read(buf.data() + pos, total - pos);
    if (used <= 0) break;
    if (frame.length < (1 << 16)) {
      WebSocketFrame echo(frame.fin, 1, frame.opcode, frame.data, frame.length);
      unsigned char code = 0;
      int need = WebSocketFrame::FrameSize(frame.length, true, &code);
      if (need > 0) {
        std::vector<char> out(static_cast<size_t>(need));
        echo.Write(out.data(), need);
      }
    }
    pos += used;
  }
  return 0;
}
