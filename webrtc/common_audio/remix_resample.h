#ifndef WEBRTC_COMMON_AUDIO_REMIX_RESAMPLE_H_
#define WEBRTC_COMMON_AUDIO_REMIX_RESAMPLE_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/modules/include/module_common_types.h"

namespace webrtc {
namespace audio_util {

// Converts src to dst's sample_rate_hz_ and num_channels_ (set by the caller): stereo to mono
// averages, mono to stereo duplicates. src is one 10 ms block. On a resampler failure dst is
// silence of the right length.
void RemixAndResample(const AudioFrame& src, PushResampler<int16_t>* resampler,
                      AudioFrame* dst);
void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst);

// dst += src * gain with saturation; both of the same length.
void MixWithSat(int16_t* dst, const int16_t* src, size_t samples, float gain = 1.0f);
void ScaleWithSat(int16_t* data, size_t samples, float gain);

}  // namespace audio_util
}  // namespace webrtc

#endif  // WEBRTC_COMMON_AUDIO_REMIX_RESAMPLE_H_
