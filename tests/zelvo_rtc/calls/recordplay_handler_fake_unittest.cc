// The record/play handle against the scripted gateway, over fake connections: the list,
// recording, playing, seeking and what the stock plugin never sends.
#include <string>
#include <vector>

#include "tests/zelvo_rtc/calls/calls_fake_test_util.h"
#include "zelvo_rtc/janus_plugin_recordplay_handler.h"

namespace calls_test {
namespace {

using zelvo_rtc::JanusPluginRecordPlayHandler;
using zelvo_rtc::Recorder;

class RecordPlayHandlerTest : public FakeGatewayTest<JanusPluginRecordPlayHandler>,
                              public sigslot::has_slots<sigslot::single_threaded> {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    handle_->SignalRecordList.connect(this, &RecordPlayHandlerTest::OnList);
    Rule("list", J(R"({"recordplay":"list","list":[
        {"id":4711,"name":"first","date":"2026-12-21 10:00:00","audio":true,"video":"true"},
        {"id":9007199254740000,"name":"second","date":"2026-12-21 11:00:00","video":false}]})"),
         "sync");
    Attach(handle_.get());
    ASSERT_TRUE(PumpUntil([&] { return !lists_.empty(); }, 10000));
  }
  void OnList(const std::vector<Recorder>& list) { lists_.push_back(list); }
  // Records under `name` and lets the gateway answer with "recording".
  void RecordAndAnswer(const char* name, size_t message) {
    handle_->Record(name);
    ASSERT_TRUE(WaitMessages(message + 1));
    Push(handle_.get(), J(R"({"recordplay":"event","result":{"status":"recording","id":77}})"),
         Sdp("answer"));
    ASSERT_TRUE(PumpUntil([&] { return Connection()->remote != nullptr; }, 10000));
  }

  std::vector<std::vector<Recorder>> lists_;
};

TEST_F(RecordPlayHandlerTest, AttachListsTheRecordingsInTheGatewaysOrder) {
  ASSERT_EQ(1u, lists_.size());
  const std::vector<Recorder>& list = lists_[0];
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(4711, list[0].id);
  EXPECT_EQ("first", list[0].name);
  EXPECT_EQ("2026-12-21 10:00:00", list[0].date);
  EXPECT_TRUE(list[0].audio);
  EXPECT_TRUE(list[0].video);  // "true" as text converts
  EXPECT_EQ(9007199254740000LL, list[1].id);
  EXPECT_FALSE(list[1].audio);  // missing
  EXPECT_FALSE(list[1].video);
  EXPECT_EQ(Words(), std::vector<std::string>{"list"});

  // A failed list reply emits nothing.
  script_ = Json::Value();
  Rule("list", J(R"({"recordplay":"event","error_code":499,"error":"scripted"})"), "sync");
  ASSERT_TRUE(handle_->LoadRecordList());
  ASSERT_TRUE(WaitMessages(2));
  janus_test::Pump(200);
  EXPECT_EQ(1u, lists_.size());
}

TEST_F(RecordPlayHandlerTest, RecordOffersSendOnlyThenStopReloadsTheList) {
  RecordAndAnswer("take one", 1);
  Json::Value record = Messages()[1];
  EXPECT_EQ("record", record["body"]["request"].asString());
  EXPECT_EQ("take one", record["body"]["name"].asString());
  EXPECT_EQ("offer", record["jsep"]["type"].asString());
  EXPECT_TRUE(handle_->is_recording());
  EXPECT_FALSE(handle_->is_playing());
  EXPECT_EQ(1, Connection()->offers);
  EXPECT_EQ(1u, Connection()->streams.size());

  EXPECT_FALSE(handle_->Seek(5000));  // only while playing
  ExpectNoMoreMessages(2);

  // A reply to "stop" other than "stopped" changes nothing.
  Rule("stop", J(R"({"recordplay":"event","result":{"status":"busy"}})"));
  ASSERT_TRUE(handle_->Stop());
  ASSERT_TRUE(WaitMessages(3));
  janus_test::Pump(200);
  EXPECT_TRUE(handle_->connection_active());

  script_ = Json::Value();
  Rule("stop", J(R"({"recordplay":"event","result":{"status":"stopped"}})"));
  Rule("list", J(R"({"recordplay":"list","list":[{"id":77,"name":"take one","date":"d"}]})"),
       "sync");
  ASSERT_TRUE(handle_->Stop());
  ASSERT_TRUE(PumpUntil([&] { return lists_.size() == 2; }, 10000));
  EXPECT_FALSE(handle_->connection_active());
  EXPECT_FALSE(handle_->is_recording());
  ASSERT_EQ(1u, lists_[1].size());
  EXPECT_EQ(77, lists_[1][0].id);

  // The next recording without a name keeps the last one.
  RecordAndAnswer(nullptr, 5);
  EXPECT_EQ("take one", Messages()[5]["body"]["name"].asString());
  EXPECT_EQ(2u, factory_->connections.size());
}

