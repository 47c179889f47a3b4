#ifndef ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_
#define ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_

#include "webrtc/base/refcount.h"

// The engine's audio device module, interposed over the platform module.
class JanusAudioDeviceModule : public rtc::RefCountInterface {
 protected:
  ~JanusAudioDeviceModule() override {}
};

#endif  // ZELVO_RTC_JANUS_AUDIO_DEVICE_MODULE_H_
