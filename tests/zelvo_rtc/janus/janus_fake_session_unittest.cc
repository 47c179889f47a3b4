// Session client paths that need a scripted gateway: faults, pushed events, transport edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "zelvo_rtc/janus_client2.h"

namespace {

using janus_test::ClientEvents;
using janus_test::FakeJanus;
using janus_test::PumpUntil;
using janus_test::Responses;
using janus_test::TestHandler;
using zelvo_rtc::JanusClient2;
using zelvo_rtc::JanusRequest;

// Creates the client but no gateway. A test starts its own with the script it needs, through
// Start, or directly when the connection is meant to fail or needs special settings.
class FakeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    janus_test::UseCurrentThreadAsSignalThread();
    client_.reset(new JanusClient2());
    events_.reset(new ClientEvents(client_.get()));
  }
  void TearDown() override {
    // Runs while events_ still exists, so a report caused by clearing still has its recorder.
    client_->Clear();
    events_.reset();
  }
  // Replaces any earlier gateway. A test that calls it repeatedly must first clear the client and
  // empty events_->connected, or the wait below would be met at once by the previous round's
  // entry.
  void Start(const Json::Value& script, bool websocket) {
    fake_.reset(new FakeJanus(script));
    ASSERT_TRUE(fake_->ok());
    client_->Connect(websocket ? fake_->ws_url() : fake_->http_url());
    ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
  }
  void Attach(TestHandler* handler) {
    ASSERT_TRUE(client_->AttachPlugin(handler));
    ASSERT_TRUE(PumpUntil([&] { return !handler->attached.empty(); }, 10000));
    ASSERT_EQ(0, handler->attached[0]);
  }
  // Makes the fake send an event to this handle as if it came from the gateway. The handler must
  // be attached: std::stoull throws on an empty id.
  void Push(TestHandler* handler, const Json::Value& event) {
    Json::Value arg;
    arg["session_id"] = Json::Value(static_cast<Json::UInt64>(std::stoull(client_->session_id())));
    arg["handle_id"] = Json::Value(static_cast<Json::UInt64>(std::stoull(handler->handle_id())));
    arg["event"] = event;
    ASSERT_TRUE(fake_->Control("/control/push", arg)["ok"].asBool());
  }
  // Builds a script that answers the first `times` requests of kind `word` with error `code`.
  // Errors("message", 455, 3) fails three messages and lets the fourth through.
  Json::Value Errors(const std::string& word, int code, int times) {
    Json::Value script;
    Json::Value e;
    e["janus"] = word;
    e["code"] = code;
    e["times"] = times;
    script["errors"].append(e);
    return script;
  }

  // Declared first and so destroyed last, after the client that is connected to it.
  std::unique_ptr<FakeJanus> fake_;
  std::unique_ptr<JanusClient2> client_;
  std::unique_ptr<ClientEvents> events_;
};

TEST_F(FakeSessionTest, HttpEnvelopeAndWebSocketEnvelope) {
  for (bool websocket : {false, true}) {
    SCOPED_TRACE(websocket ? "websocket" : "http");
    client_->Clear();
    events_->connected.clear();
    Start(Json::Value(Json::objectValue), websocket);
    rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
    Attach(handler.get());
    Json::Value body;
    body["request"] = "ping";
    client_->SendPluginMessage(handler.get(), body, Json::Value());
    ASSERT_TRUE(PumpUntil([&] { return !handler->messages.empty(); }, 10000));

    std::vector<Json::Value> creates = fake_->Requests("create");
    // Each round has a new fake with an empty log, so exactly one create is expected in both
    // rounds.
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ(12u, creates[0]["request"]["transaction"].asString().size());
    // No session exists yet at this point, so the create cannot name one on either transport.
    EXPECT_FALSE(creates[0]["request"].isMember("session_id"));
    std::vector<Json::Value> messages = fake_->Requests("message");
    ASSERT_EQ(1u, messages.size());
    const Json::Value& msg = messages[0]["request"];
    if (websocket) {
      // A WebSocket request has no path of its own, so the ids travel in the body, as numbers and
      // not as the text the client keeps.
      EXPECT_TRUE(msg["session_id"].isUInt64());
      EXPECT_EQ(client_->session_id(), std::to_string(msg["session_id"].asUInt64()));
      EXPECT_EQ(handler->handle_id(), std::to_string(msg["handle_id"].asUInt64()));
    } else {
      EXPECT_FALSE(msg.isMember("session_id"));
      EXPECT_FALSE(msg.isMember("handle_id"));
      // The path carries the ids, and the body goes as "text/json".
      bool found = false;
      for (const Json::Value& e : fake_->Log()) {
        if (e["path"].asString() == "/janus/" + client_->session_id() + "/" + handler->handle_id()) {
          EXPECT_EQ("text/json", e["content_type"].asString());
          found = true;
        }
        if (e["path"].asString() == "/janus") {
          EXPECT_EQ("text/json", e["content_type"].asString());
        }
      }
      // Without this check the loop would also pass when no request had used the expected path.
      EXPECT_TRUE(found);
    }
  }
}

