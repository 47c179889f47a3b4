/*
 * Drives the resampler with generated PCM and checks exact samples, output counts and sound
 * quality. Several tests send a sine or a few hand-written samples through the Resample helper,
 * which cuts them into blocks and joins the results. Settings must be given to audio_resample_init
 * first, and the object then carries its position from block to block, so one object stands for
 * one stream until it is initialised again. The sox comparison needs that program on the path and
 * a writable /tmp.
 */
#include "zelvo_rtc/resample.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::vector<short> Sine(int rate, int channels, double freq, double seconds, double amp = 12000) {
  int frames = static_cast<int>(rate * seconds);
  std::vector<short> out(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    short s = static_cast<short>(amp * sin(2 * M_PI * freq * i / rate));
    // All channels carry the same sample, so averaging them down to mono gives the sine back at
    // its own level.
    for (int c = 0; c < channels; ++c) out[i * channels + c] = s;
  }
  return out;
}

// Expects an initialised r and whole frames in the input. The last block may be shorter, and what
// r holds back at the end is not flushed.
std::vector<short> Resample(CResample& r, std::vector<short>& in, int block_frames) {
  std::vector<short> out;
  int ic = r.input_channels();
  for (size_t pos = 0; pos < in.size(); pos += block_frames * ic) {
    int frames = static_cast<int>(std::min<size_t>(block_frames, (in.size() - pos) / ic));
    // The product is truncated, so 16 spare frames cover rounding and carried-over position: 441
    // frames at 16000/44100 need about 160, and the buffer holds at least 175.
    std::vector<short> buf((static_cast<int>(frames * r.ratio()) + 16) * r.output_channels());
    int n = r.audio_resample(buf.data(), &in[pos], frames);
    out.insert(out.end(), buf.begin(), buf.begin() + n * r.output_channels());
  }
  return out;
}

// Dominant frequency by the zero crossings of a mono signal.
double Frequency(const std::vector<short>& s, int rate) {
  int crossings = 0;
  // Zero counts as positive, so a wave that falls to zero and then goes negative gives one
  // crossing, not two.
  for (size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  // A period has two crossings: about 4000 in 2 seconds make 1000 Hz.
  return crossings / 2.0 / (static_cast<double>(s.size()) / rate);
}

}  // namespace

TEST(Resample, ChannelContextsForCommonRates) {
  CResample r;
  // The order is output channels, input channels, output rate, input rate.
  ASSERT_TRUE(r.audio_resample_init(1, 2, 16000, 44100));
  EXPECT_NEAR(0.3628, r.ratio(), 1e-4);
  EXPECT_EQ(2, r.context(0).down_factor);
  // The step is 16.16 fixed point, taken after the reduction by two: 22050 / 16000 * 65536 =
  // 90316.8.
  EXPECT_NEAR(90316, r.context(0).step, 2);
  std::vector<short> in = Sine(44100, 2, 440, 0.1);  // 4410 frames
  std::vector<short> out = Resample(r, in, 4410);
  EXPECT_NEAR(1600, static_cast<int>(out.size()), 3);

  ASSERT_TRUE(r.audio_resample_init(1, 1, 16000, 8000));
  EXPECT_EQ(1, r.context(0).down_factor);
  EXPECT_EQ(32768, r.context(0).step);
  // Five inputs span four gaps of two outputs, hence eight values; 400 only serves as the end
  // point for 350.
  std::vector<short> ramp = {0, 100, 200, 300, 400};
  std::vector<short> up = Resample(r, ramp, 5);
  // Two outputs per input, the second halfway to the next one.
  EXPECT_EQ((std::vector<short>{0, 50, 100, 150, 200, 250, 300, 350}), up);
}

TEST(Resample, BlocksJoinWithoutAClick) {
  std::vector<short> in = Sine(44100, 2, 1000, 0.5);
  CResample whole, pieces;
  ASSERT_TRUE(whole.audio_resample_init(1, 2, 16000, 44100));
  ASSERT_TRUE(pieces.audio_resample_init(1, 2, 16000, 44100));
  // The first call takes all 22050 frames at once, the second takes 50 blocks. Exact equality
  // holds only if the position and the last samples survive between calls.
  EXPECT_EQ(Resample(whole, in, 1 << 20), Resample(pieces, in, 441));
}

