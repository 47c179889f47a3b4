#ifndef ZELVO_RTC_AUDIO_TRANSPORT_IMPL_H_
#define ZELVO_RTC_AUDIO_TRANSPORT_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/modules/audio_device/include/audio_device_defines.h"

// An audio tap: sees every microphone block after the gain (capture thread) and every playout
// block as it goes to the speaker (render thread). Runs under the transport's tap lock, so it
// must return quickly and must not add or remove taps.
class JanusAudioObserver {
 public:
  virtual void OnAudioRecord(const void* data, unsigned samples_per_channel, uint8_t channels,
                             unsigned sample_rate) = 0;
  virtual void OnAudioPlay(const void* data, unsigned samples_per_channel, uint8_t channels,
                           unsigned sample_rate) = 0;
  virtual ~JanusAudioObserver() {}
};

// The transport between the platform device and the voice engine: microphone gain, playout
// mute and the taps.
//
// Threading: RecordedDataIsAvailable on the platform's capture thread, NeedMorePlayData on its
// render thread. lock_ guards observers_ and is held while taps run; downstream_lock_ guards
// downstream_ and is held while it runs, so after set_downstream(null) returns the old
// transport is never called. mute_ and scale_ are atomics written from any thread.
class JanusAudioTransport : public webrtc::AudioTransport {
 public:
  JanusAudioTransport();
  ~JanusAudioTransport() override;

  int32_t RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples,
                                  const size_t nBytesPerSample, const size_t nChannels,
                                  const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                  const int32_t clockDrift, const uint32_t currentMicLevel,
                                  const bool keyPressed, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample,
                           const size_t nChannels, const uint32_t samplesPerSec,
                           void* audioSamples, size_t& nSamplesOut, int64_t* elapsed_time_ms,
                           int64_t* ntp_time_ms) override;

  bool AddAudioObserver(JanusAudioObserver* observer);
  bool DelAudioObserver(JanusAudioObserver* observer);

  void set_downstream(webrtc::AudioTransport* downstream);
  bool mute() const { return mute_; }
  void set_mute(bool mute) { mute_ = mute; }
  float scale() const { return scale_; }
  void set_scale(float scale) { scale_ = scale; }

 private:
  webrtc::AudioTransport* downstream_ = nullptr;
  std::vector<JanusAudioObserver*> observers_;
  rtc::CriticalSection lock_;
  std::atomic<bool> mute_{false};
  std::atomic<float> scale_{1.0f};
  std::vector<int16_t> scratch_;  // capture thread only; only grows
  rtc::CriticalSection downstream_lock_;
};

// Ring buffer of 16-bit samples between a producer and a consumer thread. Sizes and counts are
// in samples. One slot always stays free, so at most size - 1 samples are unread. A reader may
// keep a reserve of unread samples back to ride out jitter.
//
// Threading: any thread; every operation, its log line included, runs under lock_.
class JanusAudioBuffer {
 public:
  explicit JanusAudioBuffer(int size);
  ~JanusAudioBuffer();
  JanusAudioBuffer(const JanusAudioBuffer&) = delete;
  JanusAudioBuffer& operator=(const JanusAudioBuffer&) = delete;

  // Grows the buffer, moving the unread samples to its start; false for a smaller size.
  bool set_size(int size);
  // The reserve, at most half the size; false for a negative value.
  bool set_reverse_size(int reserve);
  void Clear();

  // Appends count samples taken every stride samples of source; what does not fit is dropped.
  unsigned WriteBuffer(const int16_t* source, unsigned count, uint8_t stride);
  // Reads up to count samples above the reserve into every stride-th slot of dest; with
  // zero_fill the slots not read are silenced.
  unsigned ReadBuffer(int16_t* dest, unsigned count, uint8_t stride, bool zero_fill);
  // Adds up to count unread samples (the reserve not applying) into dest, saturating.
  unsigned ReadAndMix(int16_t* dest, unsigned count);

  int size() const;
  int unread() const;

 private:
  int UnreadLocked() const;

  rtc::CriticalSection lock_;
  std::unique_ptr<int16_t[]> data_;
  int read_ = 0;
  int write_ = 0;
  int size_ = 0;
  int reserve_ = 0;
};

// out[i] = a[i] + b[i], saturating at the 16-bit limits; returns count.
int MixAudio(const int16_t* a, const int16_t* b, int16_t* out, int count);

// The sum of two samples held at the 16-bit limits.
inline int16_t SaturatedAdd(int16_t a, int16_t b) {
  int sum = static_cast<int>(a) + static_cast<int>(b);
  return static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
}

#endif  // ZELVO_RTC_AUDIO_TRANSPORT_IMPL_H_
