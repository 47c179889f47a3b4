#ifndef WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

static const int kAdmMaxDeviceNameSize = 128;
static const int kAdmMaxFileNameSize = 512;
static const int kAdmMaxGuidSize = 128;

static const int kAdmMinPlayoutBufferSizeMs = 10;
static const int kAdmMaxPlayoutBufferSizeMs = 250;

// Device errors and warnings of an audio device module. Called on the module's own threads
// (capture, render or process thread); must return quickly.
class AudioDeviceObserver {
 public:
  enum ErrorCode { kRecordingError = 0, kPlayoutError = 1 };
  enum WarningCode { kRecordingWarning = 0, kPlayoutWarning = 1 };

  virtual void OnErrorIsReported(const ErrorCode error) = 0;
  virtual void OnWarningIsReported(const WarningCode warning) = 0;

 protected:
  virtual ~AudioDeviceObserver() {}
};

// The sink and source of an audio device module's PCM. RecordedDataIsAvailable is called on
// the capture thread and NeedMorePlayData on the render thread, one 10 ms block at a time.
// Sample counts are per channel; samples are interleaved 16-bit.
class AudioTransport {
 public:
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples,
                                          const size_t nBytesPerSample, const size_t nChannels,
                                          const uint32_t samplesPerSec,
                                          const uint32_t totalDelayMS, const int32_t clockDrift,
                                          const uint32_t currentMicLevel, const bool keyPressed,
                                          uint32_t& newMicLevel) = 0;

  // Fills nSamples * nBytesPerSample bytes (nBytesPerSample covers all channels of one frame)
  // and reports the samples per channel delivered in nSamplesOut.
  virtual int32_t NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample,
                                   const size_t nChannels, const uint32_t samplesPerSec,
                                   void* audioSamples, size_t& nSamplesOut,
                                   int64_t* elapsed_time_ms, int64_t* ntp_time_ms) = 0;

  // Hands a processed capture block to the given voice-engine channels.
  virtual int OnDataAvailable(const int /*voe_channels*/[],
                              size_t /*number_of_voe_channels*/,
                              const int16_t* /*audio_data*/,
                              int /*sample_rate*/,
                              size_t /*number_of_frames*/,
                              int /*audio_delay_milliseconds*/,
                              int /*current_volume*/,
                              bool /*key_pressed*/,
                              bool /*need_audio_processing*/) {
    return 0;
  }

  virtual void OnData(int /*voe_channel*/,
                      const void* /*audio_data*/,
                      int /*bits_per_sample*/,
                      int /*sample_rate*/,
                      size_t /*number_of_channels*/,
                      size_t /*number_of_frames*/) {}

  virtual void PushCaptureData(int /*voe_channel*/,
                               const void* /*audio_data*/,
                               int /*bits_per_sample*/,
                               int /*sample_rate*/,
                               size_t /*number_of_channels*/,
                               size_t /*number_of_frames*/) {}

  virtual void PullRenderData(int /*bits_per_sample*/,
                              int /*sample_rate*/,
                              size_t /*number_of_channels*/,
                              size_t /*number_of_frames*/,
                              void* /*audio_data*/,
                              int64_t* /*elapsed_time_ms*/,
                              int64_t* /*ntp_time_ms*/) {}

 protected:
  virtual ~AudioTransport() {}
};

// Native format of one direction of a device: rate, channels and 10 ms frames per buffer.
class AudioParameters {
 public:
  AudioParameters() {}
  AudioParameters(int sample_rate, size_t channels, size_t frames_per_buffer)
      : sample_rate_(sample_rate), channels_(channels), frames_per_buffer_(frames_per_buffer),
        frames_per_10ms_buffer_(static_cast<size_t>(sample_rate / 100)) {}

  void reset(int sample_rate, size_t channels, size_t frames_per_buffer) {
    sample_rate_ = sample_rate;
    channels_ = channels;
    frames_per_buffer_ = frames_per_buffer;
    frames_per_10ms_buffer_ = static_cast<size_t>(sample_rate / 100);
  }
  size_t bits_per_sample() const { return 16; }
  int sample_rate() const { return sample_rate_; }
  size_t channels() const { return channels_; }
  size_t frames_per_buffer() const { return frames_per_buffer_; }
  size_t frames_per_10ms_buffer() const { return frames_per_10ms_buffer_; }
  size_t GetBytesPerFrame() const { return channels_ * bits_per_sample() / 8; }
  size_t GetBytesPerBuffer() const { return frames_per_buffer_ * GetBytesPerFrame(); }
  size_t GetBytesPer10msBuffer() const { return frames_per_10ms_buffer_ * GetBytesPerFrame(); }
  bool is_valid() const { return sample_rate_ > 0 && channels_ > 0 && frames_per_buffer_ > 0; }

 private:
  int sample_rate_ = 0;
  size_t channels_ = 0;
  size_t frames_per_buffer_ = 0;
  size_t frames_per_10ms_buffer_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
