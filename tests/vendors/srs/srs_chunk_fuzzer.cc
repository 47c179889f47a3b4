// Feeds arbitrary bytes to the chunk-stream reader as if a server sent them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/vendors/srs/memory_io.h"
#include "vendors/srs/protocol/srs_rtmp_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MemoryIO io;
  // The first byte picks how the bytes are cut into reads.
  io.set_read_limit(1 + data[0] % 64);
  io.Feed(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  io.set_closed();
  SrsProtocol protocol(&io);
  for (int i = 0; i < 10000; ++i) {
    SrsCommonMessage msg;
    if (protocol.recv_message(&msg) != 0) break;
  }
  return 0;
}
