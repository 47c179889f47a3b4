#ifndef ZELVO_RTC_JANUS_PLUGIN_ECHOTEST_HANDLER_H_
#define ZELVO_RTC_JANUS_PLUGIN_ECHOTEST_HANDLER_H_

#include <json/json.h>

#include "zelvo_rtc/janus_plugin_handler.h"

namespace zelvo_rtc {

// A handle on the gateway's echo plugin: asks for audio and video once attached, publishes the
// camera and microphone with an offer and shows the echoed stream through the base's remote
// render; the echoed media can be switched on and off.
// Threading: made by the host, then used only on "ZVSignal"; no lock.
class JanusPluginEchoTestHandler : public JanusPluginHandler {
 public:
  explicit JanusPluginEchoTestHandler(JanusClient2* client);
  ~JanusPluginEchoTestHandler() override;

  void OnAttached(int result) override;
  void OnMessage(const Json::Value& data) override;
  void OnRemoteJsep(const Json::Value& jsep) override;
  JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc) override;

  // False when the flag already has that value (nothing is sent). The flags change only once
  // the plugin confirms.
  bool set_audio(bool on);
  bool set_video(bool on);
  bool audio() const { return audio_; }
  bool video() const { return video_; }

  // A message whose body is {"audio": audio, "video": video}; not started.
  JanusRequest* MakeMediaRequest(bool audio, bool video);
  bool SendMediaRequest(bool audio, bool video);

  void HandleAttachResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleMediaResp(int code, const Json::Value& data, JanusRequest* request);

  using JanusPluginHandler::OnMessage;

 private:
  static bool IsOk(int code, const Json::Value& data);

  bool audio_;
  bool video_;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_PLUGIN_ECHOTEST_HANDLER_H_
