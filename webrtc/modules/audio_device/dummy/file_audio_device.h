#ifndef WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_H_

#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

#include "webrtc/base/criticalsection.h"
#include "webrtc/modules/audio_device/audio_device_module_base.h"

namespace webrtc {

// One microphone that reads 16-bit mono PCM at 48 kHz from a file (silence after its end, or
// without a file) and one speaker that writes its playout to a file, each on its own thread
// paced at 10 ms. Starting a side opens its file anew: the input is read from its beginning,
// the output truncated.
//
// Threading: control calls from any thread, serialised by lock_; the capture and render
// threads touch only their own file and the base's delivery calls.
class FileAudioDevice : public AudioDeviceModuleBase {
 public:
  static const uint32_t kSampleRate = 48000;
  static const size_t kSamplesPer10Ms = kSampleRate / 100;

  FileAudioDevice(int32_t id, const std::string& input_path, const std::string& output_path);
  ~FileAudioDevice() override;

  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 1; }
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  using AudioDeviceModuleBase::SetPlayoutDevice;
  using AudioDeviceModuleBase::SetRecordingDevice;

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

  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;
  int GetPlayoutAudioParameters(AudioParameters* params) const override;
  int GetRecordAudioParameters(AudioParameters* params) const override;

 private:
  void CaptureLoop();
  void RenderLoop();

  const std::string input_path_;
  const std::string output_path_;
  rtc::CriticalSection lock_;
  bool initialized_ = false;
  bool play_initialized_ = false;
  bool record_initialized_ = false;
  FILE* input_ = nullptr;   // capture thread's while recording
  FILE* output_ = nullptr;  // render thread's while playing
  std::thread capture_thread_;
  std::thread render_thread_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> playing_{false};
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_H_
