// The echo handle and the base's signalling against the scripted gateway, over a fake
// connection: media requests, offer and answer, trickle, ICE failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/zelvo_rtc/handles/handles_test_util.h"
#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/api/jsep.h"
#include "zelvo_rtc/janus_client2.h"

namespace handles_test {
namespace {

using janus_test::ClientEvents;
using janus_test::FakeJanus;
using janus_test::PumpUntil;
using zelvo_rtc::JanusClient2;

// The client is a real JanusClient2 speaking to FakeJanus over its http url, while peer
// connections come from the fake factory. A test can thus look at both ends: the requests the
// gateway got and the calls the connection got.
class EchoTestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    janus_test::UseCurrentThreadAsSignalThread();
    client_.reset(new JanusClient2());
    // The event recorder is attached before Connect, because the wait below reads the connected
    // event from it.
    events_.reset(new ClientEvents(client_.get()));
    factory_ = new rtc::RefCountedObject<FakePeerConnectionFactory>(nullptr);
    fake_.reset(new FakeJanus());
    ASSERT_TRUE(fake_->ok());
    client_->Connect(fake_->http_url());
    ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
    echo_ = new rtc::RefCountedObject<TestEchoHandle>(factory_.get(), client_.get());
  }
  void TearDown() override {
    // The handle is let go before the client is cleared, and the recorder goes last so that it is
    // still there for events raised by Clear.
    echo_ = nullptr;
    client_->Clear();
    events_.reset();
  }
  // The bodies (and jseps) of the plugin messages so far.
  std::vector<Json::Value> Messages() {
    std::vector<Json::Value> out;
    // Each record wraps the client's message in "request"; unwrapping it lets tests index "body"
    // and "jsep" directly.
    for (const Json::Value& r : fake_->Requests("message"))
      out.push_back(r["request"]);
    return out;
  }
  // n is the total since the test began, not a number of further messages. More than n also
  // passes, so tests that need an exact count check it afterwards.
  bool WaitMessages(size_t n) {
    return PumpUntil([&] { return fake_->Requests("message").size() >= n; }, 10000);
  }
  void Attach() {
    ASSERT_TRUE(client_->AttachPlugin(echo_.get()));
    // The id is filled in only after the gateway's reply. Push depends on this wait, since
    // std::stoull throws on an empty string.
    ASSERT_TRUE(PumpUntil([&] { return !echo_->handle_id().empty(); }, 10000));
  }
  void Push(const Json::Value& event) {
    Json::Value arg;
    // The client keeps its ids as strings, but the gateway's control request takes them as 64-bit
    // integers.
    arg["session_id"] = Json::Value(static_cast<Json::UInt64>(std::stoull(client_->session_id())));
    arg["handle_id"] = Json::Value(static_cast<Json::UInt64>(std::stoull(echo_->handle_id())));
    arg["event"] = event;
    ASSERT_TRUE(fake_->Control("/control/push", arg)["ok"].asBool());
  }
  // Every plugin message from now on is answered with a plugin error.
  void RefuseMessages() {
    Json::Value rule;
    rule["request"] = "*";
    rule["data"]["error_code"] = 499;
    rule["data"]["error"] = "scripted";
    Json::Value script;
    script["plugins"]["janus.plugin.echotest"].append(rule);
    fake_->SetScript(script);
  }

  // Members are destroyed in reverse order, so the gateway declared first outlives the client
  // connected to it.
  std::unique_ptr<FakeJanus> fake_;
  std::unique_ptr<JanusClient2> client_;
  std::unique_ptr<ClientEvents> events_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  rtc::scoped_refptr<TestEchoHandle> echo_;
};

