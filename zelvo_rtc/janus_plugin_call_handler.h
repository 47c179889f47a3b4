#ifndef ZELVO_RTC_JANUS_PLUGIN_CALL_HANDLER_H_
#define ZELVO_RTC_JANUS_PLUGIN_CALL_HANDLER_H_

#include <json/json.h>

#include <string>
#include <vector>

#include "webrtc/base/sigslot.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_handler.h"

namespace zelvo_rtc {

// The "error" member of a plugin's data as one line for the log, secrets blanked.
std::string PluginErrorText(const Json::Value& data);

// A plugin message of `handler` named `name`, with `reply` on its responses when given; not
// started. Null without a session client.
template <class H>
JanusRequest* MakePluginRequest(H* handler, const char* name,
                                void (H::*reply)(int, const Json::Value&, JanusRequest*)) {
  if (!handler->client())
    return nullptr;
  JanusRequest* request = handler->client()->MakeMsgRequest(handler, name);
  if (reply)
    request->SignalResponse.connect(handler, reply);
  return request;
}

// A handle on the gateway's one-to-one call plugin: registers a user name, lists the registered
// users, calls a user or answers a call and hangs up; reports calls and lists through signals.
// Threading: made by the host, then used only on "ZVSignal", where the signals are emitted
// synchronously; no lock. A slot may call the handler's operations.
class JanusPluginCallHandler : public JanusPluginHandler {
 public:
  typedef sigslot::signal2<JanusPluginCallHandler*, const char*, sigslot::single_threaded>
      CallSignal;

  explicit JanusPluginCallHandler(JanusClient2* client);
  ~JanusPluginCallHandler() override;

  void OnAttached(int result) override;
  void OnMessage(const Json::Value& data) override;
  void OnRemoteJsep(const Json::Value& jsep) override;
  void OnHangup(const char* reason) override;
  JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc) override;

  // Null re-registers under the confirmed name.
  bool Register(const char* user);
  bool LoadUserList();
  // Null calls the last peer again.
  bool MakeCall(const char* peer);
  bool AnswerCall(const char* peer);
  // Sends "hangup", drops the connection and detaches the handle.
  bool Hangup();

  void HandleRegisterResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleListResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleMakeCallResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleAnswerCallResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleHangupResp(int code, const Json::Value& data, JanusRequest* request);
  void ParseUserList(const Json::Value& list);

  const std::string& username() const { return username_; }
  const std::string& peer() const { return peer_; }
  const std::vector<std::string>& users() const { return users_; }
  bool is_caller() const { return is_caller_; }

  using JanusPluginHandler::OnMessage;

  CallSignal SignalIncomingCall;
  CallSignal SignalCallAccepted;
  CallSignal SignalCallHangup;
  sigslot::signal2<JanusPluginCallHandler*, const std::vector<std::string>&,
                   sigslot::single_threaded>
      SignalUserList;

 private:
  typedef void (JanusPluginCallHandler::*ReplyHandler)(int, const Json::Value&, JanusRequest*);
  JanusRequest* MakeRequest(const char* name, ReplyHandler reply) {
    return MakePluginRequest(this, name, reply);
  }
  void OnIncomingCall(const std::string& caller);

  std::string username_;
  std::string peer_;
  std::vector<std::string> users_;
  bool is_caller_;
  // The caller's offer of an incoming call: it arrives right after the event and is kept until
  // AnswerCall makes the connection that answers it.
  bool expect_offer_;
  Json::Value incoming_offer_;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_PLUGIN_CALL_HANDLER_H_
