#ifndef ZELVO_RTC_RESAMPLE_H_
#define ZELVO_RTC_RESAMPLE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Cheap PCM rate and layout conversion of interleaved 16-bit samples: integer down-sampling by
// averaging, then linear interpolation, per channel, with state carried between blocks.
// One object belongs to one thread (the decoding thread that feeds it).
class CResample {
 public:
  struct ReSampleChannelContext {
    int step = 65536;  // input advance per output sample, 16.16
    // The part of the exact step below 1/65536: step_rem / step_den, gathered in step_acc, so
    // the output keeps the exact rate over any length of stream.
    int step_rem = 0;
    int step_den = 1;
    int step_acc = 0;
    int phase = 65536;
    int previous = 0;
    int down_factor = 1;
    int down_count = 1;
    int down_sum = 0;
    int down_scale = 65536;
  };

  CResample() = default;
  virtual ~CResample() = default;

  // Input 1 or 2 channels, output 1, 2 or 6, positive rates; false otherwise.
  bool audio_resample_init(int out_channels, int in_channels, int out_rate, int in_rate);
  // `frames` per channel in; output frames back. `out` must hold
  // (frames * ratio + 16) * output channels samples; nothing beyond that is written.
  int audio_resample(short* out, short* in, int frames);
  // Sample counts include all channels. 0 when everything fitted; -1 when not initialised or
  // when `out_capacity` was too small (out_samples then counts what was written).
  int Push(const short* in, size_t in_samples, short* out, size_t out_capacity, size_t& out_samples);
  bool ResetIfNeeded(int in_rate, int out_rate, int channels);

  bool initialized() const { return initialized_; }
  int input_channels() const { return input_channels_; }
  int output_channels() const { return output_channels_; }
  float ratio() const { return ratio_; }
  const ReSampleChannelContext& context(int i) const { return ctx_[i]; }

  static void stereo_to_mono(short* out, const short* in, int n);
  static void mono_to_stereo(short* out, const short* in, int n);
  static void stereo_split(short* left, short* right, const short* in, int n);
  static void stereo_mux(short* out, const short* left, const short* right, int n);
  static void ac3_5p1_mux(short* out, const short* left, const short* right, int n);
  static int mono_8bit_to_16bit(short* out, const uint8_t* in, int n);
  // `n` is the byte count of the 16-bit input; returns the bytes written (n / 2).
  static int mono_16bit_to_8bit(uint8_t* out, const short* in, int n);
  static void init_mono_resample(ReSampleChannelContext* ctx, float ratio);
  // The same from the two rates, with the step exact to the remainder.
  static void init_mono_resample(ReSampleChannelContext* ctx, int out_rate, int in_rate);
  static int integer_downsample(ReSampleChannelContext* ctx, short* out, const short* in, int n);
  static int fractional_resample(ReSampleChannelContext* ctx, short* out, const short* in, int n);
  // Most output samples `n` inputs can give on one channel in its current state.
  static int MaxOutput(const ReSampleChannelContext& ctx, int n);
  int mono_resample(ReSampleChannelContext* ctx, short* out, const short* in, int n);

 private:
  // Converts into result_ (interleaved); returns output frames.
  int Convert(const short* in, int frames);

  ReSampleChannelContext ctx_[2];
  float ratio_ = 1.0f;
  int input_channels_ = 0;
  int output_channels_ = 0;
  int filter_channels_ = 0;
  bool initialized_ = false;
  std::vector<short> in_work_[2];
  std::vector<short> out_work_[2];
  std::vector<short> scratch_;
  std::vector<short> result_;
};

// Plain wrapper API. init returns 0 with a ready object, -1 (and no object) on bad settings.
int init_PCM_resample(CResample** out, int out_channels, int in_channels, int out_rate, int in_rate);
// Converts in_bytes of input; returns the output bytes. `out` is sized as for audio_resample.
int start_PCM_resample(CResample* r, int in_bytes, uint8_t* in, uint8_t* out);
// Frees the object.
int uninit_PCM_resample(CResample* r);
int bit_wide_transform(CResample* r, int type, int len, uint8_t* in, uint8_t* out);
int volume_control(short* out, short* in, int len_bytes, float volume);

#endif  // ZELVO_RTC_RESAMPLE_H_
