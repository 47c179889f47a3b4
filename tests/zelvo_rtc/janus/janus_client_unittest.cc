/*
 * Runs the session client against a scripted fake gateway and a real one, over HTTP and over
 * WebSocket. The first fixture repeats its tests for the four combinations and follows a session
 * from create through attach, messages and detach to disconnect. The second needs the real gateway
 * for its session timer and its shutdown. Client and test share one thread, so a test pumps that
 * thread until the expected result has been recorded: ClientEvents holds session results,
 * TestHandler those of a handle, and Responses those of a single request.
 */
#include "zelvo_rtc/janus_client2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"

namespace {

using janus_test::ClientEvents;
using janus_test::FakeJanus;
using janus_test::PumpUntil;
using janus_test::RealJanus;
using janus_test::Responses;
using janus_test::TestHandler;
using zelvo_rtc::JanusClient2;
using zelvo_rtc::JanusRequest;

enum Gateway { kFake, kReal };
enum Transport { kHttp, kWebSocket };

struct Setup {
  Gateway gateway;
  Transport transport;
};

// Builds the suffix of the test name: kFake with kWebSocket gives "FakeWebSocket". googletest
// needs these names to be unique within the suite.
std::string Name(const ::testing::TestParamInfo<Setup>& info) {
  return std::string(info.param.gateway == kFake ? "Fake" : "Real") +
         (info.param.transport == kHttp ? "Http" : "WebSocket");
}

// One session client against one gateway over one transport, all on the test's thread, which is
// also the signalling thread.
class JanusSessionTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    // Comes before the client is created, because the client's results are to arrive on the thread
    // that the test pumps.
    janus_test::UseCurrentThreadAsSignalThread();
    if (GetParam().gateway == kReal) {
      // A skip returns from SetUp at once, which leaves client_ and events_ null.
      if (!janus_test::JanusAvailable())
        GTEST_SKIP() << "janus is not installed";
      real_.reset(new RealJanus());
      ASSERT_TRUE(real_->ok()) << real_->log();
    } else {
      fake_.reset(new FakeJanus());
      ASSERT_TRUE(fake_->ok());
    }
    client_.reset(new JanusClient2());
    events_.reset(new ClientEvents(client_.get()));
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there may be no client.
    if (client_)
      client_->Clear();
    // The recorder was built on the client's pointer, so it is released while the client still
    // exists.
    events_.reset();
  }

  std::string url() const {
    bool http = GetParam().transport == kHttp;
    if (real_)
      return http ? real_->http_url() : real_->ws_url();
    return http ? fake_->http_url() : fake_->ws_url();
  }

  // Brings the client to the state most tests start from. The session id is there once the connect
  // is reported and the handle id once the attach is, so the two waits must stay in this order.
  void ConnectAndAttach(TestHandler* handler) {
    client_->Connect(url());
    ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
    ASSERT_FALSE(client_->session_id().empty());
    ASSERT_TRUE(client_->AttachPlugin(handler));
    ASSERT_TRUE(PumpUntil([&] { return !handler->attached.empty(); }, 10000));
    ASSERT_EQ(0, handler->attached[0]);
    ASSERT_FALSE(handler->handle_id().empty());
  }

  // Destroys the session behind the client's back.
  void DestroyFromOutside() {
    if (fake_) {
      Json::Value arg;
      // The client keeps the id as text, while the fake's control call takes a number; the
      // conversion keeps all 64 bits.
      arg["session_id"] = Json::Value(static_cast<Json::UInt64>(
          std::stoull(client_->session_id())));
      fake_->Control("/control/destroy", arg);
      return;
    }
    std::string reply;
    std::string target = "/janus/" + client_->session_id();
    // Uses the gateway's HTTP port even when the client is on WebSocket, so the request does not
    // pass through the client at all.
    ASSERT_EQ(200, janus_test::HttpExchange(real_->http_port(), "POST", target,
                                            "{\"janus\":\"destroy\",\"transaction\":\"x1\"}",
                                            &reply));
  }

  // Members are destroyed in reverse order, so the gateways declared first outlive the client that
  // talks to them.
  std::unique_ptr<FakeJanus> fake_;
  std::unique_ptr<RealJanus> real_;
  std::unique_ptr<JanusClient2> client_;
  std::unique_ptr<ClientEvents> events_;
};

