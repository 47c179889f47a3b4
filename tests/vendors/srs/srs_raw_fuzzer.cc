// Feeds arbitrary bytes to the raw-frame layer's demuxers: Annex-B H.264 (per NAL unit for RTMP,
// per access unit for FLV files) and ADTS or raw audio. The first byte picks the path.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vendors/srs/libs/srs_librtmp.h"

namespace {

class Sink : public RawListener {
 public:
  int OnGotFrame(char, uint32_t, char* data, int) override {
    delete[] data;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  Sink sink;
  RawContext ctx(&sink);
  // The rest is cut into up to four calls, so state carried between calls is explored too.
  std::vector<char> in(data + 1, data + size);
  const int total = static_cast<int>(in.size());
  const int parts = 1 + (data[0] >> 6);
  for (int p = 0; p < parts; ++p) {
    int begin = total * p / parts, end = total * (p + 1) / parts;
    if (end <= begin) continue;
    char* part = in.data() + begin;
    int len = end - begin;
    uint32_t ts = static_cast<uint32_t>(p * 40);
    switch (data[0] & 3) {
      case 0:
        srs_raw_write_h264_nalus(&ctx, part, len, ts, ts);
        break;
      case 1:
        srs_raw_write_h264_frames(&ctx, part, len, ts, ts);
        break;
      case 2:
        srs_raw_write_audio_frame(&ctx, 10, 3, 1, 1, part, len, ts);
        break;
      default:
        srs_aac_adts_frame_size(part, len);
        srs_raw_write_audio_frame(&ctx, static_cast<char>((data[0] >> 2) & 15), 3, 1, 1, part, len, ts);
        break;
    }
  }
  return 0;
}