TEST(Resample, LayoutsAndCopies) {
  CResample r;
  ASSERT_TRUE(r.audio_resample_init(2, 2, 16000, 16000));
  std::vector<short> in = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(in, Resample(r, in, 3));

  ASSERT_TRUE(r.audio_resample_init(6, 1, 16000, 16000));
  // The odd negative value pins the rounding: two halves of -3001, each truncated toward zero, add
  // up to -3000 in the second channel.
  std::vector<short> mono = {1000, -3001};
  EXPECT_EQ((std::vector<short>{1000, 1000, 1000, 0, 0, 0, -3001, -3000, -3001, 0, 0, 0}),
            Resample(r, mono, 2));

  ASSERT_TRUE(r.audio_resample_init(2, 1, 16000, 16000));
  EXPECT_EQ((std::vector<short>{1000, 1000, -3001, -3001}), Resample(r, mono, 2));

  ASSERT_TRUE(r.audio_resample_init(1, 2, 16000, 16000));
  std::vector<short> st = {100, 300, -5, -6};
  // The average of -5 and -6 is -5.5 and must round down to -6; plain integer division would give
  // -5.
  EXPECT_EQ((std::vector<short>{200, -6}), Resample(r, st, 2));
}

TEST(Resample, BadSettingsAndCapacity) {
  CResample r;
  EXPECT_FALSE(r.audio_resample_init(1, 6, 16000, 48000));
  EXPECT_FALSE(r.audio_resample_init(1, 2, 0, 48000));
  EXPECT_FALSE(r.audio_resample_init(1, 2, 16000, 0));
  // Starts non-zero to show that a refused Push still resets the count.
  size_t n = 99;
  short buf[16];
  EXPECT_EQ(-1, r.Push(buf, 16, buf, 16, n));
  EXPECT_EQ(0u, n);

  // A non-null start value proves that a failed init writes null to the caller's pointer.
  CResample* p = reinterpret_cast<CResample*>(1);
  EXPECT_EQ(-1, init_PCM_resample(&p, 1, 2, 0, 44100));
  EXPECT_EQ(nullptr, p);
  ASSERT_EQ(0, init_PCM_resample(&p, 1, 1, 48000, 16000));
  ASSERT_TRUE(p);
  std::vector<short> in = Sine(16000, 1, 440, 0.01);  // 160 samples -> 480
  std::vector<short> out(2000, 0x5A5A);
  // 160 samples have 159 gaps of three outputs each, which gives 477.
  EXPECT_EQ(0, p->Push(in.data(), in.size(), out.data(), out.size(), n));
  // The outputs after the last input sample wait for the next block.
  EXPECT_EQ(477u, n);
  // Too little room: only what fits is written, and the call says so.
  std::vector<short> small(100 + 8, 0x5A5A);
  // The stated capacity is 100 although the buffer has 108, so a write past the limit lands on the
  // fill pattern.
  EXPECT_EQ(-1, p->Push(in.data(), in.size(), small.data(), 100, n));
  EXPECT_EQ(100u, n);
  EXPECT_EQ(0x5A5A, small[100]);
  EXPECT_EQ(0, uninit_PCM_resample(p));  // ASan's leak check sees a missing free
}

TEST(Resample, PlainHelpers) {
  short s16[4] = {32767, -32768, 1000, -1000};
  short out[4];
  // The size is in bytes. Level 100 doubles the samples and saturates at the 16-bit limits; 98.5
  // leaves 1000 unchanged, so the scale is not linear.
  volume_control(out, s16, 8, 100);
  EXPECT_EQ((std::vector<short>{32767, -32768, 2000, -2000}), std::vector<short>(out, out + 4));
  volume_control(out, s16, 8, 0);
  EXPECT_EQ((std::vector<short>{0, 0, 0, 0}), std::vector<short>(out, out + 4));
  volume_control(out, s16, 8, 98.5f);
  EXPECT_EQ(1000, out[2]);

  uint8_t b8[3] = {0, 128, 255};
  short w[3];
  // Unsigned 8-bit audio is centred on 128: 255 becomes (255 - 128) * 256 = 32512. The return
  // value is the number of bytes written.
  EXPECT_EQ(6, bit_wide_transform(nullptr, 16, 3, b8, reinterpret_cast<uint8_t*>(w)));
  EXPECT_EQ((std::vector<short>{-32768, 0, 32512}), std::vector<short>(w, w + 3));
  uint8_t back[3];
  EXPECT_EQ(3, bit_wide_transform(nullptr, 8, 6, reinterpret_cast<uint8_t*>(w), back));
  EXPECT_EQ((std::vector<uint8_t>{0, 128, 255}), std::vector<uint8_t>(back, back + 3));
  EXPECT_EQ(0, bit_wide_transform(nullptr, 12, 6, b8, back));
}

