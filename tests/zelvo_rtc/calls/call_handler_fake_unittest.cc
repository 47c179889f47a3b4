// The call handle against the scripted gateway, over fake connections: registration and the
// user list, placing, answering, refusing and ending calls.
#include <string>
#include <vector>

#include "tests/zelvo_rtc/calls/calls_fake_test_util.h"
#include "zelvo_rtc/janus_plugin_call_handler.h"

namespace calls_test {
namespace {

using zelvo_rtc::JanusPluginCallHandler;

// Records the handle's signals, and what the handle looked like when each came.
class CallEvents : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  explicit CallEvents(JanusPluginCallHandler* handle) {
    handle->SignalIncomingCall.connect(this, &CallEvents::OnIncoming);
    handle->SignalCallAccepted.connect(this, &CallEvents::OnAccepted);
    handle->SignalCallHangup.connect(this, &CallEvents::OnHangup);
    handle->SignalUserList.connect(this, &CallEvents::OnUsers);
  }
  void OnIncoming(JanusPluginCallHandler* handle, const char* caller) {
    incoming.push_back(caller);
    if (answer_in_slot)
      answered_in_slot = handle->AnswerCall(caller);
  }
  void OnAccepted(JanusPluginCallHandler*, const char* peer) { accepted.push_back(peer); }
  void OnHangup(JanusPluginCallHandler* handle, const char* peer) {
    hangups.push_back(peer);
    active_at_hangup = handle->connection_active();
  }
  void OnUsers(JanusPluginCallHandler*, const std::vector<std::string>& users) {
    lists.push_back(users);
  }

  bool answer_in_slot = false;
  bool answered_in_slot = false;
  bool active_at_hangup = true;
  std::vector<std::string> incoming;
  std::vector<std::string> accepted;
  std::vector<std::string> hangups;
  std::vector<std::vector<std::string>> lists;
};

class CallHandlerTest : public FakeGatewayTest<JanusPluginCallHandler> {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    calls_.reset(new CallEvents(handle_.get()));
    Attach(handle_.get());
  }
  std::unique_ptr<CallEvents> calls_;
};

TEST_F(CallHandlerTest, RegistrationStoresTheGatewaysNameAndListsUsersInItsOrder) {
  EXPECT_FALSE(handle_->Register(nullptr));  // nobody registered yet
  EXPECT_FALSE(handle_->Register(""));
  ExpectNoMoreMessages(0);

  // A refused registration stores nothing and lists nothing.
  Rule("register", J(R"({"videocall":"event","error_code":476,"error":"Already registered"})"));
  ASSERT_TRUE(handle_->Register("alice"));
  ASSERT_TRUE(WaitMessages(1));
  ExpectNoMoreMessages(1);
  EXPECT_TRUE(handle_->username().empty());
  EXPECT_TRUE(calls_->lists.empty());

  script_ = Json::Value();
  Rule("register", J(R"({"videocall":"event","result":{"event":"registered","username":"Alice"}})"));
  Rule("list", J(R"({"videocall":"event","result":{"list":["zoe","Alice","bob"]}})"));
  ASSERT_TRUE(handle_->Register("alice"));
  ASSERT_TRUE(PumpUntil([&] { return !calls_->lists.empty(); }, 10000));
  EXPECT_EQ("Alice", handle_->username());
  std::vector<std::string> expected = {"zoe", "Alice", "bob"};
  EXPECT_EQ(expected, calls_->lists[0]);
  EXPECT_EQ(expected, handle_->users());
  std::vector<Json::Value> messages = Messages();
  ASSERT_EQ(3u, messages.size());  // the refused register, this register, one list
  EXPECT_EQ("alice", messages[1]["body"]["username"].asString());
  EXPECT_FALSE(messages[1].isMember("jsep"));
  EXPECT_EQ("list", messages[2]["body"]["request"].asString());

  // Re-registration uses the confirmed name; a failed list emits nothing.
  script_ = Json::Value();
  Rule("register", J(R"({"videocall":"event","error_code":476,"error":"Already registered"})"));
  ASSERT_TRUE(handle_->Register(nullptr));
  ASSERT_TRUE(WaitMessages(4));
  EXPECT_EQ("Alice", Messages()[3]["body"]["username"].asString());
  script_ = Json::Value();
  Rule("list", J(R"({"videocall":"event","error_code":499,"error":"scripted"})"));
  ASSERT_TRUE(handle_->LoadUserList());
  ASSERT_TRUE(WaitMessages(5));
  janus_test::Pump(200);
  EXPECT_EQ(1u, calls_->lists.size());

  // An empty list is still reported.
  handle_->ParseUserList(Json::Value(Json::arrayValue));
  ASSERT_EQ(2u, calls_->lists.size());
  EXPECT_TRUE(calls_->lists[1].empty());
}

