/*
 * Resamples interleaved 10 ms audio blocks through a Speex resampler, which is created when the
 * rates or channel count change. InitializeIfNeeded must succeed before Resample accepts data.
 * Equal rates need no Speex object and are copied straight through; other blocks go through float
 * scratch buffers kept in State, whose storage is reused between calls.
 */
#include "webrtc/common_audio/resampler/include/push_resampler.h"

#include <speex/speex_resampler.h>

#include <string.h>

#include <vector>

namespace webrtc {

template <typename T>
struct PushResampler<T>::State {
  SpeexResamplerState* speex = nullptr;
  std::vector<float> in;
  std::vector<float> out;
};

template <typename T>
PushResampler<T>::PushResampler() : state_(new State) {}

template <typename T>
PushResampler<T>::~PushResampler() {
  if (state_->speex) speex_resampler_destroy(state_->speex);
  delete state_;
}

template <typename T>
int PushResampler<T>::InitializeIfNeeded(int src_rate, int dst_rate, size_t channels) {
  // An unchanged setup returns early so the filter history survives; recreating Speex for every
  // block would break continuity at block edges.
  if (src_rate == src_rate_ && dst_rate == dst_rate_ && channels == channels_) return 0;
  if (src_rate <= 0 || dst_rate <= 0 || src_rate > 384000 || dst_rate > 384000 ||
      channels == 0 || channels > 8)
    return -1;
  if (state_->speex) {
    speex_resampler_destroy(state_->speex);
    state_->speex = nullptr;
  }
  src_rate_ = src_rate;
  dst_rate_ = dst_rate;
  channels_ = channels;
  if (src_rate == dst_rate) return 0;
  int err = 0;
  state_->speex = speex_resampler_init(static_cast<spx_uint32_t>(channels), src_rate, dst_rate,
                                       SPEEX_RESAMPLER_QUALITY_VOIP, &err);
  if (!state_->speex || err != RESAMPLER_ERR_SUCCESS) {
    // Clearing the stored setup makes Resample refuse blocks and lets a repeated call with the
    // same rates try again instead of matching the early return.
    src_rate_ = dst_rate_ = 0;
    channels_ = 0;
    return -1;
  }
  // Without this the first blocks come out short by the filter's delay.
  speex_resampler_skip_zeros(state_->speex);
  return 0;
}

namespace {
inline float ToFloat(int16_t v) { return v; }
inline float ToFloat(float v) { return v; }
inline void FromFloat(float v, int16_t* out) {
  // Clamping comes before rounding, so 40000 becomes 32767, and adding 0.5 then truncates back to
  // 32767 without overflow. The sign decides the rounding direction: -1.6 becomes -2.1 and
  // truncates to -2.
  if (v > 32767.f) v = 32767.f;
  if (v < -32768.f) v = -32768.f;
  *out = static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
}
inline void FromFloat(float v, float* out) { *out = v; }
}  // namespace

template <typename T>
int PushResampler<T>::Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity) {
  if (channels_ == 0) return -1;
  // Frames are per channel, lengths cover all channels: 48000 Hz stereo gives 480 frames and needs
  // src_length 960.
  const size_t src_frames = static_cast<size_t>(src_rate_ / 100);
  const size_t dst_frames = static_cast<size_t>(dst_rate_ / 100);
  if (src_length != src_frames * channels_ || dst_capacity < dst_frames * channels_) return -1;
  if (src_rate_ == dst_rate_) {
    // memcpy requires that src and dst do not overlap.
    memcpy(dst, src, src_length * sizeof(T));
    return static_cast<int>(src_length);
  }
  state_->in.resize(src_length);
  for (size_t i = 0; i < src_length; ++i) state_->in[i] = ToFloat(src[i]);
  // assign clears the whole buffer, where resize would leave the previous block's samples behind a
  // short output.
  state_->out.assign(dst_frames * channels_, 0.f);
  spx_uint32_t in_len = static_cast<spx_uint32_t>(src_frames);
  spx_uint32_t out_len = static_cast<spx_uint32_t>(dst_frames);
  speex_resampler_process_interleaved_float(state_->speex, state_->in.data(), &in_len,
                                            state_->out.data(), &out_len);
  // A short output (filter start) is padded with silence so every block keeps its length.
  for (size_t i = 0; i < dst_frames * channels_; ++i) FromFloat(state_->out[i], &dst[i]);
  return static_cast<int>(dst_frames * channels_);
}

// The member definitions live in this source file, so another sample type needs its own
// instantiation here.
template class PushResampler<int16_t>;
template class PushResampler<float>;

}  // namespace webrtc
