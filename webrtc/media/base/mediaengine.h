#ifndef WEBRTC_MEDIA_BASE_MEDIAENGINE_H_
#define WEBRTC_MEDIA_BASE_MEDIAENGINE_H_

namespace webrtc {
class VoiceEngine;
}

namespace cricket {

// The media engine a channel manager runs: its voice engine is reachable through
// GetVoiceEngine (null when the engine has none). Called on the worker thread that owns it.
class MediaEngineInterface {
 public:
  virtual ~MediaEngineInterface() {}
  virtual bool Init() = 0;
  virtual void Terminate() = 0;
  virtual bool StartRtcEventLog(int) { return false; }
  virtual void StopRtcEventLog() {}
  virtual webrtc::VoiceEngine* GetVoiceEngine() { return nullptr; }
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_MEDIAENGINE_H_
