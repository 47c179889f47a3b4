/*
 * Encodes twenty frames of a stereo sine at 16 kHz and checks the ADTS header of each output.
 * Opening comes first and yields the input and output sizes that the buffers are made from; the
 * configuration is then read, changed and set before any encoding. A null input at the end drains
 * what the encoder still holds.
 */
#include "platform/faac/faac.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

// Sizes and settings the codec wrappers rely on, and ADTS framing of every output.
TEST(Faac, SizesSettingsAndAdts) {
  unsigned long samples = 0, max_out = 0;
  EXPECT_EQ(nullptr, faacEncOpen(17000, 1, &samples, &max_out));
  EXPECT_EQ(nullptr, faacEncOpen(16000, 0, &samples, &max_out));
  faacEncHandle h = faacEncOpen(16000, 2, &samples, &max_out);
  ASSERT_TRUE(h);
  EXPECT_EQ(2048u, samples);
  // 768 bytes for each of two channels plus the 7-byte ADTS header make 1543.
  EXPECT_EQ(768u * 2 + 7, max_out);
  faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(h);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(FAAC_CFG_VERSION, cfg->version);
  cfg->inputFormat = 7;
  EXPECT_EQ(0, faacEncSetConfiguration(h, cfg));
  cfg->inputFormat = FAAC_INPUT_16BIT;
  cfg->mpegVersion = 2;  // only the lowest bit reaches the header
  cfg->bitRate = 24000;
  cfg->outputFormat = 1;
  ASSERT_EQ(1, faacEncSetConfiguration(h, cfg));

  std::vector<int16_t> pcm(samples);
  std::vector<unsigned char> out(max_out);
  int frames = 0;
  for (int f = 0; f < 20; ++f) {
    for (size_t i = 0; i < pcm.size(); i += 2) {
      // f * 1024 + i / 2 is the sample time per channel, so the sine runs on across frames without
      // a jump.
      pcm[i] = pcm[i + 1] = static_cast<int16_t>(8000 * sin(2 * M_PI * 500 * (f * 1024 + i / 2) / 16000.0));
    }
    int n = faacEncEncode(h, reinterpret_cast<int32_t*>(pcm.data()), pcm.size(), out.data(), out.size());
    ASSERT_GE(n, 0);
    if (n == 0) continue;
    ++frames;
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(0xF1, out[1]);
    // The frame length is a 13-bit field spread over three bytes and includes the header.
    EXPECT_EQ(static_cast<unsigned>(n), static_cast<unsigned>((out[3] & 3) << 11 | out[4] << 3 | out[5] >> 5));
    EXPECT_EQ(2, (out[2] & 1) << 2 | out[3] >> 6);
  }
  // Draining gives back what the encoder held.
  while (faacEncEncode(h, nullptr, 0, out.data(), out.size()) > 0) ++frames;
  EXPECT_GE(frames, 20);
  EXPECT_LE(frames, 22);
  EXPECT_EQ(-1, faacEncEncode(h, reinterpret_cast<int32_t*>(pcm.data()), samples + 2, out.data(), out.size()));
  EXPECT_EQ(0, faacEncClose(h));
}