TEST_F(CallHandlerTest, PlacedCallCarriesTheOfferTakesTheAnswerAndEndsOnHangup) {
  EXPECT_FALSE(handle_->MakeCall(nullptr));  // no peer yet
  ExpectNoMoreMessages(0);
  Rule("call", J(R"({"videocall":"event","result":{"event":"calling"}})"));
  ASSERT_TRUE(handle_->MakeCall("bob"));
  EXPECT_TRUE(handle_->is_caller());
  ASSERT_TRUE(WaitMessages(1));
  Json::Value call = Messages()[0];
  EXPECT_EQ("call", call["body"]["request"].asString());
  EXPECT_EQ("bob", call["body"]["username"].asString());
  EXPECT_EQ("offer", call["jsep"]["type"].asString());
  ASSERT_NE(nullptr, handle_->data_channel());
  EXPECT_EQ("data", handle_->data_channel()->label());
  EXPECT_TRUE(handle_->data_channel()->ordered());

  // A second call while this one's connection exists sends nothing.
  EXPECT_FALSE(handle_->MakeCall("carol"));
  EXPECT_FALSE(handle_->AnswerCall("carol"));
  ExpectNoMoreMessages(1);
  EXPECT_EQ(1u, factory_->connections.size());

  Push(handle_.get(), J(R"({"videocall":"event","result":{"event":"accepted","username":"bob"}})"),
       Sdp("answer"));
  ASSERT_TRUE(PumpUntil([&] { return Connection()->remote != nullptr; }, 10000));
  EXPECT_EQ("answer", Connection()->remote->type());
  EXPECT_EQ(0, Connection()->answers);
  ASSERT_EQ(1u, calls_->accepted.size());
  EXPECT_EQ("bob", calls_->accepted[0]);

  // The gateway's hang-up: the signal names the peer and comes after the connection is gone.
  Push(handle_.get(), J(R"({"videocall":"event","result":{"event":"hangup","username":"bob",
                             "reason":"Remote hangup"}})"));
  ASSERT_TRUE(PumpUntil([&] { return !calls_->hangups.empty(); }, 10000));
  EXPECT_EQ("bob", calls_->hangups[0]);
  EXPECT_FALSE(calls_->active_at_hangup);
  EXPECT_TRUE(handle_->peer().empty());
  EXPECT_FALSE(handle_->is_caller());
  EXPECT_TRUE(client_->IsPluginAttached(handle_.get()));  // still attached and registered
  EXPECT_FALSE(handle_->MakeCall(nullptr));               // the peer went with the hang-up
}

TEST_F(CallHandlerTest, NullPeerCallsTheLastPeerAgain) {
  ASSERT_TRUE(handle_->MakeCall("bob"));
  ASSERT_TRUE(WaitMessages(1));
  handle_->DeletePeerConnection();  // a dropped connection keeps the peer
  ASSERT_TRUE(handle_->MakeCall(nullptr));
  ASSERT_TRUE(WaitMessages(2));
  EXPECT_EQ("bob", Messages()[1]["body"]["username"].asString());
}

