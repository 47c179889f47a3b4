// Feeds arbitrary bytes as an MP3 file to the MP3 stream (ID3 and header checks, decoding, the
// sample buffer), reading it through, rewinding and reading again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/vendors/srs/memory_file.h"
#include "webrtc/modules/audio_coding/codecs/mp3/mp3_in_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  MemoryFile file(data + 1, size - 1);
  if (!file.ok()) return 0;
  Mp3InStream mp3;
  if (!mp3.Open(file.path())) return 0;
  // The first byte picks the read size.
  std::vector<uint8_t> buf(2 + static_cast<size_t>(data[0]) * 64);
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4000 && mp3.Read(buf.data(), buf.size()) > 0; ++i) {
    }
    if (mp3.Rewind() != 0) break;
  }
  mp3.Close();
  return 0;
}
