#ifndef WEBRTC_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
#define WEBRTC_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace webrtc {

// One block of interleaved 16-bit audio, normally 10 ms. Plain value; not shared between
// threads without the owner's lock.
class AudioFrame {
 public:
  // 60 ms of 8 channels at 32 kHz, or 10 ms of 2 channels at 48 kHz with room to spare.
  static const size_t kMaxDataSizeSamples = 3840;

  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kUndefined = 4 };

  AudioFrame() { Reset(); }

  void Reset() {
    id_ = -1;
    timestamp_ = 0;
    samples_per_channel_ = 0;
    sample_rate_hz_ = 0;
    num_channels_ = 0;
    speech_type_ = kUndefined;
    vad_activity_ = kVadUnknown;
  }

  // Copies min(samples_per_channel * num_channels, capacity) samples; null data is silence.
  void UpdateFrame(int id, uint32_t timestamp, const int16_t* data, size_t samples_per_channel,
                   int sample_rate_hz, SpeechType speech_type, VADActivity vad_activity,
                   size_t num_channels = 1) {
    id_ = id;
    timestamp_ = timestamp;
    sample_rate_hz_ = sample_rate_hz;
    speech_type_ = speech_type;
    vad_activity_ = vad_activity;
    num_channels_ = num_channels == 0 ? 1 : num_channels;
    if (samples_per_channel * num_channels_ > kMaxDataSizeSamples)
      samples_per_channel = kMaxDataSizeSamples / num_channels_;
    samples_per_channel_ = samples_per_channel;
    size_t n = samples_per_channel_ * num_channels_;
    if (data)
      memcpy(data_, data, n * sizeof(int16_t));
    else
      memset(data_, 0, n * sizeof(int16_t));
  }

  void CopyFrom(const AudioFrame& src) {
    if (this == &src) return;
    *this = src;
  }

  void Mute() { memset(data_, 0, samples_per_channel_ * num_channels_ * sizeof(int16_t)); }

  int id_;
  uint32_t timestamp_;
  int16_t data_[kMaxDataSizeSamples];
  size_t samples_per_channel_;
  int sample_rate_hz_;
  size_t num_channels_;
  SpeechType speech_type_;
  VADActivity vad_activity_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