TEST_F(FakeSessionTest, GatewayErrors454To456AreResentThreeTimesOverHttp) {
  // One send and at most three re-sends make four. With 455 three times, the fourth send succeeds;
  // with 454 four times, the sends are used up and the error is reported. A code outside the range
  // is reported after a single send.
  struct Case {
    int code;
    int times;
    int final_code;
    size_t sends;
  } cases[] = {
      {455, 3, zelvo_rtc::RESP_SUCCESS, 4},  // third re-send succeeds
      {454, 4, zelvo_rtc::RESP_ERROR, 4},    // fourth error reaches the owner
      {456, 1, zelvo_rtc::RESP_SUCCESS, 2},
      {457, 1, zelvo_rtc::RESP_ERROR, 1},    // not re-sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    client_->Clear();
    events_->connected.clear();
    Start(Json::Value(Json::objectValue), false);
    rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
    Attach(handler.get());
    fake_->SetScript(Errors("message", c.code, c.times));
    Responses responses;
    JanusRequest* request = client_->MakeMsgRequest(handler.get(), "ping");
    // Taken before the request is started, because the raw pointer is not used once the client has
    // it.
    std::string transaction = request->transaction();
    responses.Watch(request);
    client_->StartRequest(request);
    ASSERT_TRUE(PumpUntil([&] { return responses.final(); }, 20000));
    EXPECT_EQ(c.final_code, responses.codes.back());
    std::vector<Json::Value> sent = fake_->Requests("message");
    ASSERT_EQ(c.sends, sent.size());
    // A re-send keeps its transaction, so whichever reply comes back still matches the one request
    // being watched.
    for (const Json::Value& s : sent)
      EXPECT_EQ(transaction, s["request"]["transaction"].asString());
  }
}

TEST_F(FakeSessionTest, CreateFailuresReportTheirReason) {
  Json::Value refused = Errors("create", 403, 1);
  // Start cannot be used here, since it insists on a successful connect.
  fake_.reset(new FakeJanus(refused));
  ASSERT_TRUE(fake_->ok());
  client_->Connect(fake_->http_url());
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 10000));
  // The gateway's own error code is passed on as the reason for the disconnect.
  EXPECT_EQ(403, events_->disconnects[0]);
  EXPECT_FALSE(client_->is_connected());

  // Nothing listens: the POST fails at the transport (3).
  client_->Clear();
  client_->Connect("http://127.0.0.1:" + std::to_string(janus_test::FreePort()) + "/janus");
  // The first report is still in the vector, so the second failure is awaited as size 2 and read
  // at index 1.
  ASSERT_TRUE(PumpUntil([&] { return events_->disconnects.size() == 2; }, 20000));
  EXPECT_EQ(3, events_->disconnects[1]);
}

