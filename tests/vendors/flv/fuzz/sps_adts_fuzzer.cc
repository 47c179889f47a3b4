// H.264 and AAC bitstream readers: SPS, Annex-B conversion, AVC records, ADTS and
// AudioSpecificConfig, each on a heap copy of exactly the input's size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "vendors/flv/FlvWrite/bitstream.h"
#include "vendors/flv/FlvWrite/flv_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  memcpy(copy.get(), data, size);
  uint8_t* p = copy.get();
  const int len = static_cast<int>(size);

  int w = 0, h = 0;
  h264_decode_seq_parameter_set(p, size, w, h);
  unsigned pos = 0;
  for (int i = 0; i < 64 && pos <= size * 8; ++i) Se(p, size, pos);

  std::vector<char> out(AVCParsedSizeBound(len));
  int out_len = static_cast<int>(out.size());
  std::string sps, pps;
  bool idr = false;
  if (!ParseH264Frame(reinterpret_cast<const char*>(p), len, out.data(), out_len, &sps, &pps, idr)) {
    abort();  // the bound must always be enough
  }
  if (out_len > static_cast<int>(out.size())) abort();

  FLVWriter writer(false);
  writer.ParseAVCc(p, len);
  char record[1024];
  FLVWriter::MakeAVCc(reinterpret_cast<char*>(p), len, record, sizeof(record));

  int rate = 0, channels = 0, profile = 0;
  parseAdtsHeader(p, len, &rate, &channels, &profile);
  HasAdtsHeader(p, len);
  getAacDecInfo(p, len, &rate, &channels, &profile);
  return 0;
}
