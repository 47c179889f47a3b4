#ifndef ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_
#define ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_

#include <memory>
#include <string>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/modules/audio_device/include/audio_device.h"
#include "zelvo_rtc/audio_transport_impl.h"

// The engine's audio device module, interposed over the platform's: it adds the microphone
// gain, playout mute and taps of its transport, a wanted playing and recording state that
// survives a lost device, and the re-opening of the chosen device once it is back. Every
// operation it does not change is passed to the platform module; without one (after ClearADM
// or SetFileSource) they fail.
//
// Threading: device selection on "ZVWork", Process and the error reports on the voice engine's
// module-process thread, audio on the platform's threads (through audio_transport_). lock_
// guards adm_, the device keys, the wanted states and the reset flags; it is never held while
// the platform module or a tap runs.
class JanusAudioDeviceModule : public webrtc::AudioDeviceModule,
                               public webrtc::AudioDeviceObserver {
 public:
  // A reference-counted module over the platform module made for id; null when none can be
  // made.
  static rtc::scoped_refptr<JanusAudioDeviceModule> Create(int32_t id);

  // Installs the platform module; false for null.
  bool SetADM(webrtc::AudioDeviceModule* adm);
  void ClearADM();
  // Drops the platform module and names the files of the kit's file device for modules made
  // from now on.
  void SetFileSource(int unused, const char* input_file, const char* output_file);

  bool set_mute_output(bool mute);
  bool mute_output() const;
  bool set_microphone_scale(float scale);
  float get_microphone_scale() const;

  int64_t TimeUntilNextProcess() override;
  int32_t Process() override;
  void ProcessThreadAttached(webrtc::ProcessThread* process_thread) override;

  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
  webrtc::AudioDeviceModule::ErrorCode LastError() const override;
  int32_t RegisterEventObserver(webrtc::AudioDeviceObserver* eventCallback) override;
  int32_t RegisterAudioCallback(webrtc::AudioTransport* audioCallback) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index,
                            char name[webrtc::kAdmMaxDeviceNameSize],
                            char guid[webrtc::kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index,
                              char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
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
  int32_t StartRawOutputFileRecording(
      const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(
      const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) override;
  int32_t StopRawInputFileRecording() override;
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
  int GetPlayoutAudioParameters(webrtc::AudioParameters* params) const override;
  int GetRecordAudioParameters(webrtc::AudioParameters* params) const override;

  void OnErrorIsReported(const webrtc::AudioDeviceObserver::ErrorCode error) override;
  void OnWarningIsReported(const webrtc::AudioDeviceObserver::WarningCode warning) override;

  // Read directly by the recorders and the audio test to add and remove taps.
  std::unique_ptr<JanusAudioTransport> audio_transport_;

 protected:
  JanusAudioDeviceModule();
  ~JanusAudioDeviceModule() override;

 private:
  rtc::scoped_refptr<webrtc::AudioDeviceModule> platform() const;
  // Re-opens a lost device that is wanted and present again.
  void CheckDev();
  // The unique id, or the name when the id is empty, of a device; empty when unknown.
  std::string DeviceKey(bool playout, uint16_t index) const;

  mutable rtc::CriticalSection lock_;
  webrtc::AudioDeviceObserver* event_observer_ = nullptr;
  std::string record_key_;
  std::string play_key_;
  bool record_reset_pending_ = false;
  bool play_reset_pending_ = false;
  bool recording_ = false;
  bool playing_ = false;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
};

// The index of the first playout (recording) device whose unique id or name equals the text,
// else of the first whose non-empty id or name is a prefix of it; -1 for none, a null module
// or an empty text.
int PlayDeviceIndex(webrtc::AudioDeviceModule* module, const char* text);
int RecordDeviceIndex(webrtc::AudioDeviceModule* module, const char* text);

#endif  // ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_