TEST_F(FakeSessionTest, LongPollArraysAndFailureCountResets) {
  Start(Json::Value(Json::objectValue), false);
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  Attach(handler.get());
  // Three events queued at once come back as one array, routed in order.
  for (int i = 0; i < 3; ++i) {
    Json::Value ev;
    ev["janus"] = "event";
    ev["plugindata"]["plugin"] = "janus.plugin.echotest";
    // Numbers the events, so the loop below can tell their order as well as their count.
    ev["plugindata"]["data"]["n"] = i;
    Push(handler.get(), ev);
  }
  ASSERT_TRUE(PumpUntil([&] { return handler->messages.size() == 3; }, 10000));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(i, handler->messages[i]["n"].asInt());

  // Four failures in a row are retried 2 s apart; a good reply resets the count, so four more do
  // not end the session either. Each round the event comes before or after the four failures,
  // depending on whether a poll was already waiting; either way no five fail in a row.
  auto polls = [&] {
    // Counts the polls that have reached the gateway, whether they were answered, failed or are
    // still waiting.
    size_t n = 0;
    for (const Json::Value& e : fake_->Log())
      n += e.isMember("longpoll") ? 1 : 0;
    return n;
  };
  Json::Value ev;
  ev["janus"] = "webrtcup";
  for (int round = 1; round <= 2; ++round) {
    Json::Value fail4;
    fail4["longpoll_fail"] = 4;
    fake_->SetScript(fail4);
    size_t before = polls();
    Push(handler.get(), ev);
    // The handler's counter runs on across rounds, hence the comparison with `round`. Four pauses
    // of 2 seconds fit within the limit.
    ASSERT_TRUE(PumpUntil([&] { return handler->webrtcups == round; }, 15000));
    // If 10 polls were logged before the round, at least 15 must be there now: the four that fail
    // and a good one.
    ASSERT_TRUE(PumpUntil([&] { return polls() >= before + 5; }, 15000)) << "four retries and a poll";
    EXPECT_TRUE(events_->disconnects.empty());
    EXPECT_TRUE(client_->is_connected());
  }

  // The fifth failure in a row ends the session with -1.
  Json::Value fail5;
  fail5["longpoll_fail"] = 5;
  fake_->SetScript(fail5);
  // If a poll is already waiting, this event ends it and the client moves on to the failing ones;
  // otherwise the test would sit until that poll returned by itself.
  Push(handler.get(), ev);
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 20000));
  // The client gives up by itself here: it forgets the session and closes the handler, as the next
  // lines check.
  EXPECT_EQ(-1, events_->disconnects[0]);
  EXPECT_TRUE(client_->session_id().empty());
  EXPECT_EQ(1, handler->closes);
}

// Sends one request from inside the delivery of each pushed "kick" event, as a plugin answering
// an event does, so the request goes out while the next poll waits out its pause.
class KickedHandler : public TestHandler {
 public:
  explicit KickedHandler(JanusClient2* client) : TestHandler(client) {}
  void OnMessage(const Json::Value& data) override {
    // The base still records the message, so the inherited vectors stay complete.
    TestHandler::OnMessage(data);
    // Calling an empty std::function throws, so a handler without a callback must skip this.
    if (data.isMember("kick") && on_kick)
      on_kick();
  }
  std::function<void()> on_kick;
};

