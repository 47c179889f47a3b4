/*
 * Provides recorders that turn the callbacks and signals of a session client into vectors and
 * counters which a test can compare. TestHandler takes the plugin callbacks, ClientEvents the
 * connection signals and Responses the answers to requests. Entries are appended in order of
 * arrival and never cleared here, so a test that reuses a recorder sees the earlier entries too.
 */
#ifndef TESTS_ZELVO_RTC_JANUS_JANUS_SESSION_HELPERS_H_
#define TESTS_ZELVO_RTC_JANUS_JANUS_SESSION_HELPERS_H_

#include <json/json.h>

#include <string>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_handler.h"

namespace janus_test {

// A handler of the tests' own: records every delivery of the session client.
class TestHandler : public zelvo_rtc::JanusPluginHandler {
 public:
  TestHandler(zelvo_rtc::JanusClient2* client, Type type = TYPE_ECHOTEST)
      : JanusPluginHandler(client, type) {}
  void OnAttached(int result) override { attached.push_back(result); }
  void OnDetached(int result) override { detached.push_back(result); }
  void OnMessage(const Json::Value& data) override { messages.push_back(data); }
  void OnRemoteJsep(const Json::Value& jsep) override { jseps.push_back(jsep); }
  void OnHangup(const char* reason) override {
    // A null reason is stored as "<null>", because a std::string must not be built from a null
    // pointer. The base class still receives the pointer unchanged.
    hangups.push_back(reason ? reason : "<null>");
    JanusPluginHandler::OnHangup(reason);
  }
  void OnWebrtcUp(bool up) override {
    // Counts calls whatever the value of up, so going up and then down gives 2.
    ++webrtcups;
    JanusPluginHandler::OnWebrtcUp(up);
  }
  void Close() override {
    ++closes;
    JanusPluginHandler::Close();
  }

  std::vector<int> attached;
  std::vector<int> detached;
  std::vector<Json::Value> messages;
  std::vector<Json::Value> jseps;
  std::vector<std::string> hangups;
  int webrtcups = 0;
  int closes = 0;
};

// RefCountedObject supplies the reference counting that TestHandler leaves abstract. The handler
// lives as long as some scoped_refptr holds it, and its type is the default TYPE_ECHOTEST.
inline rtc::scoped_refptr<TestHandler> MakeHandler(zelvo_rtc::JanusClient2* client) {
  return new rtc::RefCountedObject<TestHandler>(client);
}

// Records the client's signals.
class ClientEvents : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The has_slots base disconnects these slots on destruction, so a recorder may go away before
  // the client does.
  explicit ClientEvents(zelvo_rtc::JanusClient2* client) {
    client->SignalConnected.connect(this, &ClientEvents::OnConnected);
    client->SignalDisConnect.connect(this, &ClientEvents::OnDisConnect);
  }
  void OnConnected(std::string id) { connected.push_back(id); }
  void OnDisConnect(int reason) { disconnects.push_back(reason); }
  std::vector<std::string> connected;
  std::vector<int> disconnects;
};

// Records the responses of requests.
class Responses : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // One recorder may watch several requests; their responses then share the same vectors, without
  // a note of which request each came from.
  void Watch(zelvo_rtc::JanusRequest* request) {
    request->SignalResponse.connect(this, &Responses::OnResponse);
  }
  void OnResponse(int code, const Json::Value& data, zelvo_rtc::JanusRequest*) {
    // codes and data_ grow together, so equal indexes belong to the same response.
    codes.push_back(code);
    data_.push_back(data);
  }
  // Looks at the last code alone: nothing received or a trailing RESP_ACK means still waiting,
  // while RESP_ACK followed by another code is final.
  bool final() const { return !codes.empty() && codes.back() != zelvo_rtc::RESP_ACK; }
  std::vector<int> codes;
  std::vector<Json::Value> data_;
};

}  // namespace janus_test

#endif  // TESTS_ZELVO_RTC_JANUS_JANUS_SESSION_HELPERS_H_
