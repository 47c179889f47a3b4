#ifndef WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_BASE_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_BASE_H_

#include <stdio.h>

#include <atomic>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/modules/audio_device/include/audio_device.h"

namespace webrtc {

// What every platform module shares: the registered transport and observer, raw PCM files of
// both directions, deferred error reports, and "not offered" answers for every operation a
// platform does not override.
//
// Threading: callback_lock_ guards the transport and the raw files and is held while the
// transport runs, so after RegisterAudioCallback(null) returns the old transport is never
// called again. Errors are raised on any thread with ReportError and handed to the observer
// from Process, on the process thread.
class AudioDeviceModuleBase : public AudioDeviceModule {
 public:
  int64_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
  ErrorCode LastError() const override { return kAdmErrNone; }
  int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) override;
  int32_t RegisterAudioCallback(AudioTransport* audioCallback) override;

  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;

  int32_t SetAGC(bool enable) override;
  bool AGC() const override { return agc_; }
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override;

  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override;
  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool* available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool* enabled) const override;

  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t SetRecordingChannel(const ChannelType channel) override;
  int32_t RecordingChannel(ChannelType* channel) const override;

  int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override;
  int32_t PlayoutDelay(uint16_t* delayMS) const override;
  int32_t RecordingDelay(uint16_t* delayMS) const override;
  int32_t CPULoad(uint16_t* load) const override;

  int32_t StartRawOutputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawInputFileRecording() override;

  int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) override;
  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;

  int32_t ResetAudioDevice() override;
  // Loudspeaker routing is a mobile notion: refused.
  int32_t SetLoudspeakerStatus(bool enable) override;
  int32_t GetLoudspeakerStatus(bool* enabled) const override;

  bool BuiltInAECIsAvailable() const override { return false; }
  bool BuiltInAGCIsAvailable() const override { return false; }
  bool BuiltInNSIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;

  int GetPlayoutAudioParameters(AudioParameters* params) const override;
  int GetRecordAudioParameters(AudioParameters* params) const override;

 protected:
  AudioDeviceModuleBase(int32_t id, AudioLayer layer);
  ~AudioDeviceModuleBase() override;

  // Called by the platform's capture thread with one 10 ms block of interleaved samples.
  // Returns the microphone level the transport asks for (current_level when unchanged).
  uint32_t DeliverRecordedData(const int16_t* samples, size_t samples_per_channel,
                               size_t channels, uint32_t sample_rate, uint32_t delay_ms,
                               uint32_t current_level);
  // Called by the platform's render thread: fills samples_per_channel * channels samples
  // (silence without a transport or on a transport failure).
  void RequestPlayoutData(int16_t* samples, size_t samples_per_channel, size_t channels,
                          uint32_t sample_rate);
  // Any thread; the observer hears of it in the next Process.
  void ReportError(AudioDeviceObserver::ErrorCode error);

  const int32_t id_;

 private:
  void CloseFile(FILE** file);

  const AudioLayer layer_;
  bool agc_ = false;
  rtc::CriticalSection callback_lock_;
  AudioTransport* transport_ = nullptr;
  FILE* raw_input_ = nullptr;
  FILE* raw_output_ = nullptr;
  rtc::CriticalSection observer_lock_;
  AudioDeviceObserver* observer_ = nullptr;
  std::atomic<bool> record_error_{false};
  std::atomic<bool> play_error_{false};
  int64_t last_process_ms_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_BASE_H_