TEST_F(FakeSessionTest, AcknowledgedRequestFetchesItsEventWithoutThePollPause) {
  const double kPause = 0.1;  // seconds between a poll's reply and the next poll
  const int kRounds = 5;
  struct Case {
    const char* name;
    bool trickle;      // else a "message" named `name`
    bool hurried;      // its ack promises an event, so the paused poll goes out at once
  } cases[] = {
      {"acked", false, true},
      {"synced", false, false},  // answered "success" at once: nothing to fetch
      {"trickle", true, false},  // acked, but no event follows
  };
  Json::Value script;
  // Makes the fake answer a "synced" request with its result directly, where other requests get an
  // ack first and an event later.
  Json::Value sync_rule;
  sync_rule["request"] = "synced";
  sync_rule["reply"] = "sync";
  sync_rule["data"]["result"] = "ok";
  script["plugins"]["janus.plugin.echotest"].append(sync_rule);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_->Clear();
    events_->connected.clear();
    Start(script, false);
    // RefCountedObject supplies the reference counting that scoped_refptr relies on.
    rtc::scoped_refptr<KickedHandler> handler(new rtc::RefCountedObject<KickedHandler>(client_.get()));
    Attach(handler.get());
    Responses responses;
    // The handler is captured by reference, so the callback stored in it does not hold a count on
    // its own owner. The callback runs while the poll's reply is being delivered, just before the
    // pause it is meant to cut short.
    handler->on_kick = [&] {
      if (c.trickle) {
        Json::Value candidate;
        candidate["completed"] = true;
        client_->SendPluginTrickle(handler.get(), candidate);
        return;
      }
      JanusRequest* request = client_->MakeMsgRequest(handler.get(), c.name);
      responses.Watch(request);
      client_->StartRequest(request);
    };
    // The newest poll entry in the log decides. Read backwards, a "longpoll" found first means a
    // poll is still open, and a "longpoll_done" means the client is between polls. Entries of
    // other requests are passed over.
    auto poll_waiting = [&] {
      Json::Value log = fake_->Log();
      for (int i = static_cast<int>(log.size()) - 1; i >= 0; --i) {
        if (log[i].isMember("longpoll_done"))
          return false;
        if (log[i].isMember("longpoll"))
          return true;
      }
      return false;
    };
    double total_gap = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The kick has to end a waiting poll, because the measured gap starts with that poll's
      // reply.
      ASSERT_TRUE(PumpUntil(poll_waiting, 5000));
      // Remembers the end of the log, so the search below ignores the polls of earlier rounds.
      size_t from = fake_->Log().size();
      Json::Value kick;
      kick["janus"] = "event";
      kick["plugindata"]["data"]["kick"] = round;
      Push(handler.get(), kick);
      auto answered = [&] {
        // Both counts run over all rounds, so in round 2 three trickles must have arrived.
        if (c.trickle)
          return fake_->Requests("trickle").size() == round + 1u;
        // Only successes are counted, because an acked request also records its ack: three rounds
        // can leave six codes but just three successes.
        return std::count_if(responses.codes.begin(), responses.codes.end(),
                             [](int code) { return code == zelvo_rtc::RESP_SUCCESS; }) == round + 1;
      };
      ASSERT_TRUE(PumpUntil(answered, 5000));
      // The next poll must be in the log before the gap can be computed.
      ASSERT_TRUE(PumpUntil(poll_waiting, 5000));
      // The gap between the poll that brought the kick and the next poll.
      Json::Value log = fake_->Log();
      double done = -1;
      double next = -1;
      // Finds the first finished poll after the kick and then the first poll that follows it. The
      // value -1 means not found yet, and the checks after the loop fail if either stays that way.
      for (Json::ArrayIndex i = from; i < log.size() && next < 0; ++i) {
        if (done < 0 && log[i].isMember("longpoll_done"))
          done = log[i]["t"].asDouble();
        else if (done >= 0 && log[i].isMember("longpoll"))
          next = log[i]["t"].asDouble();
      }
      ASSERT_GE(done, 0);
      ASSERT_GE(next, 0);
      // Without a promised event the pause must be kept in every single round, not just on
      // average.
      if (!c.hurried)
        EXPECT_GE(next - done, kPause) << "round " << round;
      // For hurried requests only the sum is judged, against five pauses or 0.5 seconds, so one
      // slow round does not fail the test.
      total_gap += next - done;
    }
    // Every paused poll would make the rounds take kRounds pauses at least.
    if (c.hurried)
      EXPECT_LT(total_gap, kRounds * kPause);

    // Never two polls at once: each poll returns before the next one arrives.
    bool in_flight = false;
    // Goes through the whole log of this case, not just the last round, and pairs each poll with
    // its end.
    for (const Json::Value& e : fake_->Log()) {
      if (e.isMember("longpoll")) {
        EXPECT_FALSE(in_flight) << "a second poll while one was outstanding";
        in_flight = true;
      } else if (e.isMember("longpoll_done")) {
        in_flight = false;
      }
    }
  }
}

