// Feeds arbitrary bytes as an FLV file to the library's FLV reader and to srs_flv2ts, whose
// codec parsing reads every AVC and AAC tag.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/vendors/srs/memory_file.h"
#include "vendors/srs/libs/srs_librtmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  srs_flv_t flv = srs_flv_open_read(file.path());
  if (flv) {
    char header[9];
    if (srs_flv_read_header(flv, header) == 0) {
      std::vector<char> body;
      for (int i = 0; i < 100000; ++i) {
        char type = 0;
        int32_t length = 0;
        uint32_t time = 0;
        if (srs_flv_read_tag_header(flv, &type, &length, &time) != 0 || length < 0) break;
        body.resize(static_cast<size_t>(length) + 1);
        if (srs_flv_read_tag_data(flv, body.data(), length) != 0) break;
      }
    }
    srs_flv_close(flv);
  }
  srs_flv2ts(file.path(), "/dev/null");
  return 0;
}
