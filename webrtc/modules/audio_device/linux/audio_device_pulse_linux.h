#ifndef WEBRTC_MODULES_AUDIO_DEVICE_LINUX_AUDIO_DEVICE_PULSE_LINUX_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_LINUX_AUDIO_DEVICE_PULSE_LINUX_H_

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/modules/audio_device/audio_device_module_base.h"

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace webrtc {

// Microphones and speakers of a PulseAudio server (the one PULSE_SERVER names, or the
// session's). Devices are listed in the server's order: name = description, unique id = the
// PulseAudio name; recording devices include the monitors of the sinks. Audio runs at 48 kHz in
// 10 ms blocks on a capture and a render thread of its own. A stream whose device goes away
// fails (streams are not moved), its thread reports the error and goes idle until the side is
// stopped; the error reaches the observer in the next Process.
//
// Threading: control calls from any thread, serialised by lock_, which is taken before the
// threaded main loop's lock. The capture and render threads take only the main loop's lock,
// and never hold it while the transport runs.
class AudioDevicePulseLinux : public AudioDeviceModuleBase {
 public:
  static const uint32_t kSampleRate = 48000;

  explicit AudioDevicePulseLinux(int32_t id);
  ~AudioDevicePulseLinux() override;

  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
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

  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;

  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;
  int GetPlayoutAudioParameters(AudioParameters* params) const override;
  int GetRecordAudioParameters(AudioParameters* params) const override;

 private:
  struct DeviceInfo {
    std::string name;         // PulseAudio name
    std::string description;  // shown to the user
  };

  // One direction: its stream, its thread and its settings. Fields other than the settings
  // are touched under the main loop's lock.
  struct Side {
    bool playout;
    std::string device;  // empty: the server's default
    size_t channels = 1;
    bool initialized = false;
    std::atomic<bool> started{false};  // read without lock_: see Playing()
    bool running = false;  // the thread's run flag
    pa_stream* stream = nullptr;
    std::thread thread;
  };

  // With the main loop locked.
  bool ListDevices(bool playout, std::vector<DeviceInfo>* devices) const;
  bool WaitOperation(pa_operation* op) const;
  bool ContextReady() const;
  // Reads the volume (mean of the channels) or mute state of the side's device.
  bool ReadDevice(bool playout, uint32_t* volume, bool* muted) const;
  bool WriteVolume(bool playout, uint32_t volume);
  bool WriteMute(bool playout, bool mute);
  std::string DeviceOf(bool playout) const;

  int32_t DeviceName(bool playout, uint16_t index, char* name, char* guid);
  int32_t SelectDevice(Side* side, uint16_t index);
  int32_t InitSide(Side* side);
  int32_t StartSide(Side* side);
  int32_t StopSide(Side* side);
  void RenderLoop();
  void CaptureLoop();
  // Waits (main loop locked) until the stream is ready or has failed; true when ready.
  bool WaitStreamReady(pa_stream* stream);

  rtc::CriticalSection lock_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  Side play_;
  Side record_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_LINUX_AUDIO_DEVICE_PULSE_LINUX_H_
