/*
 * Converts between 16-bit linear samples and G.711 bytes, which hold a sign, a 3-bit segment and a
 * 4-bit step within it. Steps widen with loudness, so a round trip gives a nearby value: A-law
 * turns 0 into 0xD5 and back into 8.
 */
#include "webrtc/common_audio/g711.h"

namespace webrtc {

uint8_t LinearToALaw(int16_t pcm) {
  int v = pcm >> 3;  // 13-bit magnitude
  uint8_t mask;
  if (v >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Maps -1..-4096 to 0..4095, so both signs share one segment table.
    v = -v - 1;
  }
  static const int kEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int seg = 0;
  while (seg < 8 && v > kEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  uint8_t aval = static_cast<uint8_t>(seg << 4);
  aval |= (seg < 2) ? ((v >> 1) & 0x0F) : ((v >> seg) & 0x0F);
  return static_cast<uint8_t>(aval ^ mask);
}

int16_t ALawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0: t += 8; break;
    case 1: t += 0x108; break;
    default: t += 0x108; t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t LinearToMuLaw(int16_t pcm) {
  const int kBias = 0x84;
  int v = pcm;
  uint8_t mask;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  } else {
    mask = 0xFF;
  }
  // The clip leaves room for the bias: 32635 + 132 = 32767, which still fits the top segment.
  if (v > 32635) v = 32635;
  v += kBias;
  int seg = 7;
  for (int probe = 0x4000; seg > 0 && !(v & probe); probe >>= 1) --seg;
  uint8_t uval = static_cast<uint8_t>((seg << 4) | ((v >> (seg + 3)) & 0x0F));
  return static_cast<uint8_t>(uval ^ mask);
}

int16_t MuLawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

}  // namespace webrtc
