#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_BASE_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_BASE_H_

#include "webrtc/common_types.h"

namespace webrtc {

class AudioDeviceModule;
class AudioProcessing;

// The engine object. Create/Delete from any thread; interfaces are taken with
// <Interface>::GetInterface(engine) and each taken interface is given back with Release().
// Delete fails (false) while interfaces are still taken.
class VoiceEngine {
 public:
  static VoiceEngine* Create();
  static bool Delete(VoiceEngine*& voice_engine);

 protected:
  VoiceEngine() {}
  virtual ~VoiceEngine() {}
};

// Engine set-up and channels. Calls may come from any thread; the engine serialises them
// under its API lock, which the audio threads never wait on for long.
class VoEBase {
 public:
  static VoEBase* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  // Without a module the engine makes a platform one of its own. Init on an initialised engine
  // returns 0 and changes nothing. The module is referenced until Terminate.
  virtual int Init(AudioDeviceModule* external_adm = nullptr,
                   AudioProcessing* audioproc = nullptr) = 0;
  virtual int Terminate() = 0;
  virtual int CreateChannel() = 0;
  virtual int DeleteChannel(int channel) = 0;
  virtual int StartReceive(int channel) = 0;
  virtual int StopReceive(int channel) = 0;
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
  virtual int StartSend(int channel) = 0;
  virtual int StopSend(int channel) = 0;
  virtual int LastError() = 0;
  virtual int GetVersion(char version[1024]) = 0;
  // The module the engine runs over (not a new reference); null before Init.
  virtual AudioDeviceModule* audio_device_module() = 0;

 protected:
  VoEBase() {}
  virtual ~VoEBase() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_BASE_H_
