/*
 * Drives the videoroom handler against a scripted fake gateway and checks both what it sends and
 * what it tells its observers. A test builds a rule script, starts the gateway with it and calls
 * Open, or takes the same steps by hand, to connect, attach the handler and wait for the join. It
 * then calls the handler or pushes gateway events, pumps its own thread until the effect shows,
 * and compares the logged request bodies and the recorded events. The test thread is also the
 * signalling thread, so a check that nothing more happens needs a pump first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/rooms/room_test_util.h"
#include "webrtc/base/refcount.h"
#include "webrtc/modules/video_capture/objc/capture_device.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

namespace {

using janus_test::Pump;
using janus_test::PumpUntil;
using rooms_test::FakeVideoRoom;
using rooms_test::RecordingObserver;
using zelvo_rtc::IdName;
using zelvo_rtc::JanusPluginVideoRoomHandler;
using zelvo_rtc::MediaInfo;

const char kPlugin[] = "janus.plugin.videoroom";

// The ptype match tells apart rules for the same request: the publisher and the muxed listener
// both send "join" but need different answers. Without a ptype the rule carries no match at all.
Json::Value Rule(const char* request, const Json::Value& data, const char* ptype = nullptr) {
  Json::Value rule;
  rule["request"] = request;
  rule["reply"] = "ack";
  rule["data"] = data;
  if (ptype)
    rule["match"]["ptype"] = ptype;
  return rule;
}

Json::Value Publishers(const std::vector<std::pair<int, const char*>>& list) {
  // Typed as an array from the start, so that an empty list is sent as [] and not as null.
  Json::Value out(Json::arrayValue);
  for (const auto& p : list) {
    Json::Value entry;
    entry["id"] = p.first;
    entry["display"] = p.second;
    out.append(entry);
  }
  return out;
}

// The gateway's videoroom with the muxed-listener extension: the own publisher gets id 100 and
// finds `publishers` in the room.
Json::Value RoomScript(const Json::Value& publishers, bool muxed_created = true) {
  Json::Value joined;
  joined["videoroom"] = "joined";
  joined["room"] = 1234;
  joined["id"] = 100;
  joined["publishers"] = publishers;
  Json::Value rules(Json::arrayValue);
  // The publisher's join stays the first rule: tests that change the join reply reach it as index
  // 0 of the plugin's list.
  rules.append(Rule("join", joined, "publisher"));
  // With muxed_created false no rule is written for the muxed listener's join, so it gets no
  // "muxed-created" and stays unstarted.
  if (muxed_created) {
    Json::Value created;
    created["videoroom"] = "muxed-created";
    rules.append(Rule("join", created, "muxed-listener"));
  }
  Json::Value attached;
  attached["videoroom"] = "muxed-attached";
  rules.append(Rule("add", attached));
  // Changes the rule appended just before, so it has to follow that append directly.
  rules[rules.size() - 1]["echo_feeds"] = true;
  Json::Value detached;
  detached["videoroom"] = "muxed-detached";
  rules.append(Rule("remove", detached));
  rules[rules.size() - 1]["echo_feeds"] = true;
  Json::Value configured;
  configured["videoroom"] = "event";
  configured["configured"] = "ok";
  rules.append(Rule("configure", configured));
  Json::Value script;
  script["plugins"][kPlugin] = rules;
  return script;
}

// The client and the handler give their ids as text while the gateway's JSON carries numbers.
// std::stoull throws on text without a number, such as an empty id, so the session and the handle
// must exist before this is called.
Json::Value IdValue(const std::string& text) {
  return Json::Value(static_cast<Json::UInt64>(std::stoull(text)));
}

// Holds one client, one handler and one observer for a test. The gateway is a local of the test
// body, so fake_ is only borrowed, and it no longer points to a live object once the body has
// returned.
class VideoRoomFake : public ::testing::Test {
 protected:
  void SetUp() override { janus_test::UseCurrentThreadAsSignalThread(); }
  // The order matters: Close queues work that still needs the handler, the pump lets it run, and
  // only then are the handler's reference and the client's state dropped. The null check allows a
  // second call, which happens when a test has already torn down by itself.
  void TearDown() override {
    if (handler_)
      handler_->Close();
    Pump(50);
    handler_ = nullptr;
    client_.Clear();
  }

  // Connects, attaches the publisher and waits for its muxed listener's join.
  void Open(FakeVideoRoom* gw, uint64_t room = 1234, bool websocket = false) {
    // Set before the waits below, because MuxedJoins reads the log through it.
    fake_ = gw;
    ASSERT_TRUE(gw->ok());
    handler_ = new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(&client_);
    handler_->Init("teacher", room, "");
    // Added before the connection is made, so that the join event cannot be missed.
    handler_->addObserver(&observer_);
    client_.Connect(websocket ? gw->ws_url() : gw->http_url());
    client_.AttachPlugin(handler_.get());
    ASSERT_TRUE(PumpUntil([&] { return observer_.Count("join") == 1; }, 10000));
    // This shows only that the request was sent. A test that needs the listener to work must also
    // wait for muxed()->started(), which depends on the reply.
    ASSERT_TRUE(PumpUntil([&] { return MuxedJoins() >= 1; }, 5000));
  }

  // Reads the whole log again on each call and counts from the gateway's start, so a test that
  // looks for a new join compares with an earlier count.
  size_t MuxedJoins() {
    size_t n = 0;
    for (const Json::Value& body : fake_->Bodies("join"))
      n += body["ptype"].asString() == "muxed-listener" ? 1 : 0;
    return n;
  }

  bool PushToPublisher(const Json::Value& data) {
    return fake_->PushPluginEvent(IdValue(client_.session_id()), IdValue(handler_->handle_id()),
                                  data);
  }

  // Takes a complete event and not just plugin data, so that a test can also send gateway events
  // such as "hangup". The muxed listener must exist.
  bool PushToMuxed(const Json::Value& event) {
    return fake_->PushEvent(IdValue(client_.session_id()),
                            IdValue(handler_->muxed()->handle_id()), event);
  }

  // Waits for at least n bodies. A test that allows no more than n has to compare the size itself
  // afterwards.
  bool WaitBodies(const char* request, size_t n) {
    return PumpUntil([&] { return fake_->Bodies(request).size() >= n; }, 5000);
  }

  zelvo_rtc::JanusClient2 client_;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> handler_;
  RecordingObserver observer_;
  FakeVideoRoom* fake_ = nullptr;
};

// Ids 11 and 12 come with the join reply and 13 with a later event that repeats 12, so three
// enters are expected in all.
TEST_F(VideoRoomFake, JoinReportsRoomThenEachPublisherOnce) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}, {12, "bob"}})));
  Open(&gw);
  EXPECT_EQ((std::vector<std::string>{"join:100:1234", "enter:11:0", "enter:12:0"}),
            observer_.Seen("join,enter"));
  IdName me;
  ASSERT_TRUE(handler_->getMyInfo(me));
  EXPECT_STREQ("100", me.id);
  EXPECT_STREQ("teacher", me.name);

  // The publisher's join and the muxed listener's join, with the room as a number.
  std::vector<Json::Value> joins = gw.Bodies("join");
  ASSERT_GE(joins.size(), 2u);
  EXPECT_EQ("publisher", joins[0]["ptype"].asString());
  EXPECT_EQ("teacher", joins[0]["display"].asString());
  EXPECT_EQ(1234u, joins[0]["room"].asUInt64());
  EXPECT_EQ(1234u, joins[1]["room"].asUInt64());
  EXPECT_FALSE(joins[1].isMember("feeds"));

  // A later list with a known and a new id; a non-numeric id is refused, not made feed 0.
  Json::Value event;
  event["videoroom"] = "event";
  event["publishers"] = Publishers({{12, "bob"}, {13, "carol"}});
  Json::Value bad;
  bad["id"] = "x1";
  bad["display"] = "mallory";
  event["publishers"].append(bad);
  ASSERT_TRUE(PushToPublisher(event));
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("enter") == 3; }, 5000));
  // Gives a wrongly accepted fourth entry time to show before the members are counted.
  Pump(100);
  EXPECT_EQ("enter:13:0", observer_.Seen("enter").back());
  EXPECT_EQ(3, handler_->getMembers(nullptr, 0));

  IdName members[4];
  // A positive size limits the copy: with room for 2 of the 3 members, 11 and 12 are written and 2
  // is returned.
  ASSERT_EQ(2, handler_->getMembers(members, 2));
  EXPECT_STREQ("11", members[0].id);
  EXPECT_STREQ("12", members[1].id);
  // Size 0 with an array means no limit, so all three members are written and the array must be
  // large enough for them. With a null array the call only counts.
  EXPECT_EQ(3, handler_->getMembers(members, 0));
  EXPECT_STREQ("carol", members[2].name);

  IdName out;
  // A null or an empty id stands for the own record, here id 100.
  EXPECT_TRUE(handler_->getMember(nullptr, out));
  EXPECT_STREQ("100", out.id);
  EXPECT_TRUE(handler_->getMember("", out));
  EXPECT_TRUE(handler_->getMember("13", out));
  EXPECT_STREQ("carol", out.name);
  EXPECT_FALSE(handler_->getMember("99", out));
}

// Members can go by "leaving" or by "unpublished" with a number, and both are reported as a leave.
// The text "ok" in "unpublished" names no member and must not remove anyone.
TEST_F(VideoRoomFake, LeavingAndUnpublishedDropMembersOnce) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}, {12, "bob"}})));
  Open(&gw);
  Json::Value leaving;
  leaving["videoroom"] = "event";
  leaving["leaving"] = 12;
  ASSERT_TRUE(PushToPublisher(leaving));
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("leave") == 1; }, 5000));
  ASSERT_TRUE(PushToPublisher(leaving));  // the second one finds nobody
  Json::Value unpublished;
  unpublished["videoroom"] = "event";
  unpublished["unpublished"] = "ok";  // the answer to an own request
  ASSERT_TRUE(PushToPublisher(unpublished));
  unpublished["unpublished"] = 11;
  ASSERT_TRUE(PushToPublisher(unpublished));
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("leave") == 2; }, 5000));
  // Both expected leaves are already in, so this pump is there to catch a third one from the
  // repeated "leaving" or from the "ok".
  Pump(200);
  EXPECT_EQ((std::vector<std::string>{"leave:12:0", "leave:11:0"}), observer_.Seen("leave"));
  EXPECT_EQ(0, handler_->getMembers(nullptr, 0));
}

// Publishers announced before the join reply enter after the room join, and one that left before
// it never enters; their media go through the muxed listener like everybody's.
TEST_F(VideoRoomFake, PublishersAnnouncedBeforeTheJoinReplyEnterAfterIt) {
  Json::Value script = RoomScript(Publishers({{11, "alice"}}));
  Json::Value early;
  early["janus"] = "event";
  early["plugindata"]["plugin"] = kPlugin;
  early["plugindata"]["data"]["videoroom"] = "event";
  early["plugindata"]["data"]["publishers"] = Publishers({{13, "carol"}, {14, "dave"}});
  // A reference into the script, so the changes below reach the gateway only because they are made
  // before it is started.
  Json::Value& join = script["plugins"][kPlugin][0];
  join["events"].append(early);
  // append has stored a copy, so the same value can be turned into the second event: the first
  // still announces 13 and 14, and this one lets 14 leave again.
  early["plugindata"]["data"].removeMember("publishers");
  early["plugindata"]["data"]["leaving"] = 14;
  join["events"].append(early);
  join["events_first"] = true;
  FakeVideoRoom gw(script);
  Open(&gw);
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("enter") == 2; }, 5000));
  Pump(100);
  // 11 comes from the join reply and 13 from the early list. 14 came and went before the join, so
  // neither an enter nor a leave is reported for it.
  EXPECT_EQ((std::vector<std::string>{"join:100:1234", "enter:11:0", "enter:13:0"}),
            observer_.Seen("join,enter,leave"));
  EXPECT_EQ(2, handler_->getMembers(nullptr, 0));

  ASSERT_TRUE(PumpUntil([&] { return handler_->muxed()->started(); }, 5000));
  EXPECT_TRUE(handler_->OpenMemberMedia("13"));
  ASSERT_TRUE(WaitBodies("add", 1));
  EXPECT_EQ(13u, gw.Bodies("add")[0]["feeds"][0].asUInt64());
  // A "listener" join would mean that a member got a handle of its own instead of a place in the
  // muxed listener.
  for (const Json::Value& body : gw.Bodies("join"))
    EXPECT_NE("listener", body["ptype"].asString());
}

TEST_F(VideoRoomFake, MemberMediaGoesThroughTheMuxedListener) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}, {12, "bob"}})));
  Open(&gw);
  ASSERT_TRUE(PumpUntil([&] { return handler_->muxed() && handler_->muxed()->started(); }, 5000));

  // Open: "add" with "feeds", confirmed by muxed-attached, reported with the reply code.
  EXPECT_TRUE(handler_->OpenMemberMedia("11"));
  ASSERT_TRUE(WaitBodies("add", 1));
  EXPECT_EQ(11u, gw.Bodies("add")[0]["feeds"][0].asUInt64());
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("open") == 1; }, 5000));
  EXPECT_EQ("open:11:0", observer_.Seen("open")[0]);
  EXPECT_TRUE(handler_->hasMemberMedia("11"));
  // The member's media are already open, so a second open is refused. The count of "add" bodies at
  // the end of the test confirms that no request went out.
  EXPECT_FALSE(handler_->OpenMemberMedia("11"));
  MediaInfo media;
  bool none = true;
  ASSERT_TRUE(handler_->GetMemberMedia("11", media, &none));
  EXPECT_TRUE(media.audio && media.video && media.data);
  EXPECT_FALSE(none);

  // Switch: "configure" with "feed", reported as a switch of that member.
  MediaInfo audio_only = {true, false, false};
  // Member 12 was never opened, yet setting its media sends "configure" and not "add".
  EXPECT_TRUE(handler_->SetMemberMedia("12", audio_only));
  ASSERT_TRUE(WaitBodies("configure", 1));
  Json::Value conf = gw.Bodies("configure")[0];
  EXPECT_EQ(12u, conf["feed"].asUInt64());
  EXPECT_TRUE(conf["audio"].asBool());
  EXPECT_FALSE(conf["video"].asBool());
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("switch") == 1; }, 5000));
  EXPECT_EQ("switch:12:0", observer_.Seen("switch")[0]);
  ASSERT_TRUE(handler_->GetMemberMedia("12", media, &none));
  EXPECT_TRUE(media.audio);
  EXPECT_FALSE(media.video);

  // Stop: "remove" only for a feed the listener has.
  MediaInfo nothing = {false, false, false};
  EXPECT_TRUE(handler_->SetMemberMedia("11", nothing));
  ASSERT_TRUE(WaitBodies("remove", 1));
  EXPECT_EQ(11u, gw.Bodies("remove")[0]["feeds"][0].asUInt64());
  ASSERT_TRUE(PumpUntil([&] { return !handler_->hasMemberMedia("11"); }, 5000));
  // The feed is already gone, so this call and the close below succeed without a request, and the
  // number of "remove" bodies stays at 1.
  EXPECT_TRUE(handler_->SetMemberMedia("11", nothing));
  EXPECT_TRUE(handler_->CloseMemberMedia("11"));
  Pump(200);
  EXPECT_EQ(1u, gw.Bodies("remove").size());

  // Non-members are refused without a request.
  EXPECT_FALSE(handler_->SetMemberMedia("99", audio_only));
  EXPECT_FALSE(handler_->SetMemberMedia(nullptr, audio_only));
  EXPECT_FALSE(handler_->OpenMemberMedia("99"));
  EXPECT_FALSE(handler_->CloseMemberMedia("99"));
  EXPECT_FALSE(handler_->hasMemberMedia(nullptr));
  EXPECT_FALSE(handler_->GetMemberMedia("99", media, &none));
  Pump(100);
  EXPECT_EQ(1u, gw.Bodies("configure").size());
  EXPECT_EQ(1u, gw.Bodies("add").size());
}

// The gateway answers "add", "remove" and "configure" with an error event. The observers still
// hear of every member asked for, with a code that depends on the request: 2 for a failed add, 5
// for a failed remove and 6 for a failed configure.
TEST_F(VideoRoomFake, FailedMuxedRequestsReportEachRequestedMember) {
  Json::Value script = RoomScript(Publishers({{11, "alice"}, {12, "bob"}}));
  Json::Value error;
  error["videoroom"] = "event";
  error["error_code"] = 428;
  error["error"] = "No such feed";
  // Iterates by reference, so the rules are changed inside the script itself. The join rules keep
  // their good replies, since the listener has to start before its requests can fail.
  for (Json::Value& rule : script["plugins"][kPlugin]) {
    std::string request = rule["request"].asString();
    if (request == "add" || request == "remove" || request == "configure") {
      rule["data"] = error;
      rule.removeMember("echo_feeds");
    }
  }
  FakeVideoRoom gw(script);
  Open(&gw);
  ASSERT_TRUE(PumpUntil([&] { return handler_->muxed() && handler_->muxed()->started(); }, 5000));
  zelvo_rtc::MultiReceiveHandler* muxed = handler_->muxed();
  // Feed 77 is not a member: skipped in the reports.
  EXPECT_TRUE(muxed->Add(std::vector<uint64_t>{11, 12, 77}));
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("open") == 2; }, 5000));
  EXPECT_EQ((std::vector<std::string>{"open:11:2", "open:12:2"}), observer_.Seen("open"));
  EXPECT_TRUE(muxed->Remove(std::vector<uint64_t>{12}));
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("close") == 1; }, 5000));
  EXPECT_EQ("close:12:5", observer_.Seen("close")[0]);
  EXPECT_TRUE(muxed->Configure(11, MediaInfo{true, true, false}));
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("switch") == 1; }, 5000));
  EXPECT_EQ("switch:11:6", observer_.Seen("switch")[0]);
  // A failed request leaves no feed behind, so 11 and 12 are not counted as received.
  EXPECT_EQ(0u, muxed->feed_count());
}

TEST_F(VideoRoomFake, PendingFeedsGoOutWithTheMuxedJoinAndHangupRejoins) {
  // The first muxed join is answered without "muxed-created": the listener stays unstarted.
  FakeVideoRoom gw(RoomScript(Publishers({{12, "bob"}}), false));
  Open(&gw);
  zelvo_rtc::MultiReceiveHandler* muxed = handler_->muxed();
  ASSERT_NE(nullptr, muxed);
  Pump(200);
  ASSERT_FALSE(muxed->started());
  // Accepted although the listener is not started: the wish is kept as a pending feed, so
  // feed_count is 1 while no "configure" is sent.
  EXPECT_TRUE(handler_->SetMemberMedia("12", MediaInfo{true, false, false}));
  EXPECT_TRUE(muxed->Remove(std::vector<uint64_t>{99}));  // not pending: nothing to erase
  EXPECT_EQ(1u, muxed->feed_count());
  EXPECT_EQ(0u, gw.Bodies("configure").size());

  // Replaces the rules of the running gateway, so that the next muxed join is answered with
  // "muxed-created".
  gw.Control("/control/script", RoomScript(Publishers({{12, "bob"}})));
  muxed->reconnect();
  ASSERT_TRUE(WaitBodies("add", 1));
  Json::Value add = gw.Bodies("add")[0];
  // Feeds kept from before the start go out as "listeners", one entry each with its own media
  // flags, because the plain "feeds" list of ids could not say that only audio is wanted.
  EXPECT_FALSE(add.isMember("feeds"));
  ASSERT_EQ(1u, add["listeners"].size());
  EXPECT_EQ(12u, add["listeners"][0]["feed"].asUInt64());
  EXPECT_TRUE(add["listeners"][0]["audio"].asBool());
  EXPECT_FALSE(add["listeners"][0]["video"].asBool());
  EXPECT_FALSE(add["listeners"][0]["data"].asBool());
  ASSERT_TRUE(muxed->started());

  // A hangup drops the connection; the check makes a new one before it joins again.
  size_t joins = MuxedJoins();
  Json::Value hangup;
  hangup["janus"] = "hangup";
  hangup["reason"] = "Gateway lost the handle";
  ASSERT_TRUE(PushToMuxed(hangup));
  ASSERT_TRUE(PumpUntil([&] { return !muxed->started(); }, 5000));
  EXPECT_FALSE(muxed->answered());
  EXPECT_FALSE(muxed->connection_active());
  // The pending check (one only, however often reconnect ran) re-joins within its period.
  ASSERT_TRUE(PumpUntil([&] { return muxed->started(); },
                        zelvo_rtc::MultiReceiveHandler::kReconnectMs + 2000));
  EXPECT_EQ(joins + 1, MuxedJoins());
  EXPECT_TRUE(muxed->connection_active());
}

// An extra listener is a handle of its own for one feed, apart from the muxed listener. It needs
// audio or video, as data alone is refused, and the feed must belong to a member.
TEST_F(VideoRoomFake, ExtraListenerJoinsTheFeedWithItsMedia) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}})));
  Open(&gw);
  EXPECT_FALSE(handler_->SubscribeMedia("11", MediaInfo{false, false, true}));
  EXPECT_FALSE(handler_->SubscribeMedia("99", MediaInfo{true, true, true}));
  ASSERT_TRUE(handler_->SubscribeMedia("11", MediaInfo{true, false, false}));
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const Json::Value& body : gw.Bodies("join"))
          if (body["ptype"].asString() == "listener")
            return true;
        return false;
      },
      5000));
  Json::Value join;
  for (const Json::Value& body : gw.Bodies("join"))
    if (body["ptype"].asString() == "listener")
      join = body;
  EXPECT_EQ(11, join["feed"].asInt64());
  EXPECT_EQ(1234u, join["room"].asUInt64());
  EXPECT_TRUE(join["audio"].asBool());
  EXPECT_FALSE(join["video"].asBool());
  EXPECT_FALSE(join["data"].asBool());
  EXPECT_EQ(1u, handler_->subscriber_count());
  // Closing the room closes the extra handle: a late reply to it reports nothing.
  handler_->Close();
  EXPECT_EQ(0u, handler_->subscriber_count());
  Pump(300);
  EXPECT_EQ(0u, observer_.Count("open"));
}

// A "destroyed" event ends the whole room: the members go without a "leave" of their own, the
// muxed listener is released and the handles detach from the client.
TEST_F(VideoRoomFake, DestroyedRoomClosesEverything) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}})));
  // A room number above 2^31 reaches the observer as its low 32 bits.
  const uint64_t room = (1ull << 32) + 1234;
  Open(&gw, room);
  EXPECT_EQ("join:100:1234", observer_.Seen("join")[0]);
  Json::Value destroyed;
  destroyed["videoroom"] = "destroyed";
  destroyed["room"] = 1234;
  ASSERT_TRUE(PushToPublisher(destroyed));
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("roomclose") == 1; }, 5000));
  EXPECT_EQ("roomclose::1234", observer_.Seen("roomclose")[0]);
  EXPECT_EQ(0, handler_->getMembers(nullptr, 0));
  EXPECT_EQ(nullptr, handler_->muxed());
  EXPECT_EQ(0u, observer_.Count("leave"));
  // The detaches are answered by the gateway, so the handles are gone only some time after the
  // room close was reported.
  ASSERT_TRUE(PumpUntil([&] { return client_.attached_count() == 0; }, 5000));
}

// Does not use Open, which waits for a join that never comes here. The refused room is reported as
// closed under the number given to Init.
TEST_F(VideoRoomFake, JoinErrorClosesTheRoom) {
  Json::Value script = RoomScript(Json::Value(Json::arrayValue));
  Json::Value error;
  error["videoroom"] = "event";
  error["error_code"] = 426;
  error["error"] = "No such room";
  script["plugins"][kPlugin][0]["data"] = error;
  FakeVideoRoom gw(script);
  ASSERT_TRUE(gw.ok());
  fake_ = &gw;
  handler_ = new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(&client_);
  handler_->Init("teacher", 5, "");
  handler_->addObserver(&observer_);
  client_.Connect(gw.http_url());
  client_.AttachPlugin(handler_.get());
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("roomclose") == 1; }, 10000));
  EXPECT_EQ((std::vector<std::string>{"roomclose::5"}), observer_.Seen("roomclose,join,enter"));
}

TEST_F(VideoRoomFake, LostSessionClosesBeforeObserversHear) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}})));
  Open(&gw);
  // The observer checks the handler's state at the moment it hears of the loss.
  struct Checker : RecordingObserver {
    JanusPluginVideoRoomHandler* handler = nullptr;
    // Starts at -1, a value no member count has, so that 0 proves the callback ran and found the
    // room empty.
    int members_at_disconnect = -1;
    void OnDisconnect(int reason) override {
      members_at_disconnect = handler->getMembers(nullptr, 0);
      RecordingObserver::OnDisconnect(reason);
    }
  } checker;
  checker.handler = handler_.get();
  handler_->addObserver(&checker);
  Json::Value arg;
  arg["session_id"] = IdValue(client_.session_id());
  gw.Control("/control/destroy", arg);
  ASSERT_TRUE(PumpUntil([&] { return checker.Count("disconnect") == 1; }, 15000));
  EXPECT_EQ(0, checker.members_at_disconnect);
  EXPECT_EQ(1u, observer_.Count("disconnect"));
  EXPECT_EQ(nullptr, handler_->muxed());
  // The checker is a local and is gone before TearDown closes the handler, so the handler must not
  // keep a pointer to it.
  handler_->delObserver(&checker);
}

// After a 458 the session stays in place; its later end by the socket's close or an ICE failure
// still reaches the observers, while the 458s of the close's own detaches do not.
TEST_F(VideoRoomFake, LaterEndOfASessionLostWith458StillReachesObservers) {
  struct Case {
    const char* name;
    bool websocket;
    int reason;
  };
  // Collects the reasons in order, so that one comparison shows both which losses were reported
  // and that none came twice.
  auto reasons = [this] {
    std::vector<int> out;
    for (const RecordingObserver::Event& e : observer_.events) {
      if (e.what == "disconnect")
        out.push_back(e.value);
    }
    return out;
  };
  for (const Case& c : {Case{"socket closed", true, 0}, Case{"ICE failed", false, 4}}) {
    SCOPED_TRACE(c.name);
    FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}})));
    Open(&gw, 1234, c.websocket);
    Json::Value arg;
    arg["session_id"] = IdValue(client_.session_id());
    gw.Control("/control/destroy", arg);
    // The gateway has already dropped the session, so this keepalive is answered with 458, and the
    // test need not wait for the client's own next request.
    client_.StartRequest(client_.MakeRequest(zelvo_rtc::ACTION_KEEPALIVE, nullptr));
    ASSERT_TRUE(PumpUntil([&] { return reasons().size() == 1; }, 15000));
    // The close detaches both handles; each detach is answered with 458 again.
    ASSERT_TRUE(PumpUntil([&] { return client_.handle_request_count() == 0; }, 5000));
    Pump(300);
    // One report only, although the detaches of the close were answered with 458 as well. The
    // session id is still set, which leaves the session open to a later end.
    EXPECT_EQ(std::vector<int>{458}, reasons());
    EXPECT_FALSE(client_.session_id().empty());

    // The first case has the gateway close the socket and expects reason 0. The second has no
    // socket to close, so it hands the client reason 4 directly.
    if (c.websocket)
      gw.Control("/control/close_ws");
    else
      client_.NotifyDisConnect(c.reason);
    ASSERT_TRUE(PumpUntil([&] { return reasons().size() == 2; }, 10000));
    Pump(100);
    EXPECT_EQ((std::vector<int>{458, c.reason}), reasons());
    // Both cases share the fixture's client and observer. Open waits for exactly one join, so an
    // event left over from the first case would end that wait before the second room has joined.
    TearDown();
    observer_.events.clear();
  }
}

// Needs no connection: the signal is raised on the handler directly. A null or repeated observer
// is refused, and removal works once.
TEST_F(VideoRoomFake, ObserversAreKeptOnceAndInOrder) {
  FakeVideoRoom gw(RoomScript(Json::Value(Json::arrayValue)));
  ASSERT_TRUE(gw.ok());
  handler_ = new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(&client_);
  RecordingObserver second;
  EXPECT_FALSE(handler_->addObserver(nullptr));
  EXPECT_TRUE(handler_->addObserver(&observer_));
  EXPECT_FALSE(handler_->addObserver(&observer_));
  EXPECT_TRUE(handler_->addObserver(&second));
  EXPECT_TRUE(handler_->delObserver(&second));
  EXPECT_FALSE(handler_->delObserver(&second));
  handler_->SignalMemberEnter(IdName{"7", "x"});
  // One event although the observer was offered twice, so the refused second add left no extra
  // entry.
  EXPECT_EQ(1u, observer_.Count("enter"));
  EXPECT_EQ(0u, second.Count("enter"));
}

}  // namespace

namespace {

// Publishing with the test camera; the fake gateway answers "configure" with an event whose
// "jsep" is not a usable answer, which still completes the signalling path.
class VideoRoomPublishFake : public VideoRoomFake {
 protected:
  // The camera and audio settings are in place before the base set-up and before the test connects
  // or publishes. The input file holds 48000 * 2 = 96000 zero bytes.
  void SetUp() override {
    setenv(webrtc::videocapturemodule::kTestCamerasEnv, "1", 1);
    janus_test::WriteFile(dir_.File("in.pcm"), std::string(48000 * 2, '\0'));
    setenv("PELORIN_AUDIO_FILE_IN", dir_.File("in.pcm").c_str(), 1);
    setenv("PELORIN_AUDIO_FILE_OUT", dir_.File("out.pcm").c_str(), 1);
    VideoRoomFake::SetUp();
  }
  // Puts a "configure" rule with a jsep and an "unpublish" rule ahead of those of RoomScript,
  // whose own "configure" rule has no jsep. The publisher's join is therefore at index 2 here and
  // not at index 0.
  static Json::Value PublishScript() {
    Json::Value script = RoomScript(Publishers({{11, "alice"}}));
    Json::Value configured;
    configured["videoroom"] = "event";
    configured["configured"] = "ok";
    Json::Value rule = Rule("configure", configured);
    rule["jsep"]["type"] = "answer";
    rule["jsep"]["sdp"] = "v=0\r\n";
    Json::Value unpublished;
    unpublished["videoroom"] = "event";
    unpublished["unpublished"] = "ok";
    Json::Value rules(Json::arrayValue);
    rules.append(rule);
    rules.append(Rule("unpublish", unpublished));
    for (const Json::Value& r : script["plugins"][kPlugin])
      rules.append(r);
    script["plugins"][kPlugin] = rules;
    return script;
  }
  janus_test::TempDir dir_;
};

TEST_F(VideoRoomPublishFake, PublishSendsOneOfferWithTheRecordingName) {
  FakeVideoRoom gw(PublishScript());
  ASSERT_TRUE(gw.ok());
  fake_ = &gw;
  handler_ = new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(&client_);
  // The display name tries to climb out of the gateway's recording folder.
  handler_->Init("../../t", 1234, "r1");
  handler_->addObserver(&observer_);
  MediaInfo media;
  bool none = false;
  // Before publishing, the own record has only data set. The none flag is still true, so it looks
  // at audio and video alone.
  ASSERT_TRUE(handler_->GetMemberMedia(nullptr, media, &none));
  EXPECT_FALSE(media.audio || media.video);
  EXPECT_TRUE(media.data);
  EXPECT_TRUE(none);
  // Without a connection nothing is sent, but the bitrate is kept for the publish.
  EXPECT_FALSE(handler_->Configure(nullptr, 256000, nullptr));
  client_.Connect(gw.http_url());
  client_.AttachPlugin(handler_.get());
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("join") == 1; }, 10000));
  // Publishing neither audio nor video is refused, so it adds no "configure" to the one expected
  // below.
  EXPECT_FALSE(handler_->Publish(false, false));
  ASSERT_TRUE(handler_->Publish(true, true));
  EXPECT_TRUE(handler_->Publish(true, true));  // already publishing: no second offer
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("open") == 1; }, 15000));
  EXPECT_EQ("open:100:0", observer_.Seen("open")[0]);
  std::vector<Json::Value> confs = gw.Bodies("configure");
  ASSERT_EQ(1u, confs.size());
  EXPECT_TRUE(confs[0]["audio"].asBool());
  EXPECT_TRUE(confs[0]["video"].asBool());
  EXPECT_EQ(256000, confs[0]["bitrate"].asInt());
  EXPECT_TRUE(confs[0]["record"].asBool());
  // The slashes are dropped from the display name and the dots stay, so "../../t" becomes "....t"
  // after the recording id r1, and the name can no longer lead to another folder.
  EXPECT_EQ("videoroom-r1-user-....t", confs[0]["filename"].asString());
  ASSERT_TRUE(handler_->GetMemberMedia("100", media, &none));
  EXPECT_TRUE(media.audio && media.video);
  EXPECT_FALSE(none);

  // Configure with a connection: nothing to say sends nothing; a recording name goes as given.
  EXPECT_FALSE(handler_->Configure(nullptr, 0, nullptr));
  EXPECT_TRUE(handler_->Configure(nullptr, 0, "mine"));
  ASSERT_TRUE(WaitBodies("configure", 2));
  // Index 0 is the publish request, so this is the second body. A bitrate of 0 means no change and
  // is left out.
  EXPECT_EQ("mine", gw.Bodies("configure")[1]["filename"].asString());
  EXPECT_FALSE(gw.Bodies("configure")[1].isMember("bitrate"));

  // The own id asks the sending connection for its statistics.
  EXPECT_TRUE(handler_->StartMemberStats("100", 0));

  handler_->UnPublish();
  ASSERT_TRUE(PumpUntil([&] { return observer_.Count("close") == 1; }, 5000));
  EXPECT_EQ("close:100:0", observer_.Seen("close")[0]);
  EXPECT_FALSE(handler_->publish_audio() || handler_->publish_video());
}

// An empty id sets the interval for the whole room. The call returns false because there is no
// connection to sample yet, but the 2000 is kept, and a muxed listener made later gets its
// statistics observer without another call.
TEST_F(VideoRoomFake, RoomWideStatisticsIntervalReachesALaterMuxedListener) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}})));
  ASSERT_TRUE(gw.ok());
  fake_ = &gw;
  handler_ = new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(&client_);
  handler_->Init("teacher", 1234, "");
  handler_->addObserver(&observer_);
  EXPECT_FALSE(handler_->StartMemberStats("", 2000));  // no connection of its own yet
  EXPECT_EQ(2000, handler_->stats_interval());
  client_.Connect(gw.http_url());
  client_.AttachPlugin(handler_.get());
  ASSERT_TRUE(PumpUntil([&] { return handler_->muxed() != nullptr; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return handler_->muxed()->stat_observer() != nullptr; }, 5000));
  EXPECT_EQ(nullptr, handler_->GetMemberStats("99"));
}

}  // namespace

namespace {

// The client may hold the last reference of a joined handler when it goes itself: the handler's
// destructor must not call back into the client being destroyed.
TEST_F(VideoRoomFake, HandlerReleasedByTheDyingClient) {
  FakeVideoRoom gw(RoomScript(Publishers({{11, "alice"}})));
  ASSERT_TRUE(gw.ok());
  fake_ = &gw;
  // A client of its own instead of client_, because it has to be destroyed in the middle of the
  // test.
  std::unique_ptr<zelvo_rtc::JanusClient2> client(new zelvo_rtc::JanusClient2());
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> h =
      new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(client.get());
  h->Init("teacher", 1234, "");
  h->addObserver(&observer_);
  client->Connect(gw.http_url());
  client->AttachPlugin(h.get());
  ASSERT_TRUE(PumpUntil([&] { return h->muxed() && h->muxed()->started(); }, 10000));
  // Drops the test's reference while the handler is still attached, so that destroying the client
  // on the next line can be what releases it.
  h = nullptr;
  client.reset();
  // Runs whatever was still queued for the two destroyed objects, so that a late use of them would
  // show here.
  Pump(100);
  EXPECT_EQ(1u, observer_.Count("join"));
}

// A host builds its room handler on its own thread while the session may already be failing on
// the signalling thread: the handler must not be reached by the client's signals before it is
// whole, so it listens from Init, which the room service runs on the signalling thread.
TEST_F(VideoRoomFake, HandlerBuiltOffTheSignalThreadListensFromInit) {
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> handler;
  std::atomic<bool> made{false};
  std::thread maker([&] {
    handler = new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(&client_);
    made = true;
  });
  // Waits by pumping and not by joining at once, so that this signalling thread keeps serving
  // calls while the other thread builds the handler.
  bool built = PumpUntil([&] { return made.load(); }, 10000);
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the process.
  maker.join();
  ASSERT_TRUE(built);
  RecordingObserver observer;
  handler->addObserver(&observer);
  // Raised before Init, so the handler is not yet listening and its observer hears nothing. The
  // same signal after Init arrives exactly once.
  client_.SignalDisConnect(0);
  EXPECT_EQ(0u, observer.Count("disconnect"));
  handler->Init("teacher", 1234, "");
  client_.SignalDisConnect(0);
  EXPECT_EQ(1u, observer.Count("disconnect"));
  // This handler is a local that TearDown does not know of. It has to be closed and its queued
  // work run before the observer, declared later and so destroyed first, goes away.
  handler->Close();
  Pump(50);
}

}  // namespace
