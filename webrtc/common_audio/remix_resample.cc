/*
 * Converts 10 ms audio blocks to another channel count and rate, and mixes or scales samples with
 * saturation. The destination frame's own rate and channel count choose the output format.
 * Channels are reduced before the resampler runs and mono is doubled after it, so the resampler
 * handles the smaller count. Input that does not fit, or a resampler failure, yields a muted frame
 * instead of an error code.
 */
#include "webrtc/common_audio/remix_resample.h"

#include <string.h>

#include <vector>

#include "webrtc/base/logging.h"

namespace webrtc {
namespace audio_util {

namespace {
// Limits before the cast, since converting an out-of-range float to int16_t is undefined; the
// fraction is dropped toward zero.
int16_t Sat(float v) {
  if (v > 32767.f) return 32767;
  if (v < -32768.f) return -32768;
  return static_cast<int16_t>(v);
}
}  // namespace

void RemixAndResample(const AudioFrame& src, PushResampler<int16_t>* resampler,
                      AudioFrame* dst) {
  RemixAndResample(src.data_, src.samples_per_channel_, src.num_channels_, src.sample_rate_hz_,
                   resampler, dst);
  // Copied after the conversion, so a muted result carries the source's timestamp too.
  dst->timestamp_ = src.timestamp_;
  dst->speech_type_ = src.speech_type_;
  dst->vad_activity_ = src.vad_activity_;
}

void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst) {
  // An unset destination gets defaults: one channel and the source's rate. At 48000 Hz a block has
  // 480 samples per channel.
  const size_t out_channels = dst->num_channels_ == 0 ? 1 : dst->num_channels_;
  const int out_rate = dst->sample_rate_hz_ > 0 ? dst->sample_rate_hz_ : sample_rate_hz;
  const size_t out_frames = static_cast<size_t>(out_rate / 100);
  dst->num_channels_ = out_channels;
  dst->sample_rate_hz_ = out_rate;
  dst->samples_per_channel_ = out_frames;
  if (out_frames * out_channels > AudioFrame::kMaxDataSizeSamples || num_channels == 0 ||
      samples_per_channel != static_cast<size_t>(sample_rate_hz / 100)) {
    // A block too large for the frame is shortened to what data_ can hold, so the length stays
    // within the buffer.
    dst->samples_per_channel_ = out_frames * out_channels > AudioFrame::kMaxDataSizeSamples
                                    ? AudioFrame::kMaxDataSizeSamples / out_channels
                                    : out_frames;
    dst->Mute();
    return;
  }
  // Down-mix before resampling (less work), up-mix after.
  std::vector<int16_t> mixed;
  const int16_t* in = src_data;
  size_t in_channels = num_channels;
  if (num_channels != out_channels && !(num_channels == 1 && out_channels == 2)) {
    mixed.resize(samples_per_channel * out_channels);
    for (size_t i = 0; i < samples_per_channel; ++i) {
      for (size_t c = 0; c < out_channels; ++c) {
        int sum = 0;
        size_t count = 0;
        // Output channel c averages the inputs c, c + out_channels and so on: from four channels
        // to two, output 0 takes inputs 0 and 2, output 1 takes 1 and 3. An output with no input
        // gets 0.
        for (size_t k = c; k < num_channels; k += out_channels, ++count)
          sum += src_data[i * num_channels + k];
        mixed[i * out_channels + c] = static_cast<int16_t>(count ? sum / static_cast<int>(count) : 0);
      }
    }
    in = mixed.data();
    in_channels = out_channels;
  }
  int16_t resampled[AudioFrame::kMaxDataSizeSamples];
  if (resampler->InitializeIfNeeded(sample_rate_hz, out_rate, in_channels) != 0 ||
      resampler->Resample(in, samples_per_channel * in_channels, resampled,
                          AudioFrame::kMaxDataSizeSamples) < 0) {
    LOG(LS_WARNING) << "RemixAndResample: cannot convert " << sample_rate_hz << "@"
                    << num_channels << " to " << out_rate << "@" << out_channels;
    dst->Mute();
    return;
  }
  // The only case left for the else branch is mono to stereo, where each sample is written twice.
  if (in_channels == out_channels) {
    memcpy(dst->data_, resampled, out_frames * out_channels * sizeof(int16_t));
  } else {
    for (size_t i = 0; i < out_frames; ++i) dst->data_[2 * i] = dst->data_[2 * i + 1] = resampled[i];
  }
}

void MixWithSat(int16_t* dst, const int16_t* src, size_t samples, float gain) {
  // The sum is formed in float, so it cannot wrap before the limit: 30000 + 10000 * 0.5 = 35000 is
  // stored as 32767.
  for (size_t i = 0; i < samples; ++i) dst[i] = Sat(dst[i] + src[i] * gain);
}

void ScaleWithSat(int16_t* data, size_t samples, float gain) {
  if (gain == 1.0f) return;
  for (size_t i = 0; i < samples; ++i) data[i] = Sat(data[i] * gain);
}

}  // namespace audio_util
}  // namespace webrtc