// The events share one WebSocket connection and are handled in order, so waiting for the last one,
// "detached", is enough before checking them all.
TEST_F(FakeSessionTest, PushedEventsReachTheHandler) {
  Start(Json::Value(Json::objectValue), true);
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  Attach(handler.get());
  Json::Value hangup;
  hangup["janus"] = "hangup";
  Push(handler.get(), hangup);
  Json::Value media;
  media["janus"] = "media";
  media["type"] = "audio";
  media["receiving"] = true;
  Push(handler.get(), media);
  Json::Value event;
  event["janus"] = "event";
  event["plugindata"]["data"]["x"] = 1;
  event["jsep"]["type"] = "offer";
  event["jsep"]["sdp"] = "v=0\r\n";
  Push(handler.get(), event);
  Json::Value detached;
  detached["janus"] = "detached";
  Push(handler.get(), detached);
  ASSERT_TRUE(PumpUntil([&] { return !handler->detached.empty(); }, 10000));
  ASSERT_EQ(1u, handler->hangups.size());
  EXPECT_EQ("<null>", handler->hangups[0]) << "a hangup without reason";
  // A media event changes the handler's state and is not added to a list.
  EXPECT_TRUE(handler->receiving_audio());
  ASSERT_EQ(1u, handler->jseps.size());
  EXPECT_EQ("offer", handler->jseps[0]["type"].asString());
  // Using at() throws on an empty vector, where plain indexing would be undefined.
  EXPECT_EQ(1, handler->messages.at(0)["x"].asInt());
  EXPECT_EQ(0, handler->detached[0]);
  // A detach started by the gateway removes the handler from the client too, with no DetachPlugin
  // call.
  EXPECT_FALSE(client_->IsPluginAttached(handler.get()));
}

TEST_F(FakeSessionTest, DetachWhileAttachInFlightDetachesTheOrphan) {
  Json::Value script;
  // The fake logs the attach but does not answer it, which holds the handler between pending and
  // attached.
  script["silent"].append("attach");
  Start(script, true);
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  ASSERT_TRUE(client_->AttachPlugin(handler.get()));
  ASSERT_TRUE(PumpUntil([&] { return fake_->Requests("attach").size() == 1; }, 5000));
  // Succeeds although the handler has no handle id yet; it just leaves the pending handlers.
  EXPECT_TRUE(client_->DetachPlugin(handler.get()));
  EXPECT_EQ(0u, client_->pending_handler_count());
  // The gateway answers late: the handle it made is detached and the handler hears nothing.
  fake_->SetScript(Json::Value(Json::objectValue));
  std::vector<Json::Value> sent = fake_->Requests("attach");
  Json::Value reply;
  reply["janus"] = "success";
  // The original transaction lets the client match this late reply to the attach it sent.
  reply["transaction"] = sent[0]["request"]["transaction"];
  reply["data"]["id"] = 4711;
  Json::Value arg;
  // Built by hand because Push needs a handle id, and this handler never received one.
  arg["session_id"] = Json::Value(static_cast<Json::UInt64>(std::stoull(client_->session_id())));
  arg["event"] = reply;
  fake_->Control("/control/push", arg);
  // The client sends this detach by itself, since otherwise the new handle would stay on the
  // gateway with no owner.
  ASSERT_TRUE(PumpUntil([&] { return fake_->Requests("detach").size() == 1; }, 10000));
  EXPECT_EQ(4711u, fake_->Requests("detach")[0]["request"]["handle_id"].asUInt64());
  EXPECT_TRUE(handler->attached.empty());
}

TEST_F(FakeSessionTest, WebSocketRequestWithoutReplyTimesOut) {
  Json::Value script;
  script["silent"].append("message");
  Start(script, true);
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  Attach(handler.get());
  Responses responses;
  JanusRequest* request = client_->MakeMsgRequest(handler.get(), "ping");
  responses.Watch(request);
  client_->StartRequest(request);
  // Tied to the client's own constant, so the wait follows if the time-out changes; the extra 5
  // seconds are slack.
  ASSERT_TRUE(PumpUntil([&] { return responses.final(); }, JanusClient2::kRequestTimeoutMs + 5000));
  EXPECT_EQ(zelvo_rtc::RESP_NET_ERROR, responses.codes.back());
  // The same code as for an HTTP request that fails at the transport.
  EXPECT_EQ(3, responses.data_.back()["code"].asInt());
  // A timed-out request must also leave the pending table.
  EXPECT_EQ(0u, client_->pending_request_count());
}

TEST_F(FakeSessionTest, WebSocketKeepaliveEvery30Seconds) {
  Start(Json::Value(Json::objectValue), true);
  // The limit leaves 5 seconds beyond the interval, too short for a second keepalive, so the count
  // is exactly one.
  ASSERT_TRUE(PumpUntil([&] { return fake_->Requests("keepalive").size() == 1; }, 35000));
  EXPECT_TRUE(PumpUntil([&] { return client_->pending_request_count() == 0; }, 5000))
      << "its ack finished it";
  EXPECT_TRUE(client_->is_connected());
}

