/*
 * Lets a module stand in front of another without writing out the whole interface. A derived class
 * supplies target() and the operations still pure here; the overrides below go through the private
 * Forward, which asks for the target at the moment of the call. Nothing is kept between calls, so
 * the target may appear, change or vanish at run time, and two calls in a row may reach different
 * modules. No lock is taken here: a sequence that must reach one module needs synchronisation in
 * the derived class.
 */
#ifndef WEBRTC_MODULES_AUDIO_DEVICE_FORWARDING_AUDIO_DEVICE_MODULE_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_FORWARDING_AUDIO_DEVICE_MODULE_H_

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/modules/audio_device/include/audio_device.h"

namespace webrtc {

// An audio device module that passes the operations listed here unchanged to the module
// target() returns, or fails them (-1, false, kAdmErrArgument) while there is none. A module
// that wraps another derives from it and defines only what it adds: registration, the device
// and start/stop operations and module processing stay pure.
//
// Threading: whatever the target allows; target() is called once per operation and must be
// safe to call from any thread.
class ForwardingAudioDeviceModule : public AudioDeviceModule {
 public:
  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
  ErrorCode LastError() const override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index,
                                                  char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index,
                                                    char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize]) override;
  int32_t PlayoutIsAvailable(bool* available) override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  bool RecordingIsInitialized() const override;
  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override;
  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool* available) override;
  int32_t MicrophoneBoost(bool* enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t SetRecordingChannel(const ChannelType channel) override;
  int32_t RecordingChannel(ChannelType* channel) const override;
  // The interface's default for sizeMS is not repeated, and defaults follow the static type: a
  // call through this class must give both arguments, one through AudioDeviceModule may leave out
  // the second.
  int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override;
  int32_t PlayoutDelay(uint16_t* delayMS) const override;
  int32_t RecordingDelay(uint16_t* delayMS) const override;
  int32_t CPULoad(uint16_t* load) const override;
  int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) override;
  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;
  int32_t ResetAudioDevice() override;
  int32_t SetLoudspeakerStatus(bool enable) override;
  int32_t GetLoudspeakerStatus(bool* enabled) const override;
  bool BuiltInAECIsAvailable() const override;
  bool BuiltInAGCIsAvailable() const override;
  bool BuiltInNSIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;
  int GetPlayoutAudioParameters(AudioParameters* params) const override;
  int GetRecordAudioParameters(AudioParameters* params) const override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t StartRawOutputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawInputFileRecording() override;

 protected:
  // The module operations go to; may be null.
  virtual rtc::scoped_refptr<AudioDeviceModule> target() const = 0;

 private:
  // R is spelled out by the callers because a literal -1 would deduce int where PlayoutDevices,
  // for example, returns int16_t. Method and Args are deduced. Arguments travel by value, which
  // suits the numbers, flags and pointers used here: an array parameter has already decayed to a
  // pointer, so the target writes into the caller's buffer. An overloaded method such as
  // SetPlayoutDevice cannot be deduced from its bare address and would need a cast to pick the
  // overload.
  template <typename R, typename Method, typename... Args>
  R Forward(R fallback, Method method, Args... args) const {
    // One reference serves both the test and the call. It keeps the module alive until the call
    // returns, even if another thread replaces the target meanwhile; asking target() a second time
    // could yield null after the test had passed.
    rtc::scoped_refptr<AudioDeviceModule> module = target();
    // Calling through a pointer to the interface's method still dispatches virtually, so the
    // target's own override runs. For that reason target() must not return this object, or the
    // override would enter Forward again without end. Forward can be const and still call
    // non-const methods, since the constness of the wrapper does not extend to the module.
    return module ? (module.get()->*method)(args...) : fallback;
  }
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_FORWARDING_AUDIO_DEVICE_MODULE_H_