TEST_F(EchoTestHandlerTest, AttachAsksForMediaThenOffersAndTakesTheAnswer) {
  Attach();
  std::string name = "janus.plugin.echotest(" + echo_->handle_id() + ")";
  EXPECT_EQ(name, echo_->ToString());
  // The first message is the bare media request, the second the offer that follows its "ok".
  ASSERT_TRUE(WaitMessages(2));
  std::vector<Json::Value> messages = Messages();
  Json::Value first = messages[0];
  EXPECT_EQ(true, first["body"]["audio"].asBool());
  EXPECT_EQ(true, first["body"]["video"].asBool());
  EXPECT_FALSE(first["body"].isMember("request"));
  EXPECT_FALSE(first.isMember("jsep"));

  // The plugin's "ok" made the connection, the local stream and the offer, which goes out
  // with the same body.
  ASSERT_EQ(1u, factory_->connections.size());
  // The factory's list also holds a reference, so this raw pointer stays valid if the handle drops
  // its connection.
  FakePeerConnection* pc = echo_->fake_connection();
  EXPECT_EQ(1, pc->offers);
  ASSERT_EQ(1u, pc->streams.size());
  EXPECT_EQ(2u, pc->streams[0]->GetAudioTracks().size() + pc->streams[0]->GetVideoTracks().size());
  ASSERT_NE(nullptr, pc->local);
  EXPECT_EQ("offer", pc->local->type());
  Json::Value offer = messages[1];
  EXPECT_EQ(first["body"], offer["body"]);
  EXPECT_EQ("offer", offer["jsep"]["type"].asString());
  EXPECT_EQ(kOfferSdp, offer["jsep"]["sdp"].asString());
  ASSERT_NE(nullptr, echo_->local_render());
  EXPECT_EQ(echo_->handle_id() + "stream_label", echo_->local_render()->name());

  // The answer arrives with an event and becomes the remote description.
  Json::Value event;
  event["janus"] = "event";
  event["plugindata"]["plugin"] = "janus.plugin.echotest";
  event["plugindata"]["data"]["echotest"] = "event";
  event["plugindata"]["data"]["result"] = "ok";
  event["jsep"]["type"] = "answer";
  event["jsep"]["sdp"] = kOfferSdp;
  Push(event);
  ASSERT_TRUE(PumpUntil([&] { return pc->remote != nullptr; }, 10000));
  EXPECT_EQ("answer", pc->remote->type());

  // A repeated "ok" for the attach request makes no second connection or offer.
  Json::Value ok;
  ok["result"] = "ok";
  // Called directly instead of through the gateway, so the result can be checked at once without
  // pumping.
  echo_->HandleAttachResp(zelvo_rtc::RESP_SUCCESS, ok, nullptr);
  EXPECT_EQ(1u, factory_->connections.size());
  EXPECT_EQ(1, pc->offers);

  // Local candidates trickle out as the gateway wants them.
  std::unique_ptr<webrtc::IceCandidateInterface> candidate(webrtc::CreateIceCandidate(
      "0", 0, "candidate:1 1 udp 2122260223 127.0.0.2 40000 typ host"));
  ASSERT_NE(nullptr, candidate);
  // The fake connection gathers no candidates, so the test makes the observer call itself.
  echo_->OnIceCandidate(candidate.get());
  ASSERT_TRUE(PumpUntil([&] { return !fake_->Requests("trickle").empty(); }, 10000));
  Json::Value trickle = fake_->Requests("trickle")[0]["request"]["candidate"];
  EXPECT_EQ("candidate:1 1 udp 2122260223 127.0.0.2 40000 typ host",
            trickle["candidate"].asString());
  EXPECT_EQ(0, trickle["sdpMLineIndex"].asInt());
  EXPECT_EQ("0", trickle["sdpMid"].asString());

  // A gateway hang-up drops the connection; nothing reconnects by itself.
  Json::Value hangup;
  hangup["janus"] = "hangup";
  hangup["reason"] = "Close PC";
  Push(hangup);
  ASSERT_TRUE(PumpUntil([&] { return !echo_->connection_active(); }, 10000));
  EXPECT_EQ(nullptr, echo_->local_render());
  // Leaves time for an unwanted reconnect to show up. The factory's list still holds the dropped
  // connection, so a size of 1 means that no new one was made.
  janus_test::Pump(200);
  EXPECT_EQ(1u, factory_->connections.size());
}

