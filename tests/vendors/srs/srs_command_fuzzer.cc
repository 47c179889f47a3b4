// Feeds arbitrary bytes as the server's side of connect, createStream, publish and play, and
// decodes them as one AMF0 command.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "tests/vendors/srs/memory_io.h"
#include "vendors/srs/protocol/srs_rtmp_client.h"
#include "vendors/srs/protocol/srs_rtmp_stack.h"

namespace {

// Wraps the input as one AMF0 command message on chunk stream 3 (chunk size raised first).
std::string AsCommandMessage(const uint8_t* data, size_t size) {
  std::string m;
  const char chunk_size[] = {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0x01, 0, 0};
  m.append(chunk_size, sizeof(chunk_size));
  char header[12] = {0x03, 0, 0, 0, static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                     static_cast<char>(size), 20, 0, 0, 0, 0};
  m.append(header, sizeof(header));
  m.append(reinterpret_cast<const char*>(data), size);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  SrsAmf0Command cmd;
  if (cmd.decode(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)) == 0) {
    cmd.info("code");
    cmd.transaction_id();
  }
  MemoryIO io;
  io.Feed(AsCommandMessage(data + 1, size - 1));
  io.set_closed();
  SrsProtocol protocol(&io);
  SrsRtmpClient client(&protocol);
  std::deque<SrsCommonMessage> early;
  int stream_id = 0;
  switch (data[0] % 4) {
    case 0:
      client.connect_app("live", "rtmp://127.0.0.1/live");
      break;
    case 1:
      client.create_stream(&stream_id);
      break;
    case 2:
      client.publish("s", 1);
      break;
    default:
      client.play("s", 1, &early);
      break;
  }
  return 0;
}
