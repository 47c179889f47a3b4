/*
 * Runs the video room handler against a real Janus server: rooms are created, listed, joined and
 * destroyed, and an extra listener is refused. Answers arrive later as signals or observer events
 * and are stored in vectors, so a test sends a request, pumps until a count has grown and then
 * reads the new entry. The administration handler and the joined members share one client, and the
 * administration handler has to be attached before the first room request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/rooms/room_test_util.h"
#include "webrtc/base/refcount.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

namespace {

using janus_test::Pump;
using janus_test::PumpUntil;
using rooms_test::RecordingObserver;
using rooms_test::VideoRoomJanus;
using zelvo_rtc::IdName;
using zelvo_rtc::JanusPluginVideoRoomHandler;
using zelvo_rtc::RoomInfo;

using rooms_test::AdminHandler;

// Records the administration signals.
class AdminEvents : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The single_threaded policy takes no locks, so the signals have to fire on the test's own
  // thread. sigslot drops a connection when either end is destroyed, which lets TearDown release
  // the handler before this object.
  explicit AdminEvents(JanusPluginVideoRoomHandler* h) {
    h->SignalRoomList.connect(this, &AdminEvents::OnList);
    h->SignalRoomMembers.connect(this, &AdminEvents::OnMembers);
    h->SignalRoomCreated.connect(this, &AdminEvents::OnCreated);
    h->SignalRoomDestroyed.connect(this, &AdminEvents::OnDestroyed);
  }
  void OnList(const std::vector<RoomInfo>& list) { lists.push_back(list); }
  void OnMembers(uint64_t room, const std::vector<IdName>& list) {
    members_room = room;
    members.push_back(list);
  }
  // Refusals are stored too, with a code other than 0, so the size counts answers and not rooms.
  void OnCreated(RoomInfo room, int code) { created.push_back({room, code}); }
  void OnDestroyed(uint64_t room, int code) { destroyed.push_back({room, code}); }

  std::vector<std::vector<RoomInfo>> lists;
  uint64_t members_room = 0;
  std::vector<std::vector<IdName>> members;
  std::vector<std::pair<RoomInfo, int>> created;
  std::vector<std::pair<uint64_t, int>> destroyed;
};

RoomInfo MakeRoom(uint64_t number, const char* description, const char* secret, bool is_private) {
  RoomInfo room = RoomInfo();
  room.room = number;
  room.set_name(description);
  room.bitrate = 128000;
  room.max_publishers = 6;
  room.is_private = is_private;
  zelvo_rtc::CopyTextField(room.secret, sizeof(room.secret), secret);
  return room;
}

class VideoRoomJanusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!janus_test::JanusAvailable())
      GTEST_SKIP() << "janus not installed";
    janus_test::UseCurrentThreadAsSignalThread();
    ASSERT_TRUE(janus_.ok());
    client_.Connect(janus_.http_url());
    admin_ = new rtc::RefCountedObject<AdminHandler>(&client_);
    client_.AttachPlugin(admin_.get());
    // Here 0 means attached, and the room requests in the tests rely on this wait.
    ASSERT_TRUE(PumpUntil([&] { return admin_->attached == 0; }, 10000));
    events_.reset(new AdminEvents(admin_.get()));
  }
  void TearDown() override {
    // Members close first, then the administration handler. The pump gives the closing messages
    // time to run while the references are still held, and the client is cleared last because each
    // handler was built with a pointer to it.
    for (auto& h : handlers_)
      h->Close();
    // gtest runs TearDown even after a skip or a failed assertion in SetUp, so this may still be
    // null.
    if (admin_)
      admin_->Close();
    Pump(100);
    handlers_.clear();
    admin_ = nullptr;
    client_.Clear();
  }

  bool Create(const RoomInfo& room) {
    // The count is taken before the request so that earlier answers don't end the wait. True means
    // that an answer came, even a refusal; callers read the code in the last entry.
    size_t n = events_->created.size();
    return admin_->CreateRoom(room) &&
           PumpUntil([&] { return events_->created.size() == n + 1; }, 5000);
  }

  // Only starts the join; callers wait for the "join" event. The observer is added before
  // attaching so that no early event is missed, and the returned pointer stays valid because
  // handlers_ holds a reference until TearDown.
  JanusPluginVideoRoomHandler* JoinAs(const char* display, uint64_t room, RecordingObserver* obs) {
    rtc::scoped_refptr<JanusPluginVideoRoomHandler> h =
        new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(&client_);
    h->Init(display, room, "");
    h->addObserver(obs);
    client_.AttachPlugin(h.get());
    handlers_.push_back(h);
    return h.get();
  }

  VideoRoomJanus janus_;
  zelvo_rtc::JanusClient2 client_;
  rtc::scoped_refptr<AdminHandler> admin_;
  std::unique_ptr<AdminEvents> events_;
  std::vector<rtc::scoped_refptr<JanusPluginVideoRoomHandler>> handlers_;
  RecordingObserver observer_;  // outlives late events delivered in TearDown
};

TEST_F(VideoRoomJanusTest, CreateListParticipantsAndDestroy) {
  ASSERT_TRUE(Create(MakeRoom(4321, "maths", "s3cret", true)));
  EXPECT_EQ(0, events_->created[0].second);
  EXPECT_EQ(4321u, events_->created[0].first.room);
  EXPECT_STREQ("maths", events_->created[0].first.description);
  EXPECT_EQ(4321u, admin_->created_room());
  ASSERT_TRUE(Create(MakeRoom(4322, "art", "s3cret2", false)));

  // Creating an existing room fails and leaves the last created room as it was.
  ASSERT_TRUE(Create(MakeRoom(4321, "again", "x", false)));
  // The refusal still carries the requested room, description "again" included, and not the
  // existing "maths" room.
  EXPECT_NE(0, events_->created[2].second);
  EXPECT_STREQ("again", events_->created[2].first.description);
  EXPECT_EQ(4322u, admin_->created_room());

  // The list holds the public room with its settings; the private one is hidden.
  ASSERT_TRUE(admin_->LoadRoomList());
  ASSERT_TRUE(PumpUntil([&] { return events_->lists.size() == 1; }, 5000));
  const std::vector<RoomInfo>& list = events_->lists[0];
  bool art = false;
  // The list is searched instead of compared by size or position, so other rooms on the server
  // don't disturb the test.
  for (const RoomInfo& r : list) {
    EXPECT_NE(4321u, r.room);
    if (r.room == 4322) {
      art = true;
      EXPECT_STREQ("art", r.description);
      EXPECT_EQ(128000, r.bitrate);
    }
  }
  EXPECT_TRUE(art);
  RoomInfo out;
  EXPECT_TRUE(admin_->GetRoomInfo(0, out));
  // Valid indexes run from 0 to size - 1, so the size itself and -1 are both refused.
  EXPECT_FALSE(admin_->GetRoomInfo(static_cast<int>(list.size()), out));
  EXPECT_FALSE(admin_->GetRoomInfo(-1, out));
  EXPECT_TRUE(admin_->ExistRoom(4322));

  // A publisher in the art room is listed as a participant.
  RecordingObserver& teacher = observer_;
  JanusPluginVideoRoomHandler* h = JoinAs("teacher", 4322, &teacher);
  ASSERT_TRUE(PumpUntil([&] { return teacher.Count("join") == 1; }, 10000));
  EXPECT_EQ("join", teacher.events[0].what);
  // For "join" and "roomclose" the value is the room number; for "open" it is a result code.
  EXPECT_EQ(4322, teacher.events[0].value);
  EXPECT_EQ("teacher", teacher.events[0].name);
  IdName me;
  ASSERT_TRUE(h->getMyInfo(me));
  ASSERT_TRUE(admin_->LoadRoomMembers(4322));
  ASSERT_TRUE(PumpUntil([&] { return events_->members.size() == 1; }, 5000));
  EXPECT_EQ(4322u, events_->members_room);
  ASSERT_EQ(1u, events_->members[0].size());
  EXPECT_STREQ(me.id, events_->members[0][0].id);
  EXPECT_STREQ("teacher", events_->members[0][0].name);

  // The wrong secret is refused; the right one destroys the room, which closes the member.
  ASSERT_TRUE(admin_->DestroyRoom(4322, "wrong"));
  // DestroyRoom returns true for the wrong secret as well, since the server's verdict only comes
  // with the signal.
  ASSERT_TRUE(PumpUntil([&] { return events_->destroyed.size() == 1; }, 5000));
  EXPECT_EQ(4322u, events_->destroyed[0].first);
  EXPECT_NE(0, events_->destroyed[0].second);
  EXPECT_EQ(0u, teacher.Count("roomclose"));
  ASSERT_TRUE(admin_->DestroyRoom(4322, "s3cret2"));
  ASSERT_TRUE(PumpUntil([&] { return events_->destroyed.size() == 2; }, 5000));
  EXPECT_EQ(0, events_->destroyed[1].second);
  // 4322 was the last created room, so destroying it resets the number to 0.
  EXPECT_EQ(0u, admin_->created_room());
  // The member hears of the closing through its own handler, so this needs a wait separate from
  // the one for the destroy answer.
  ASSERT_TRUE(PumpUntil([&] { return teacher.Count("roomclose") == 1; }, 5000));
  EXPECT_EQ(4322, teacher.events.back().value);
}

TEST_F(VideoRoomJanusTest, ListenerJoinRefusedByStockPlugin) {
  ASSERT_TRUE(Create(MakeRoom(5001, "lab", "k", false)));
  RecordingObserver& obs = observer_;
  JanusPluginVideoRoomHandler* h = JoinAs("student", 5001, &obs);
  ASSERT_TRUE(PumpUntil([&] { return obs.Count("join") == 1; }, 10000));
  // This request fails at once and leaves no subscriber behind, as the count of 1 further down
  // confirms.
  EXPECT_FALSE(h->SubscribeMedia("", zelvo_rtc::MediaInfo{false, false, true}));
  // An extra listener on the own feed: the stock plugin refuses "ptype":"listener".
  ASSERT_TRUE(h->SubscribeMedia("", zelvo_rtc::MediaInfo{true, true, false}));
  // The call above succeeded, so the refusal shows up only in this event's value.
  ASSERT_TRUE(PumpUntil([&] { return obs.Count("open") == 1; }, 10000));
  EXPECT_EQ(zelvo_rtc::MEMBER_JOIN_FAILED, obs.events.back().value);
  EXPECT_EQ("student", obs.events.back().name);
  // The event's id names the listener's own handle, not the member, and is the key that
  // UnSubscribeMedia takes.
  std::string handle = obs.events.back().id;
  EXPECT_FALSE(handle.empty());
  IdName me;
  h->getMyInfo(me);
  EXPECT_NE(handle, me.id);
  EXPECT_FALSE(h->UnSubscribeMedia("no-such-handle"));
  // A refused listener still counts until it is removed by its handle, and the unknown handle
  // changed nothing: 1 here, 0 after the matching call.
  EXPECT_EQ(1u, h->subscriber_count());
  EXPECT_TRUE(h->UnSubscribeMedia(handle.c_str()));
  EXPECT_EQ(0u, h->subscriber_count());
}

}  // namespace
