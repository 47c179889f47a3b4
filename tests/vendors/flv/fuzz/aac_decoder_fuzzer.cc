// Feeds arbitrary bytes to the AAC decoder as the player does: the first byte picks a start from
// an FLV sequence header's AudioSpecificConfig (odd: the next 2 bytes) or from a first ADTS frame;
// then frames follow, cut at ADTS lengths where the bytes have them (raw frames without their
// header after a config start) and into fixed pieces elsewhere.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vendors/flv/FlvCodec/aac_codec.h"

namespace {

// Length of the ADTS frame at `p`, or 0 when no valid header starts there.
size_t AdtsLength(const uint8_t* p, size_t left) {
  if (left < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return 0;
  size_t len = (static_cast<size_t>(p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
  return len >= 7 && len <= left ? len : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 200000) return 0;
  std::vector<uint8_t> in(data + 1, data + size);
  const bool from_config = data[0] & 1;
  const size_t piece = 8 + (data[0] >> 1);
  CAACDecoder* dec = CAACDecoder::CreateDecoder();
  size_t pos = 0;
  bool started = false;
  if (from_config) {
    started = dec->StartDecode2(in.data(), 2);
    pos = 2;
  } else {
    size_t first = AdtsLength(in.data(), in.size());
    if (first == 0) first = in.size() < piece ? in.size() : piece;
    started = dec->StartDecode(in.data(), static_cast<int>(first));
    pos = first;
  }
  if (started) {
    tWAVEFORMATEX fmt;
    dec->GetOutputBufferFormat(fmt);
    while (pos < in.size()) {
      size_t left = in.size() - pos;
      size_t len = AdtsLength(in.data() + pos, left);
      size_t skip = len > 0 && from_config ? 7 : 0;
      if (len == 0) len = left < piece ? left : piece;
      if (len > skip && dec->DecodeBuffer(in.data() + pos + skip, static_cast<int>(len - skip))) {
        int bytes = 0;
        const uint8_t* out = dec->GetOutput(bytes);
        volatile uint8_t last = out && bytes > 0 ? out[bytes - 1] : 0;
        (void)last;
      }
      pos += len;
    }
  }
  dec->Uninitialize();
  CAACDecoder::DeleteDecoder(dec);
  return 0;
}