// Whether the host answers from inside the signal or after the event, the caller's offer is
// answered and "accept" carries the answer; the call is not taken for a busy one.
TEST_F(CallHandlerTest, IncomingCallIsAnsweredFromTheSignalOrLater) {
  for (bool in_slot : {true, false}) {
    SCOPED_TRACE(in_slot ? "answered in the slot" : "answered after the event");
    size_t before = Messages().size();
    size_t connections = factory_->connections.size();
    calls_->answer_in_slot = in_slot;
    calls_->incoming.clear();
    Push(handle_.get(), J(R"({"videocall":"event","result":{"event":"incomingcall",
                               "username":"carol"}})"),
         Sdp("offer"));
    ASSERT_TRUE(PumpUntil([&] { return !calls_->incoming.empty(); }, 10000));
    EXPECT_EQ("carol", calls_->incoming[0]);
    if (in_slot) {
      EXPECT_TRUE(calls_->answered_in_slot);
    } else {
      janus_test::Pump(200);  // the offer has come and gone; it is kept
      EXPECT_FALSE(handle_->connection_active());
      ASSERT_TRUE(handle_->AnswerCall("carol"));
    }
    ASSERT_TRUE(WaitMessages(before + 1));
    ExpectNoMoreMessages(before + 1);
    Json::Value accept = Messages()[before];
    EXPECT_EQ("accept", accept["body"]["request"].asString());
    EXPECT_EQ("answer", accept["jsep"]["type"].asString());
    ASSERT_EQ(connections + 1, factory_->connections.size());
    ASSERT_NE(nullptr, Connection()->remote);
    EXPECT_EQ("offer", Connection()->remote->type());
    EXPECT_EQ(1, Connection()->answers);
    EXPECT_EQ("carol", handle_->peer());
    EXPECT_FALSE(handle_->is_caller());
    EXPECT_TRUE(client_->IsPluginAttached(handle_.get()));

    // The callee's own "accepted" has no user name: nothing is emitted.
    Push(handle_.get(), J(R"({"videocall":"event","result":{"event":"accepted"}})"));
    janus_test::Pump(200);
    EXPECT_TRUE(calls_->accepted.empty());
    EXPECT_EQ("carol", handle_->peer());

    Push(handle_.get(), J(R"({"videocall":"event","result":{"event":"hangup"}})"));
    ASSERT_TRUE(PumpUntil([&] { return !handle_->connection_active(); }, 10000));
  }
}

TEST_F(CallHandlerTest, CallWhileBusyIsRefusedAndTheOfferIsNotAnswered) {
  ASSERT_TRUE(handle_->MakeCall("bob"));
  ASSERT_TRUE(WaitMessages(1));
  Push(handle_.get(), J(R"({"videocall":"event","result":{"event":"incomingcall",
                             "username":"dave"}})"),
       Sdp("offer"));
  ASSERT_TRUE(PumpUntil([&] { return Words().size() >= 2; }, 10000));
  EXPECT_EQ("hangup", Words()[1]);
  ASSERT_TRUE(PumpUntil([&] { return !client_->IsPluginAttached(handle_.get()); }, 10000));
  EXPECT_FALSE(handle_->connection_active());
  EXPECT_TRUE(calls_->incoming.empty());
  janus_test::Pump(200);
  EXPECT_EQ(1u, factory_->connections.size());  // the offer made no new connection
  EXPECT_EQ(2u, Messages().size());
}

TEST_F(CallHandlerTest, PluginErrorsAndStrayAnswersChangeNothing) {
  ASSERT_TRUE(handle_->MakeCall("bob"));
  ASSERT_TRUE(WaitMessages(1));
  Push(handle_.get(), J(R"({"videocall":"event","error_code":478,"error":"No such user"})"));
  Push(handle_.get(), J(R"({"videocall":"event","result":{"status":"nothing"}})"));
  janus_test::Pump(300);
  EXPECT_TRUE(handle_->connection_active());
  EXPECT_EQ("bob", handle_->peer());
  EXPECT_TRUE(calls_->hangups.empty());

  // Hangup sends "hangup", drops the call and detaches.
  ASSERT_TRUE(handle_->Hangup());
  EXPECT_FALSE(handle_->connection_active());
  EXPECT_TRUE(handle_->peer().empty());
  ASSERT_TRUE(PumpUntil([&] { return !client_->IsPluginAttached(handle_.get()); }, 10000));
  EXPECT_EQ("hangup", Words()[1]);

  // An offer without a preceding incoming call is not kept for a later answer.
  handle_->OnRemoteJsep(Sdp("offer"));
  EXPECT_TRUE(handle_->AnswerCall("eve"));
  EXPECT_EQ(0, Connection()->answers);
  EXPECT_FALSE(handle_->AnswerCall(nullptr));
}

}  // namespace
}  // namespace calls_test
