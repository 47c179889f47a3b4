/*
 * Wraps plugin handles so that a test can see the callbacks the base class delivers and reach the
 * connection objects it holds. Recording sits on top of a concrete handle class, gives it the
 * test's peer connection factory and appends callback arguments to public vectors. PlainHandler
 * fills in the callbacks a bare handle needs, and the typedefs at the end put Recording over it
 * and over the echo test handler.
 */
#ifndef TESTS_ZELVO_RTC_HANDLES_HANDLES_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_HANDLES_HANDLES_TEST_UTIL_H_

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/zelvo_rtc/handles/fake_peer_connection.h"
#include "zelvo_rtc/janus_plugin_echotest_handler.h"
#include "zelvo_rtc/janus_plugin_handler.h"

namespace handles_test {

// Records what the base hands to subclasses; the factory is the test's.
template <class Base>
class Recording : public Base {
 public:
  template <class... Args>
  Recording(webrtc::PeerConnectionFactoryInterface* factory, Args&&... args)
      : Base(std::forward<Args>(args)...) {
    // Assigned after Base is constructed, so nothing in Base's constructor can use this factory.
    this->peer_connection_factory_ = factory;
  }
  void OnGotStat(const char* key, const zelvo_rtc::MemberStats& stats) override {
    stats_.push_back(std::make_pair(std::string(key), stats));
    // This is the one override that passes the call on; the other three replace what Base does.
    Base::OnGotStat(key, stats);
  }
  // The explicit size keeps zero bytes inside binary data.
  void OnRecvData(const char* data, int size) override { received.push_back(std::string(data, size)); }
  void OnDataState(int state) override { data_states.push_back(state); }
  void OnStartRender(zelvo_rtc::RenderBase* render) override {
    // Not yet bound: the name comes with Set afterwards.
    started_names.push_back(render->name());
  }

  webrtc::FakeConstraints* audio_constraints() { return this->audio_constraints_.get(); }
  FakePeerConnection* fake_connection() {
    // The cast is unchecked, so the factory given to the constructor must create
    // FakePeerConnection objects.
    return static_cast<FakePeerConnection*>(this->peer_connection_.get());
  }

  std::vector<std::pair<std::string, zelvo_rtc::MemberStats>> stats_;
  std::vector<std::string> received;
  std::vector<int> data_states;
  std::vector<std::string> started_names;
};

// The smallest concrete handle: a remote description is set as it comes.
class PlainHandler : public zelvo_rtc::JanusPluginHandler {
 public:
  PlainHandler(zelvo_rtc::JanusClient2* client, Type type = TYPE_VIDEOCALL)
      : JanusPluginHandler(client, type) {}
  void OnAttached(int result) override { attached.push_back(result); }
  void OnMessage(const Json::Value& data) override { messages.push_back(data); }
  void OnRemoteJsep(const Json::Value& jsep) override { SetRemoteJsep(jsep); }
  using JanusPluginHandler::OnMessage;

  std::vector<int> attached;
  std::vector<Json::Value> messages;
};

typedef Recording<PlainHandler> TestHandle;
typedef Recording<zelvo_rtc::JanusPluginEchoTestHandler> TestEchoHandle;

}  // namespace handles_test

#endif  // TESTS_ZELVO_RTC_HANDLES_HANDLES_TEST_UTIL_H_
