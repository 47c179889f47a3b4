#ifndef ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_
#define ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_

#include <memory>
#include <string>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/modules/audio_device/forwarding_audio_device_module.h"
#include "zelvo_rtc/audio_transport_impl.h"

// The engine's audio device module, interposed over the platform's: it adds the microphone
// gain, playout mute and taps of its transport, a wanted playing and recording state that
// survives a lost device, and the re-opening of the chosen device once it is back. Every
// operation it does not change is passed to the platform module by its forwarding base; without
// one (after ClearADM or SetFileSource) they fail.
//
// Threading: device selection on "ZVWork", Process and the error reports on the voice engine's
// module-process thread, audio on the platform's threads (through audio_transport_). lock_
// guards adm_, the device keys, the wanted states and the reset flags; it is never held while
// the platform module or a tap runs.
class JanusAudioDeviceModule : public webrtc::ForwardingAudioDeviceModule,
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

  int32_t RegisterEventObserver(webrtc::AudioDeviceObserver* eventCallback) override;
  int32_t RegisterAudioCallback(webrtc::AudioTransport* audioCallback) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t InitPlayout() override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t StartRawOutputFileRecording(
      const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(
      const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) override;
  int32_t StopRawInputFileRecording() override;

  void OnErrorIsReported(const webrtc::AudioDeviceObserver::ErrorCode error) override;
  void OnWarningIsReported(const webrtc::AudioDeviceObserver::WarningCode warning) override;

  // Read directly by the recorders and the audio test to add and remove taps.
  std::unique_ptr<JanusAudioTransport> audio_transport_;

 protected:
  JanusAudioDeviceModule();
  ~JanusAudioDeviceModule() override;

 private:
  // The platform module, which operations not declared here go to unchanged.
  rtc::scoped_refptr<webrtc::AudioDeviceModule> target() const override;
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