TEST_P(JanusSessionTest, CreateAttachMessageTrickleDetachDestroy) {
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  ConnectAndAttach(handler.get());
  EXPECT_TRUE(client_->IsPluginAttached(handler.get()));
  EXPECT_EQ(std::string("janus.plugin.echotest(") + handler->handle_id() + ")",
            handler->ToString());

  // A plugin message: ack, then the event with the same transaction.
  Responses responses;
  JanusRequest* request = client_->MakeMsgRequest(handler.get(), "");
  request->addBody("audio", true);
  // Watching starts before the request is sent, so that no response can be missed.
  responses.Watch(request);
  ASSERT_TRUE(client_->StartRequest(request));
  ASSERT_TRUE(PumpUntil([&] { return responses.final(); }, 10000));
  // Janus may push the event before it sends the ack, and over HTTP the long poll may bring the
  // event before the POST brings the ack; then the late ack finds nothing pending.
  if ((fake_ && GetParam().transport == kWebSocket) || responses.codes.size() == 2) {
    ASSERT_EQ(2u, responses.codes.size());
    EXPECT_EQ(zelvo_rtc::RESP_ACK, responses.codes[0]);
  }
  EXPECT_EQ(zelvo_rtc::RESP_SUCCESS, responses.codes.back());
  EXPECT_EQ("ok", responses.data_.back()["result"].asString());
  ASSERT_TRUE(PumpUntil([&] { return !handler->messages.empty(); }, 5000));
  // The same event data reaches both the request's watcher and the handler's OnMessage.
  EXPECT_EQ(responses.data_.back(), handler->messages[0]);

  // A trickle is finished by its ack.
  Json::Value completed;
  completed["completed"] = true;
  ASSERT_TRUE(client_->SendPluginTrickle(handler.get(), completed));
  ASSERT_TRUE(PumpUntil([&] { return client_->pending_request_count() == 0; }, 10000));

  // A request for a handle the gateway does not know fails with its error.
  Responses bad;
  JanusRequest* stray = client_->MakeMsgRequest(handler.get(), "");
  // Redirecting a request built for the attached handler keeps the session valid and makes only
  // the handle wrong, which the gateway answers with 459.
  stray->handle_id_ = "12345";
  stray->addBody("audio", true);
  bad.Watch(stray);
  client_->StartRequest(stray);
  ASSERT_TRUE(PumpUntil([&] { return bad.final(); }, 10000));
  EXPECT_EQ(zelvo_rtc::RESP_ERROR, bad.codes.back());
  EXPECT_EQ(459, bad.data_.back()["code"].asInt());

  ASSERT_TRUE(client_->DetachPlugin(handler.get()));
  ASSERT_TRUE(PumpUntil([&] { return !handler->detached.empty(); }, 10000));
  EXPECT_EQ(0, handler->detached[0]);
  EXPECT_FALSE(client_->IsPluginAttached(handler.get()));

  client_->Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 10000));
  EXPECT_EQ(0, events_->disconnects[0]);
  EXPECT_TRUE(client_->session_id().empty());
  EXPECT_FALSE(client_->is_connected());
  // The requests made on the way, the final destroy included, must not be left waiting for a
  // reply.
  EXPECT_EQ(0u, client_->pending_request_count());
}

TEST_P(JanusSessionTest, SessionDestroyedFromOutsideReports458AndStays) {
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  ConnectAndAttach(handler.get());
  std::string session = client_->session_id();
  DestroyFromOutside();
  Json::Value body;
  body["audio"] = true;
  // Gives the client a reason to contact the gateway, so it learns of the loss even if nothing was
  // pushed to it.
  client_->SendPluginMessage(handler.get(), body, Json::Value());
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 10000));
  // This ending clears nothing in the client, unlike a vanished gateway, after which the session
  // id is empty.
  EXPECT_EQ(458, events_->disconnects[0]);
  EXPECT_EQ(session, client_->session_id()) << "the owner decides what happens next";
  EXPECT_TRUE(client_->is_connected());
}

// The fake gateway answers the destroy late, so over HTTP the session's pending long poll ends
// with 458 first: our own disconnect still reports 0, once.
TEST_P(JanusSessionTest, OwnDisconnectReportsZeroOnceWhenThePollEndsFirst) {
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  ConnectAndAttach(handler.get());
  // Only the fake can be slowed down; with the real gateway the test checks the same result at
  // normal speed.
  if (fake_) {
    Json::Value script;
    script["slow"]["destroy"] = 0.4;
    fake_->SetScript(script);
  }
  client_->Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 10000));
  // Pumps on after the first report, so that a second one, from the ended poll or the late destroy
  // reply, would show up in the vector.
  janus_test::Pump(300);
  EXPECT_EQ(std::vector<int>{0}, events_->disconnects);
  EXPECT_TRUE(client_->session_id().empty());
}