TEST_F(RecordPlayHandlerTest, PlayAnswersTheGatewaysOfferAndSeeks) {
  Rule("play", J(R"({"recordplay":"event","result":{"status":"preparing","id":4711}})"), "ack",
       Sdp("offer"));
  Rule("start", J(R"({"recordplay":"event","result":{"status":"playing"}})"));
  ASSERT_TRUE(handle_->Play(4711));
  ASSERT_TRUE(PumpUntil([&] { return Words().size() >= 3; }, 10000));
  std::vector<Json::Value> messages = Messages();
  EXPECT_EQ(4711, messages[1]["body"]["id"].asInt64());
  EXPECT_FALSE(messages[1].isMember("jsep"));
  EXPECT_EQ("start", messages[2]["body"]["request"].asString());
  EXPECT_EQ("answer", messages[2]["jsep"]["type"].asString());
  EXPECT_TRUE(handle_->is_playing());
  ASSERT_TRUE(handle_->connection_active());
  EXPECT_EQ("offer", Connection()->remote->type());
  EXPECT_TRUE(Connection()->streams.empty());  // receive only

  // Seek and update go out as asked; their replies change nothing.
  Rule("seek", J(R"({"recordplay":"seek"})"), "sync");
  Rule("update", J(R"({"recordplay":"ok"})"), "sync");
  // Requests over HTTP travel on exchanges of their own and may overtake one another, so the
  // second is sent once the first has arrived.
  EXPECT_TRUE(handle_->Seek(5000));
  ASSERT_TRUE(WaitMessages(4));
  EXPECT_TRUE(handle_->Update());
  ASSERT_TRUE(WaitMessages(5));
  messages = Messages();
  EXPECT_EQ("seek", messages[3]["body"]["request"].asString());
  EXPECT_EQ(5000, messages[3]["body"]["pos"].asInt64());
  EXPECT_EQ("update", messages[4]["body"]["request"].asString());
  janus_test::Pump(200);
  EXPECT_TRUE(handle_->connection_active());

  // After the playout a recording offers with "record" again, not "start".
  PushRaw(handle_.get(), J(R"({"janus":"hangup","reason":"Close PC"})"));
  ASSERT_TRUE(PumpUntil([&] { return !handle_->connection_active(); }, 10000));
  EXPECT_FALSE(handle_->is_playing());
  RecordAndAnswer("after play", 5);
  EXPECT_EQ("record", Messages()[5]["body"]["request"].asString());
  // A stray offer while recording is not answered.
  EXPECT_EQ(0, Connection()->answers);
}

TEST_F(RecordPlayHandlerTest, PlayDropsARunningRecordingAndPlayingAgainStartsOver) {
  RecordAndAnswer("rec", 1);
  Rule("play", J(R"({"recordplay":"event","result":{"status":"preparing","id":4711}})"), "ack",
       Sdp("offer"));
  ASSERT_TRUE(handle_->Play(4711));
  EXPECT_FALSE(handle_->is_recording());
  ASSERT_TRUE(PumpUntil([&] { return Words().size() >= 4; }, 10000));
  EXPECT_EQ("start", Words()[3]);
  EXPECT_EQ(2u, factory_->connections.size());
  ASSERT_TRUE(handle_->Play(4711));
  ASSERT_TRUE(PumpUntil([&] { return Words().size() >= 6; }, 10000));
  EXPECT_EQ("start", Words()[5]);
  EXPECT_EQ(3u, factory_->connections.size());
}

TEST_F(RecordPlayHandlerTest, SlowLinkAndErrors) {
  RecordAndAnswer("rec", 1);
  // Without "uplink" nothing is sent; with it, one configure.
  Push(handle_.get(), J(R"({"recordplay":"event","result":{"status":"slow_link"}})"));
  ExpectNoMoreMessages(2);
  Push(handle_.get(), J(R"({"recordplay":"event","result":{"status":"slow_link",
                             "uplink":true,"media":"video"}})"));
  ASSERT_TRUE(WaitMessages(3));
  Json::Value configure = Messages()[2]["body"];
  EXPECT_EQ("configure", configure["request"].asString());
  EXPECT_EQ(1000, configure["video-bitrate-max"].asInt());
  EXPECT_EQ(15000, configure["video-keyframe-interval"].asInt());
  EXPECT_FALSE(Messages()[2].isMember("jsep"));
  ExpectNoMoreMessages(3);

  // A plugin error and unknown statuses leave the recording as it is.
  Push(handle_.get(), J(R"({"recordplay":"event","error_code":411,"error":"Invalid element"})"));
  Push(handle_.get(), J(R"({"recordplay":"event","result":{"status":"playing"}})"));
  janus_test::Pump(300);
  EXPECT_TRUE(handle_->is_recording());
  EXPECT_TRUE(handle_->connection_active());
  EXPECT_EQ(1u, factory_->connections.size());

  // A failed play request still ends the recording's connection.
  script_ = Json::Value();
  Rule("play", J(R"({"recordplay":"event","error_code":413,"error":"No such recording"})"));
  handle_->Play(1);
  ASSERT_TRUE(WaitMessages(4));
  janus_test::Pump(200);
  EXPECT_FALSE(handle_->connection_active());
  EXPECT_FALSE(handle_->is_playing());
}

}  // namespace
}  // namespace calls_test
