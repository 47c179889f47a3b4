#include "webrtc/modules/audio_device/include/audio_device.h"

#include "webrtc/base/logging.h"

namespace webrtc {

rtc::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModule(
    int32_t id, AudioDeviceModule::AudioLayer layer) {
  LOG(LS_WARNING) << "CreateAudioDeviceModule " << id << ": no platform device yet";
  return nullptr;
}

}  // namespace webrtc