TEST_F(FakeSessionTest, WebSocketEndingsReportTheirReason) {
  // Closed by the gateway while connected: reason 0, then everything is cleared.
  Start(Json::Value(Json::objectValue), true);
  rtc::scoped_refptr<TestHandler> handler = janus_test::MakeHandler(client_.get());
  Attach(handler.get());
  fake_->Control("/control/close_ws", Json::Value(Json::objectValue));
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 10000));
  EXPECT_EQ(0, events_->disconnects[0]);
  EXPECT_EQ(1, handler->closes);
  EXPECT_TRUE(client_->session_id().empty());
  EXPECT_EQ(0u, client_->attached_count());

  // Upgrade refused: 2. Host name not resolved (refused locally, no lookup leaves the host): 1.
  Json::Value reject;
  reject["ws_reject"] = 403;
  // A separate gateway is used because the refusal has to be in the script before the client
  // connects.
  FakeJanus refusing(reject);
  ASSERT_TRUE(refusing.ok());
  client_->Connect(refusing.ws_url());
  // Reports pile up in one vector, so each further ending waits for the next size and reads the
  // newest entry.
  ASSERT_TRUE(PumpUntil([&] { return events_->disconnects.size() == 2; }, 10000));
  EXPECT_EQ(2, events_->disconnects[1]);
  // The two dots leave an empty label, which no valid host name has.
  client_->Connect("ws://no-such-host..invalid:8188/janus");
  ASSERT_TRUE(PumpUntil([&] { return events_->disconnects.size() == 3; }, 10000));
  EXPECT_EQ(1, events_->disconnects[2]);
}

TEST_F(FakeSessionTest, RelayHostCarriesTheGatewayInThePath) {
  fake_.reset(new FakeJanus());
  ASSERT_TRUE(fake_->ok());
  // Has to be set before Connect, which then takes only the port from the URL and contacts this
  // host instead.
  client_->set_proxy("127.0.0.1");
  // The gateway's own name is never looked up: only the relay is contacted.
  client_->Connect("http://gateway.invalid:" + std::to_string(fake_->port()) + "/janus");
  ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
  // The client still reports the gateway's name here, not the relay's.
  EXPECT_EQ("gateway.invalid", client_->host());
  std::string poll_prefix = "/gateway.invalid/janus/" + client_->session_id() + "?rid=";
  // Once true, each flag stays true, so the two requests may be found in different passes over the
  // log.
  bool create = false, poll = false;
  EXPECT_TRUE(PumpUntil([&] {
    for (const Json::Value& e : fake_->Log()) {
      create = create || e["path"].asString() == "/gateway.invalid/janus";
      // The position 0 makes this a prefix test, since what follows "rid=" varies. Entries without
      // a "longpoll" member give an empty text and do not match.
      poll = poll || e["longpoll"].asString().find(poll_prefix) == 0;
    }
    return create && poll;
  }, 5000)) << "create " << create << ", long poll " << poll;
}

TEST_F(FakeSessionTest, ReconnectWithAnotherUrlDestroysTheOldSession) {
  Start(Json::Value(Json::objectValue), false);
  std::string first = client_->session_id();
  client_->Connect(fake_->http_url());  // same URL: nothing happens
  EXPECT_EQ(first, client_->session_id());
  EXPECT_EQ(1u, fake_->Requests("create").size());
  FakeJanus other;
  ASSERT_TRUE(other.ok());
  client_->Connect(other.http_url());
  // The first entry comes from Start, so the second one belongs to the new gateway.
  ASSERT_TRUE(PumpUntil([&] { return events_->connected.size() == 2; }, 10000));
  // The destroy goes to the old gateway, which must therefore still be running after the client
  // has moved on.
  ASSERT_TRUE(PumpUntil([&] { return fake_->Requests("destroy").size() == 1; }, 10000));
  // The old session is named by the id saved before the switch, because by now the client holds
  // the new one.
  EXPECT_EQ(first, fake_->Requests("destroy")[0]["request"]["body"]["session"].asString());
  EXPECT_EQ(1u, other.Requests("create").size());
}

}  // namespace
