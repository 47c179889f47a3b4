#include "webrtc/modules/audio_device/include/audio_device.h"

#include <string>

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"
#include "webrtc/modules/audio_device/linux/audio_device_pulse_linux.h"

namespace webrtc {

rtc::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModule(
    int32_t id, AudioDeviceModule::AudioLayer layer) {
  std::string input, output;
  if (FileAudioDeviceFactory::GetFilenames(&input, &output) ||
      layer == AudioDeviceModule::kDummyAudio) {
    LOG(LS_INFO) << "CreateAudioDeviceModule " << id << ": file device, input " << input
                 << ", output " << output;
    return new rtc::RefCountedObject<FileAudioDevice>(id, input, output);
  }
  if (layer == AudioDeviceModule::kPlatformDefaultAudio ||
      layer == AudioDeviceModule::kLinuxPulseAudio) {
    // Without a reachable server there are no devices: report no module, so that callers
    // take the path made for that instead of a module whose every call fails.
    rtc::scoped_refptr<AudioDeviceModule> pulse(
        new rtc::RefCountedObject<AudioDevicePulseLinux>(id));
    if (pulse->Init() != 0) {
      LOG(LS_WARNING) << "CreateAudioDeviceModule " << id << ": no PulseAudio server";
      return nullptr;
    }
    return pulse;
  }
  LOG(LS_WARNING) << "CreateAudioDeviceModule " << id << ": audio layer " << layer
                  << " not offered";
  return nullptr;
}

}  // namespace webrtc