// Against sox on a 1 kHz sine, 44.1 kHz stereo to 16 kHz mono: same frequency, and close to
// sox's band-limited result (the SNR is printed; linear interpolation loses some).
TEST(Resample, AgainstSox) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dir[] = "/tmp/pelorin-resample-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  std::vector<short> in = Sine(44100, 2, 1000, 2.0);
  FILE* f = fopen((d + "/in.raw").c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(in.size(), fwrite(in.data(), 2, in.size(), f));
  // Closing flushes the samples to disk before sox reads them.
  fclose(f);
  ASSERT_EQ(0, system(("sox -t raw -r 44100 -e signed -b 16 -c 2 " + d + "/in.raw -t raw -r 16000 "
                       "-e signed -b 16 -c 1 " + d + "/sox.raw remix 1-2 2>/dev/null").c_str()));
  std::vector<short> ref;
  f = fopen((d + "/sox.raw").c_str(), "rb");
  ASSERT_TRUE(f);
  short buf[4096];
  size_t n;
  while ((n = fread(buf, 2, 4096, f)) > 0) ref.insert(ref.end(), buf, buf + n);
  fclose(f);
  system(("rm -rf " + d).c_str());

  CResample r;
  ASSERT_TRUE(r.audio_resample_init(1, 2, 16000, 44100));
  std::vector<short> ours = Resample(r, in, 441);
  EXPECT_NEAR(static_cast<double>(ref.size()), ours.size(), 16);
  EXPECT_NEAR(1000, Frequency(ours, 16000), 2);
  EXPECT_NEAR(Frequency(ref, 16000), Frequency(ours, 16000), 2);

  // Align by the best lag (both have small, different delays), then compare. sox's remix sums
  // the channels, ours averages them: scale sox's level to ours first.
  size_t len = std::min(ours.size(), ref.size()) - 64;
  double best = -1e300, snr = 0;
  // At 16 kHz a 1 kHz period is 16 samples, so four either way cannot match a neighbouring cycle.
  for (int lag = -4; lag <= 4; ++lag) {
    double sig = 0, ref_e = 0, cross = 0;
    // Starting at 32 and stopping 64 short keeps i + lag inside both signals and leaves out the
    // filter's edges.
    for (size_t i = 32; i < len; ++i) {
      double a = ours[i], b = ref[i + lag];
      sig += a * a;
      ref_e += b * b;
      cross += a * b;
    }
    // This gain gives the least squared error, so a level difference does not count as noise.
    double k = cross / ref_e;
    double err = 0;
    for (size_t i = 32; i < len; ++i) {
      double e = ours[i] - k * ref[i + lag];
      err += e * e;
    }
    double s = 10 * log10(sig / err);
    if (cross > best) {
      best = cross;
      snr = s;
    }
  }
  printf("resampler SNR against sox: %.1f dB\n", snr);
  // 20 dB means the error has at most a hundredth of the signal's power.
  EXPECT_GT(snr, 20.0);
}

// Over a long stream the output count follows the exact ratio: a truncated 16.16 step made
// 8 kHz -> 48 kHz run 61 ppm fast (219 ms an hour).
TEST(Resample, OutputCountKeepsTheExactRate) {
  struct Case {
    int in_rate, out_rate, in_channels, out_channels, block, seconds;
  };
  const Case cases[] = {
      {8000, 48000, 1, 1, 160, 3600}, {44100, 16000, 2, 1, 441, 600}, {48000, 16000, 1, 1, 480, 600},
      {22050, 16000, 1, 2, 1024, 600}, {16000, 44100, 1, 1, 320, 600}, {32000, 48000, 2, 2, 640, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate));
    CResample r;
    ASSERT_TRUE(r.audio_resample_init(c.out_channels, c.in_channels, c.out_rate, c.in_rate));
    std::vector<short> in(static_cast<size_t>(c.block) * c.in_channels, 1000);
    std::vector<short> out((static_cast<int>(c.block * r.ratio()) + 16) * c.out_channels);
    // Rounds down to whole blocks, so the exact count below is based on blocks and not on seconds.
    const int64_t blocks = static_cast<int64_t>(c.seconds) * c.in_rate / c.block;
    int64_t frames = 0;
    for (int64_t b = 0; b < blocks; ++b) frames += r.audio_resample(out.data(), in.data(), c.block);
    // For the first case this is 172,800,000 frames with a tolerance of 7; an error of 61 ppm
    // would be off by about 10,500.
    const double exact = static_cast<double>(blocks) * c.block * c.out_rate / c.in_rate;
    // Within the outputs of one input sample of the exact count.
    EXPECT_NEAR(exact, static_cast<double>(frames), static_cast<double>(c.out_rate) / c.in_rate + 1);
  }
}
