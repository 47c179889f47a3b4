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
      layer == AudioDeviceModule::kLinuxPulseAudio)
    return new rtc::RefCountedObject<AudioDevicePulseLinux>(id);
  LOG(LS_WARNING) << "CreateAudioDeviceModule " << id << ": audio layer " << layer
                  << " not offered";
  return nullptr;
}

}  // namespace webrtc
