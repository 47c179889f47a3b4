#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_AUDIO_PROCESSING_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_AUDIO_PROCESSING_H_

#include "webrtc/common_types.h"

namespace webrtc {

class VoiceEngine;

// Echo cancellation, gain control and noise suppression of the microphone path. The playout
// mix is the echo reference.
class VoEAudioProcessing {
 public:
  static VoEAudioProcessing* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int GetNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int GetAgcStatus(bool& enabled, AgcModes& mode) = 0;
  virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
  virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
  virtual int SetHighPassFilterStatus(bool enable) = 0;
  virtual bool IsHighPassFilterEnabled() = 0;

 protected:
  VoEAudioProcessing() {}
  virtual ~VoEAudioProcessing() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_AUDIO_PROCESSING_H_
