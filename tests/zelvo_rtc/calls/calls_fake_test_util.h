#ifndef TESTS_ZELVO_RTC_CALLS_CALLS_FAKE_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_CALLS_CALLS_FAKE_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/zelvo_rtc/handles/handles_test_util.h"
#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "zelvo_rtc/janus_client2.h"

namespace calls_test {

using janus_test::PumpUntil;

// A session on the scripted gateway and one handle of type H over fake connections.
template <class H>
class FakeGatewayTest : public ::testing::Test {
 protected:
  typedef handles_test::Recording<H> Handle;

  void SetUp() override {
    janus_test::UseCurrentThreadAsSignalThread();
    client_.reset(new zelvo_rtc::JanusClient2());
    events_.reset(new janus_test::ClientEvents(client_.get()));
    factory_ = new rtc::RefCountedObject<handles_test::FakePeerConnectionFactory>(nullptr);
    fake_.reset(new janus_test::FakeJanus());
    ASSERT_TRUE(fake_->ok());
    client_->Connect(fake_->http_url());
    ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
    handle_ = New();
  }
  void TearDown() override {
    handle_ = nullptr;
    client_->Clear();
    events_.reset();
  }
  rtc::scoped_refptr<Handle> New() {
    return new rtc::RefCountedObject<Handle>(factory_.get(), client_.get());
  }
  void Attach(Handle* handle) {
    ASSERT_TRUE(client_->AttachPlugin(handle));
    ASSERT_TRUE(PumpUntil([&] { return !handle->handle_id().empty(); }, 10000));
  }
  // Plugin messages received so far (each the whole request: "body", "jsep").
  std::vector<Json::Value> Messages() {
    std::vector<Json::Value> out;
    for (const Json::Value& r : fake_->Requests("message"))
      out.push_back(r["request"]);
    return out;
  }
  // The bodies' "request" words so far.
  std::vector<std::string> Words() {
    std::vector<std::string> out;
    for (const Json::Value& m : Messages())
      out.push_back(m["body"]["request"].asString());
    return out;
  }
  bool WaitMessages(size_t n) {
    return PumpUntil([&] { return fake_->Requests("message").size() >= n; }, 10000);
  }
  // Settles the loop, then checks nothing more was sent.
  void ExpectNoMoreMessages(size_t n) {
    janus_test::Pump(200);
    EXPECT_EQ(n, Messages().size());
  }
  // An event from the gateway to `handle` with plugin data `data` (and `jsep` when not null).
  void Push(Handle* handle, const Json::Value& data, const Json::Value& jsep = Json::Value()) {
    Json::Value event;
    event["janus"] = "event";
    event["plugindata"]["plugin"] = handle->name();
    event["plugindata"]["data"] = data;
    if (!jsep.isNull())
      event["jsep"] = jsep;
    PushRaw(handle, event);
  }
  void PushRaw(Handle* handle, const Json::Value& event) {
    Json::Value arg;
    arg["session_id"] = Json::Value(static_cast<Json::UInt64>(std::stoull(client_->session_id())));
    arg["handle_id"] = Json::Value(static_cast<Json::UInt64>(std::stoull(handle->handle_id())));
    arg["event"] = event;
    ASSERT_TRUE(fake_->Control("/control/push", arg)["ok"].asBool());
  }
  // Answers the plugin's `request` with `data` (an ack and an event, or a synchronous reply),
  // optionally with a jsep.
  void Rule(const std::string& request, const Json::Value& data, const char* reply = "ack",
            const Json::Value& jsep = Json::Value()) {
    Json::Value rule;
    rule["request"] = request;
    rule["reply"] = reply;
    rule["data"] = data;
    if (!jsep.isNull())
      rule["jsep"] = jsep;
    script_["plugins"][handle_->name()].append(rule);
    fake_->SetScript(script_);
  }
  static Json::Value Sdp(const char* type) {
    Json::Value jsep;
    jsep["type"] = type;
    jsep["sdp"] = handles_test::kOfferSdp;
    return jsep;
  }
  handles_test::FakePeerConnection* Connection() { return handle_->fake_connection(); }

  std::unique_ptr<janus_test::FakeJanus> fake_;
  std::unique_ptr<zelvo_rtc::JanusClient2> client_;
  std::unique_ptr<janus_test::ClientEvents> events_;
  rtc::scoped_refptr<handles_test::FakePeerConnectionFactory> factory_;
  rtc::scoped_refptr<Handle> handle_;
  Json::Value script_;
};

// Parses a JSON text written in a test.
inline Json::Value J(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

}  // namespace calls_test

#endif  // TESTS_ZELVO_RTC_CALLS_CALLS_FAKE_TEST_UTIL_H_
