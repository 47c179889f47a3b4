// Feeds arbitrary bytes as everything a server sends: the handshake (S0, S1, S2), then the chunk
// stream read by srs_rtmp_read_packet, aggregate messages included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/vendors/srs/memory_io.h"
#include "vendors/srs/libs/srs_librtmp.h"
#include "vendors/srs/protocol/srs_rtmp_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  MemoryIO io;
  // The first byte picks how the bytes are cut into reads.
  io.set_read_limit(data[0] < 128 ? 0 : 1 + data[0] % 97);
  io.Feed(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  io.set_closed();
  if (srs_simple_handshake(&io) != 0) return 0;
  srs_rtmp_t rtmp = srs_rtmp_create("rtmp://127.0.0.1/live/fuzz");
  Context* ctx = static_cast<Context*>(rtmp);
  ctx->rtmp.reset(new SrsProtocol(&io));
  for (int i = 0; i < 10000; ++i) {
    char type = 0;
    uint32_t timestamp = 0;
    char* payload = nullptr;
    int length = 0;
    if (srs_rtmp_read_packet(rtmp, &type, &timestamp, &payload, &length) != 0) break;
    delete[] payload;
  }
  srs_rtmp_destroy(rtmp);
  return 0;
}