TEST_F(EchoTestHandlerTest, MediaFlagsChangeOnlyWhenThePluginConfirms) {
  Attach();
  ASSERT_TRUE(WaitMessages(2));
  EXPECT_FALSE(echo_->set_audio(true));  // already on: nothing sent
  janus_test::Pump(100);
  EXPECT_EQ(2u, Messages().size());

  RefuseMessages();
  EXPECT_TRUE(echo_->set_video(false));
  ASSERT_TRUE(WaitMessages(3));
  // WaitMessages returns once the gateway has the request; this pump gives the error reply time to
  // reach the handle before the flag is read.
  janus_test::Pump(300);
  EXPECT_TRUE(echo_->video());  // refused: unchanged, so the next call sends again
  EXPECT_TRUE(echo_->set_video(false));
  ASSERT_TRUE(WaitMessages(4));

  fake_->SetScript(Json::Value(Json::objectValue));  // "ok" again
  EXPECT_TRUE(echo_->set_video(false));
  // Waits for the flag itself, as it flips only after the reply, later than the request shows up
  // at the gateway.
  ASSERT_TRUE(PumpUntil([&] { return !echo_->video(); }, 10000));
  EXPECT_TRUE(echo_->audio());
  EXPECT_TRUE(echo_->set_audio(false));
  ASSERT_TRUE(PumpUntil([&] { return !echo_->audio(); }, 10000));
  std::vector<Json::Value> messages = Messages();
  // Two messages from attaching, two refused video switches, then one accepted switch each for
  // video and audio: 2 + 2 + 2 = 6.
  ASSERT_EQ(6u, messages.size());
  EXPECT_EQ(false, messages[5]["body"]["audio"].asBool());
  // Each request carries both flags, so the audio switch repeats the video value confirmed before
  // it. There is no jsep, as a switch needs no new offer.
  EXPECT_EQ(false, messages[5]["body"]["video"].asBool());
  EXPECT_FALSE(messages[5].isMember("jsep"));
}

TEST_F(EchoTestHandlerTest, FailedAttachOrRefusedMediaMakesNoConnection) {
  // A failed attach is played by hand on a handle that has no id yet; it must not send the media
  // request.
  echo_->OnAttached(-1);
  janus_test::Pump(200);
  EXPECT_TRUE(Messages().empty());
  // The refusal has to be in place before Attach, because the media request goes out as soon as
  // the handle is attached.
  RefuseMessages();
  Attach();
  ASSERT_TRUE(WaitMessages(1));
  janus_test::Pump(300);
  EXPECT_TRUE(factory_->connections.empty());
  // The one message is the refused media request; an offer would have been the second.
  EXPECT_EQ(1u, Messages().size());
}

TEST_F(EchoTestHandlerTest, IceFailureEndsTheSessionOnlyForAnAttachedHandle) {
  rtc::scoped_refptr<TestHandle> loose = new rtc::RefCountedObject<TestHandle>(factory_.get(), client_.get());
  // This handle was never attached, so its failure must leave the session alone. The attach that
  // follows and the empty disconnect list below both depend on that.
  loose->OnIceConnectionChange(webrtc::PeerConnectionInterface::kIceConnectionFailed);
  Attach();
  ASSERT_TRUE(WaitMessages(2));
  echo_->OnIceConnectionChange(webrtc::PeerConnectionInterface::kIceConnectionDisconnected);
  echo_->OnIceConnectionChange(webrtc::PeerConnectionInterface::kIceConnectionClosed);
  janus_test::Pump(200);
  // Covers three cases at once: the failure of the loose handle, and the disconnected and closed
  // states of the attached one.
  EXPECT_TRUE(events_->disconnects.empty());

  echo_->OnIceConnectionChange(webrtc::PeerConnectionInterface::kIceConnectionFailed);
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 10000));
  // The recorder stores the reason code of each disconnect; an ICE failure gives 4, once.
  EXPECT_EQ(std::vector<int>{4}, events_->disconnects);
  // Once the session is gone, a further failure ends nothing.
  echo_->OnIceConnectionChange(webrtc::PeerConnectionInterface::kIceConnectionFailed);
  janus_test::Pump(200);
  EXPECT_EQ(1u, events_->disconnects.size());
}

TEST_F(EchoTestHandlerTest, CloseHangsUpAndDetaches) {
  Attach();
  ASSERT_TRUE(WaitMessages(2));
  // The data channel and the 100 ms statistics timer give Close something to take down besides the
  // connection.
  ASSERT_TRUE(echo_->CreateDataChannel(true));
  ASSERT_TRUE(echo_->loadStats(100));
  echo_->Close();
  EXPECT_FALSE(echo_->connection_active());
  EXPECT_EQ(nullptr, echo_->data_channel());
  ASSERT_TRUE(PumpUntil([&] { return !fake_->Requests("detach").empty(); }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return !client_->IsPluginAttached(echo_.get()); }, 10000));
  // The count is taken after the detach and compared 300 ms later. That spans about three periods,
  // so a timer still running would raise it.
  int calls = factory_->last()->stats_calls;
  janus_test::Pump(300);
  EXPECT_EQ(calls, factory_->last()->stats_calls);
}

}  // namespace
}  // namespace handles_test