TEST_P(JanusSessionTest, TwoHandlersQueuedBeforeTheSessionAttachInOrder) {
  rtc::scoped_refptr<TestHandler> first = janus_test::MakeHandler(client_.get());
  rtc::scoped_refptr<TestHandler> second = janus_test::MakeHandler(client_.get());
  // With no session yet, attaching only queues the handler. Connect below brings up the session,
  // and the queued handlers are then attached without another call.
  EXPECT_TRUE(client_->AttachPlugin(first.get()));
  EXPECT_TRUE(client_->AttachPlugin(second.get()));
  // Refused while the first attempt is still queued, so the pending count stays at two.
  EXPECT_FALSE(client_->AttachPlugin(first.get())) << "attach twice";
  EXPECT_EQ(2u, client_->pending_handler_count());
  client_->Connect(url());
  ASSERT_TRUE(PumpUntil([&] { return !first->attached.empty() && !second->attached.empty(); },
                        10000));
  EXPECT_EQ(0, first->attached[0]);
  EXPECT_EQ(0, second->attached[0]);
  // Distinct ids show that each handler got its own reply and not the other's.
  EXPECT_NE(first->handle_id(), second->handle_id());
  EXPECT_EQ(2u, client_->attached_count());

  // Clearing closes each attached handler and forgets the session.
  client_->Clear();
  // Closing happens inside Clear, so the counts are checked without pumping.
  EXPECT_EQ(1, first->closes);
  EXPECT_EQ(1, second->closes);
  EXPECT_EQ(0u, client_->attached_count());
  EXPECT_EQ(0u, client_->pending_request_count());
  EXPECT_TRUE(client_->session_id().empty());
}

INSTANTIATE_TEST_SUITE_P(Gateways, JanusSessionTest,
                         ::testing::Values(Setup{kFake, kHttp}, Setup{kFake, kWebSocket},
                                           Setup{kReal, kHttp}, Setup{kReal, kWebSocket}),
                         Name);

}  // namespace

namespace {

// Behaviour that needs the real gateway's timers or its process.
class RealJanusTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    // Checked before anything is built, so a skipped test leaves all the members null.
    if (!janus_test::JanusAvailable())
      GTEST_SKIP() << "janus is not installed";
    janus_test::UseCurrentThreadAsSignalThread();
    janus_test::RealJanusOptions options;
    // Longer than the client's 30-second WebSocket keepalive but shorter than the 40 seconds of
    // the idle test, so an idle session survives only if something refreshes it.
    options.session_timeout = 35;
    janus_.reset(new RealJanus(options));
    ASSERT_TRUE(janus_->ok()) << janus_->log();
    client_.reset(new JanusClient2());
    events_.reset(new ClientEvents(client_.get()));
    client_->Connect(GetParam() == kHttp ? janus_->http_url() : janus_->ws_url());
    ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
    handler_ = janus_test::MakeHandler(client_.get());
    ASSERT_TRUE(client_->AttachPlugin(handler_.get()));
    // From here on a test body can rely on a connected session with one attached handler.
    ASSERT_TRUE(PumpUntil([&] { return !handler_->attached.empty(); }, 10000));
  }
  void TearDown() override {
    if (client_)
      client_->Clear();
  }

  std::unique_ptr<RealJanus> janus_;
  std::unique_ptr<JanusClient2> client_;
  std::unique_ptr<ClientEvents> events_;
  rtc::scoped_refptr<TestHandler> handler_;
};

// Idle past the gateway's session time-out: the WebSocket keepalive, or the long poll with its
// idle keepalive reply, keeps the session.
TEST_P(RealJanusTest, IdleSessionOutlivesTheGatewayTimeout) {
  // Pumping instead of sleeping lets the client's timers and replies run during the wait.
  janus_test::Pump(40000);
  EXPECT_TRUE(events_->disconnects.empty());
  Responses responses;
  JanusRequest* request = client_->MakeMsgRequest(handler_.get(), "");
  request->addBody("audio", true);
  responses.Watch(request);
  client_->StartRequest(request);
  ASSERT_TRUE(PumpUntil([&] { return responses.final(); }, 10000));
  EXPECT_EQ(zelvo_rtc::RESP_SUCCESS, responses.codes.back());
  // Still a single attach, so the session was kept and not silently replaced by a new one.
  EXPECT_EQ(1u, handler_->attached.size());
}

TEST_P(RealJanusTest, GatewayGoneEndsTheSession) {
  janus_->Stop();
  // WebSocket: closed at once (0). HTTP: the long poll fails five times in a row (-1).
  int expected = GetParam() == kHttp ? -1 : 0;
  // Five failed polls with pauses of 2 seconds between them take about 8 seconds, well within this
  // limit.
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 30000));
  EXPECT_EQ(expected, events_->disconnects[0]);
  EXPECT_TRUE(client_->session_id().empty());
  // Losing the gateway also closes the attached handler, exactly once.
  EXPECT_EQ(1, handler_->closes);
}

// The gateway is the real one throughout, so the transport is the only parameter.
INSTANTIATE_TEST_SUITE_P(Transports, RealJanusTest, ::testing::Values(kHttp, kWebSocket),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == kHttp ? "Http" : "WebSocket";
                         });

}  // namespace
