#ifndef WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_H_

#include <stdio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "webrtc/base/criticalsection.h"
#include "webrtc/modules/audio_device/audio_device_module_base.h"

namespace webrtc {

// One microphone that reads 16-bit mono PCM at 48 kHz from a file (silence after its end, or
// without a file) and one speaker that writes its playout to a file. One device thread, paced at
// 10 ms, serves both sides as a duplex sound card does: each tick delivers a recorded block and
// then asks for a played one, so the device wakes 100 times a second however many sides run.
// Starting a side opens its file anew: the input is read from its beginning, the output
// truncated.
//
// Threading: control calls from any thread, serialised by lock_, which the device thread never
// takes (the state the transport may ask for is atomic). Each tick holds io_mutex_, so a side
// that stops takes its file back only between ticks.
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
  void RunThreadLocked();
  void StopThreadIfIdleLocked();
  void DeviceLoop();
  void Tick();

  const std::string input_path_;
  const std::string output_path_;
  rtc::CriticalSection lock_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> play_initialized_{false};
  std::atomic<bool> record_initialized_{false};
  std::mutex io_mutex_;
  FILE* input_ = nullptr;   // under io_mutex_
  FILE* output_ = nullptr;  // under io_mutex_
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> recording_{false};  // changed under io_mutex_ as well
  std::atomic<bool> playing_{false};    // changed under io_mutex_ as well
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_H_
