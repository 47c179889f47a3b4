/*
 * Converts between byte buffers and the values found in FLV, H.264 and AAC headers. The big-endian
 * writers return the advanced pointer, and wider ones are built from narrower ones. H.264 input is
 * split at start codes, copied behind four-byte lengths and then searched for parameter sets,
 * while picture size comes from a bit reader whose position the caller holds. The AAC functions
 * pack and unpack two header forms around one shared rate table.
 */
#include "vendors/flv/FlvWrite/bitstream.h"

#include <string.h>

// The position of a rate is the index stored in both AAC header forms, so the order must not
// change.
const int gAacSampleMap[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                               16000, 12000, 11025, 8000,  7350,  0,     0,     0};

uint8* UI08ToBytes(uint8* p, uint8 v) {
  *p = v;
  return p + 1;
}

uint8* UI16ToBytes(uint8* p, uint16 v) {
  p[0] = static_cast<uint8>(v >> 8);
  p[1] = static_cast<uint8>(v);
  return p + 2;
}

// Drops the top byte of v, which lets UI32ToBytes store that byte itself and pass v on unchanged.
uint8* UI24ToBytes(uint8* p, uint32 v) {
  p[0] = static_cast<uint8>(v >> 16);
  p[1] = static_cast<uint8>(v >> 8);
  p[2] = static_cast<uint8>(v);
  return p + 3;
}

uint8* UI32ToBytes(uint8* p, uint32 v) {
  p[0] = static_cast<uint8>(v >> 24);
  return UI24ToBytes(p + 1, v);
}

uint8* UI64ToBytes(uint8* p, uint64 v) {
  p = UI32ToBytes(p, static_cast<uint32>(v >> 32));
  return UI32ToBytes(p, static_cast<uint32>(v));
}

uint8* DoubleToBytes(uint8* p, double v) {
  uint64 bits;
  memcpy(&bits, &v, sizeof(bits));
  return UI64ToBytes(p, bits);
}

uint16 BytesToUI16(const uint8* p) { return static_cast<uint16>(p[0] << 8 | p[1]); }
uint32 BytesToUI24(const uint8* p) {
  return static_cast<uint32>(p[0]) << 16 | static_cast<uint32>(p[1]) << 8 | p[2];
}
uint32 BytesToUI32(const uint8* p) { return static_cast<uint32>(p[0]) << 24 | BytesToUI24(p + 1); }

// ---- H.264 ----

