#ifndef WEBRTC_COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_
#define WEBRTC_COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

// Converts 10 ms blocks of interleaved audio between two rates, keeping filter state across
// calls. One thread at a time; InitializeIfNeeded keeps the state when nothing changed.
template <typename T>
class PushResampler {
 public:
  PushResampler();
  ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // 0, or -1 for rates or channel counts it cannot take (rates 1-384000 Hz, 1-8 channels).
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz, size_t num_channels);
  // Returns the samples written (all channels), or -1 when src is not one 10 ms block at the
  // source rate or dst cannot hold 10 ms at the destination rate.
  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity);

 private:
  struct State;
  State* state_;
  int src_rate_ = 0;
  int dst_rate_ = 0;
  size_t channels_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_