static bool IsStartCode(const char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

const char* AVCFindStartCodeInternal(const char* p, const char* end) {
  // A start code needs a zero byte; words without one are skipped whole.
  while (end - p >= 7) {
    uint32 w;
    memcpy(&w, p, 4);
    // Nonzero exactly when some byte of w is zero. Without a zero byte no start code can begin at
    // these four positions.
    if (((w - 0x01010101u) & ~w & 0x80808080u) == 0) {
      p += 4;
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      if (IsStartCode(p + i)) return p + i;
    }
    p += 4;
  }
  for (; end - p >= 3; ++p) {
    if (IsStartCode(p)) return p;
  }
  return end;
}

// Steps back over one extra zero, so 00 00 00 01 is returned from its first byte and that zero
// stays out of the preceding unit. Testing out > p keeps the look-behind in range.
const char* AVCFindStartCode(const char* p, const char* end) {
  const char* out = AVCFindStartCodeInternal(p, end);
  if (out > p && out < end && out[-1] == 0) --out;
  return out;
}

int AVCParsedSizeBound(int len) { return len < 0 ? 0 : len + len / 3 + 8; }

// Bytes before the first start code are dropped; input without one gives true and length 0.
// Lengths can push output ahead of the input, so the buffers must not overlap. Example: 00 00 01
// 67 42 becomes 00 00 00 02 67 42.
bool AVCParseNalUnits(const char* data, int len, uint8* out, int* out_len) {
  if (!out_len) return false;
  const int capacity = *out_len;
  *out_len = 0;
  if (!data || len <= 0) return true;
  if (!out) return false;
  const char* end = data + len;
  const char* nal = AVCFindStartCode(data, end);
  int written = 0;
  for (;;) {
    while (nal < end && *nal == 0) ++nal;
    if (nal >= end) break;
    ++nal;  // the 0x01 of the start code
    const char* nal_end = AVCFindStartCode(nal, end);
    int size = static_cast<int>(nal_end - nal);
    if (capacity - written < 4 + size) return false;
    UI32ToBytes(out + written, static_cast<uint32>(size));
    memcpy(out + written + 4, nal, size);
    written += 4 + size;
    nal = nal_end;
  }
  *out_len = written;
  return true;
}

// Walks the converted units by the type in the low five bits of their first byte: 0x67 gives 7,
// 0x68 gives 8, 0x65 gives 5. idr is set but not cleared here, so the caller must initialise it;
// sps and pps keep their old content when no such unit appears.
bool ParseH264Frame(const char* data, int len, char* out, int& out_len, std::string* sps,
                    std::string* pps, bool& idr) {
  uint8* o = reinterpret_cast<uint8*>(out);
  if (!AVCParseNalUnits(data, len, o, &out_len)) return false;
  for (int pos = 0; out_len - pos >= 4;) {
    uint32 size = BytesToUI32(o + pos);
    pos += 4;
    if (size > static_cast<uint32>(out_len - pos)) break;
    if (size > 0) {
      int type = o[pos] & 0x1F;
      if (type == 7 && sps) sps->assign(out + pos, size);
      if (type == 8 && pps) pps->assign(out + pos, size);
      if (type == 5) idr = true;
    }
    pos += static_cast<int>(size);
  }
  return true;
}

static unsigned ReadBit(const uint8* data, unsigned len, unsigned& bitpos) {
  unsigned bit = 0;
  if (bitpos / 8 < len) bit = (data[bitpos / 8] >> (7 - bitpos % 8)) & 1;
  ++bitpos;
  return bit;
}

unsigned u(unsigned n, uint8* data, unsigned len, unsigned& bitpos) {
  unsigned v = 0;
  for (unsigned i = 0; i < n && i < 32; ++i) v = v << 1 | ReadBit(data, len, bitpos);
  return v;
}

// Reads an unsigned Exp-Golomb code: count the zeros before the first 1, then take that many bits
// after it. For 00101 that is two zeros and suffix 01, so 3 + 1 = 4.
unsigned Ue(uint8* data, unsigned len, unsigned& bitpos) {
  const unsigned end = len * 8;
  if (bitpos >= end) {
    // Moves bitpos past the end, so the SPS decoder's check after its last field can see the
    // overrun.
    ++bitpos;
    return 0;
  }
  // More than 31 leading zeros cannot encode a 32-bit value; such input is damaged.
  unsigned zeros = 0;
  for (;;) {
    if (bitpos >= end) return 0;  // no terminating 1 bit before the end
    if (ReadBit(data, len, bitpos)) break;
    if (++zeros > 31) return 0;
  }
  if (zeros == 0) return 0;
  unsigned bits = u(zeros, data, len, bitpos);
  return static_cast<unsigned>((1ull << zeros) - 1 + bits);
}

// Maps 1, 2, 3, 4 to 1, -1, 2, -2.
int Se(uint8* data, unsigned len, unsigned& bitpos) {
  uint64 k = Ue(data, len, bitpos);
  if (k & 1) return static_cast<int>((k + 1) / 2);
  return -static_cast<int>(k / 2);
}

// Fields ahead of the size must be consumed even when unused, because each starts where the last
// one ended. width and height are written only on success.
bool h264_decode_seq_parameter_set(uint8* sps, unsigned len, int& width, int& height) {
  // Past these sizes the picture would overflow an int; no real stream comes near them.
  const unsigned kMaxMbs = 4096;
  // Bounds the loop below, whose count comes straight from the stream.
  const unsigned kMaxPocCycle = 255;
  if (!sps || len < 4 || (sps[0] & 0x1F) != 7) return false;
  unsigned profile_idc = sps[1];
  unsigned pos = 32;  // NAL header, profile, constraint flags, level
  Ue(sps, len, pos);  // seq_parameter_set_id
  if (profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144) {
    if (Ue(sps, len, pos) == 3) u(1, sps, len, pos);
    Ue(sps, len, pos);
    Ue(sps, len, pos);
    u(1, sps, len, pos);
    if (u(1, sps, len, pos)) u(8, sps, len, pos);
  }
  Ue(sps, len, pos);  // log2_max_frame_num_minus4
  unsigned poc_type = Ue(sps, len, pos);
  if (poc_type == 0) {
    Ue(sps, len, pos);
  } else if (poc_type == 1) {
    u(1, sps, len, pos);
    Ue(sps, len, pos);
    Ue(sps, len, pos);
    unsigned cycle = Ue(sps, len, pos);
    if (cycle > kMaxPocCycle) return false;
    for (unsigned i = 0; i < cycle; ++i) Ue(sps, len, pos);
  }
  Ue(sps, len, pos);  // max_num_ref_frames
  u(1, sps, len, pos);
  unsigned w = Ue(sps, len, pos);
  unsigned h = Ue(sps, len, pos);
  if (pos > len * 8 || w >= kMaxMbs || h >= kMaxMbs) return false;
  // The field is the number of 16-pixel macroblocks minus one: w = 119 gives 1920.
  width = static_cast<int>((w + 1) * 16);
  height = static_cast<int>((h + 1) * 16);
  return true;
}

// ---- AAC ----

int GetAAcSampleRate(int index) {
  if (index < 0 || index > 15) return -1;
  return gAacSampleMap[index];
}

// A rate missing from the table gives 7, the index of 22050, so the result does not reveal a
// fallback.
int GetSoundSampleIndex(int rate) {
  for (int i = 0; i < 16; ++i) {
    if (gAacSampleMap[i] == rate) return i;
  }
  return 7;
}

// Packs five bits of profile, four of rate index and four of channels, with the index straddling
// both bytes. Profile 2, 44100 (index 4) and 2 channels give 0x12 0x10.
int genAacDecInfo(char* out, int rate, int channels, int profile) {
  int index = GetSoundSampleIndex(rate);
  out[0] = static_cast<char>((profile & 0x1F) << 3 | index >> 1);
  out[1] = static_cast<char>((index & 1) << 7 | (channels & 0x0F) << 3);
  return 2;
}

int getAacDecInfo(uint8* asc, int* rate, int* channels, int* profile) {
  if (profile) *profile = asc[0] >> 3;
  if (rate) *rate = gAacSampleMap[(asc[0] & 7) << 1 | asc[1] >> 7];
  if (channels) *channels = (asc[1] >> 3) & 15;
  return 2;
}

int getAacDecInfo(uint8* asc, int len, int* rate, int* channels, int* profile) {
  if (!asc || len < 2) return 0;
  return getAacDecInfo(asc, rate, channels, profile);
}

// Writes seven bytes but returns 0. The 13-bit frame length includes the header, so the payload
// may be at most 8184 bytes. A payload of 93 gives 100: out[4] is 12 and out[5] is 0x9F.
int genAdtsHeader(uint8* out, int payload_len, int rate, int channels, int profile) {
  unsigned frame_len = static_cast<unsigned>(payload_len + 7) & 0x1FFF;
  int index = GetSoundSampleIndex(rate);
  out[0] = 0xFF;
  out[1] = 0xF1;
  out[2] = static_cast<uint8>(((profile - 1) & 3) << 6 | index << 2 | ((channels >> 2) & 1));
  out[3] = static_cast<uint8>((channels & 3) << 6 | frame_len >> 11);
  out[4] = static_cast<uint8>(frame_len >> 3);
  out[5] = static_cast<uint8>((frame_len & 7) << 5 | 0x1F);
  out[6] = 0xFC;
  return 0;
}

// Accepts just the FF F1 opening that genAdtsHeader writes, followed by at least one payload byte.
// Index 13 to 15 yields a rate of 0.
bool parseAdtsHeader(uint8* data, int len, int* rate, int* channels, int* profile) {
  if (!data || len < 8 || data[0] != 0xFF || data[1] != 0xF1) return false;
  if (profile) *profile = (data[2] >> 6) + 1;
  if (rate) *rate = gAacSampleMap[(data[2] >> 2) & 15];
  if (channels) *channels = (data[2] & 1) << 2 | data[3] >> 6;
  return true;
}

bool HasAdtsHeader(uint8* data, int len) {
  return data && len > 7 && data[0] == 0xFF && data[1] == 0xF1;
}
