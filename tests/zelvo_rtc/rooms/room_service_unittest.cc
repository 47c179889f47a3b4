#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/rooms/room_test_util.h"
#include "webrtc/base/asyncinvoker.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"
#include "zelvo_rtc/janus_room_api.h"

namespace {

using janus_test::Pump;
using janus_test::PumpUntil;
using rooms_test::FakeVideoRoom;
using zelvo_rtc::IdName;
using zelvo_rtc::RoomService;

// Events arrive on "ZVSignal" while the test waits on its own thread.
class LockedObserver : public zelvo_rtc::IRoomObserver {
 public:
  explicit LockedObserver(int* deletions) : deletions_(deletions) {}
  ~LockedObserver() override { ++*deletions_; }
  void OnMemberEnter(const IdName& m) override { Add("enter:" + std::string(m.id)); }
  void OnMemberLeave(const IdName& m) override { Add("leave:" + std::string(m.id)); }
  void OnMemberOpen(const IdName& m, int r) override {
    Add("open:" + std::string(m.id) + ":" + std::to_string(r));
  }
  void OnMemberClose(const IdName&, int) override {}
  void OnMemberSwitch(const IdName&, int) override {}
  void OnRoomClose(int room) override { Add("roomclose:" + std::to_string(room)); }
  void OnJoinRoom(int room, const IdName& me) override {
    Add("join:" + std::to_string(room) + ":" + me.name);
  }
  void OnGotStats(const IdName&, const zelvo_rtc::MemberStats&) override {}
  void OnDisconnect(int reason) override { Add("disconnect:" + std::to_string(reason)); }

  bool Has(const std::string& e) {
    rtc::CritScope scope(&lock_);
    for (const std::string& s : seen_)
      if (s == e)
        return true;
    return false;
  }

 private:
  void Add(const std::string& e) {
    rtc::CritScope scope(&lock_);
    seen_.push_back(e);
  }
  rtc::CriticalSection lock_;
  std::vector<std::string> seen_;
  int* deletions_;
};

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done())
      return true;
    rtc::Thread::SleepMs(20);
  }
  return done();
}

Json::Value JoinScript() {
  Json::Value joined;
  joined["videoroom"] = "joined";
  joined["id"] = 100;
  Json::Value p;
  p["id"] = 11;
  p["display"] = "alice";
  joined["publishers"].append(p);
  Json::Value rule;
  rule["request"] = "join";
  rule["match"]["ptype"] = "publisher";
  rule["data"] = joined;
  Json::Value script;
  script["plugins"]["janus.plugin.videoroom"].append(rule);
  return script;
}

// Each case runs in its own process (PER_CASE): the client and engine are process-wide.
class RoomServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::ThreadManager::Instance()->WrapCurrentThread();
    // "ZVSignal" is a thread of its own here, as in the host.
    zelvo_rtc::JanusDevice::Instance()->Init(0);
  }
};

TEST_F(RoomServiceTest, ConnectFormsTheGatewayUrl) {
  EXPECT_FALSE(RoomService::Connect(nullptr));
  EXPECT_FALSE(RoomService::Connect(""));
  // Only the transports' schemes, with a host: anything else fails at once.
  for (const char* url : {"garbage", "ftp://127.0.0.1:1/janus", "http://", "ws:///janus",
                          "file:///tmp/janus", "127.0.0.1:8088/janus", "httpx://h/janus",
                          "http://h/janus\r\nX-Injected: 1", "http://h /janus"})
    EXPECT_FALSE(RoomService::Connect(url)) << url;
  EXPECT_EQ(0u, RoomService::getClient()->pending_request_count());
  std::string long_host(300, 'h');
  EXPECT_FALSE(RoomService::Connect(long_host.c_str(), 8088, true));
  EXPECT_FALSE(RoomService::Connect("", 8088, false));
  EXPECT_FALSE(RoomService::isConnected());

  FakeVideoRoom gw(JoinScript());
  ASSERT_TRUE(gw.ok());
  int port = atoi(gw.http_url().substr(gw.http_url().rfind(':') + 1).c_str());
  EXPECT_TRUE(RoomService::Connect("127.0.0.1", port, false));
  ASSERT_TRUE(WaitFor([] { return RoomService::isConnected(); }, 10000));
  EXPECT_EQ("127.0.0.1", RoomService::getClient()->host());
  EXPECT_TRUE(RoomService::Disconnect());
  ASSERT_TRUE(WaitFor([] { return !RoomService::isConnected(); }, 5000));
}

TEST_F(RoomServiceTest, ConfigStoreKeepsLastValueAndTellsTheCallback) {
  static std::vector<std::string> calls;
  RoomService::SetConfgObserver([](const char* k, const char* v) {
    calls.push_back(std::string(k) + "=" + v);
  });
  EXPECT_FALSE(RoomService::SetConfigArgs(nullptr, "v"));
  EXPECT_FALSE(RoomService::SetConfigArgs("", "v"));
  EXPECT_TRUE(RoomService::SetConfigArgs("k", "1"));
  EXPECT_TRUE(RoomService::SetConfigArgs("k", "2"));
  EXPECT_TRUE(RoomService::SetConfigArgs("empty", nullptr));
  EXPECT_STREQ("2", RoomService::GetConfigArgs("k"));
  EXPECT_STREQ("", RoomService::GetConfigArgs("empty"));
  EXPECT_EQ(nullptr, RoomService::GetConfigArgs("missing"));
  EXPECT_EQ(nullptr, RoomService::GetConfigArgs(nullptr));
  EXPECT_EQ((std::vector<std::string>{"k=1", "k=2", "empty="}), calls);
  EXPECT_EQ(2, RoomService::ClearConfigArgs());
  EXPECT_EQ(0, RoomService::ClearConfigArgs());
  RoomService::SetConfgObserver(nullptr);
  EXPECT_TRUE(RoomService::SetConfigArgs("k", "3"));
  EXPECT_EQ(3u, calls.size());
}

TEST_F(RoomServiceTest, LessonThroughTheRoomObjectThenDestroy) {
  FakeVideoRoom gw(JoinScript());
  ASSERT_TRUE(gw.ok());
  ASSERT_TRUE(RoomService::Connect(gw.http_url().c_str()));
  int deletions = 0;
  {
    RoomService room("teacher", 1234, true, nullptr);
    EXPECT_EQ(&room, RoomService::Instance());
    LockedObserver* first = new LockedObserver(&deletions);
    LockedObserver* second = new LockedObserver(&deletions);
    room.SetRoomObserver(first);
    room.SetRoomObserver(second);  // the first stays in the handler's list, not deleted here
    ASSERT_TRUE(WaitFor([&] { return second->Has("join:1234:teacher"); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return second->Has("enter:11"); }, 5000));
    EXPECT_TRUE(first->Has("enter:11"));

    IdName me;
    ASSERT_TRUE(room.getMyInfo(me));
    EXPECT_STREQ("100", me.id);
    EXPECT_EQ(1, room.getMembers(nullptr, 0));
    IdName alice;
    ASSERT_TRUE(room.getMember("11", alice));
    EXPECT_STREQ("alice", alice.name);
    // The own record before publishing: nothing published.
    zelvo_rtc::MediaInfo media;
    ASSERT_TRUE(room.GetMemberMedia(nullptr, media));
    EXPECT_FALSE(media.audio || media.video);
    EXPECT_TRUE(media.data);
    // Statistics of the own connection exist once sampled; the caller gets a stable copy.
    EXPECT_EQ(nullptr, room.GetMemberStats("99"));
    EXPECT_FALSE(room.StartMemberStats("99", 1000));
    EXPECT_TRUE(room.Publish(false, false));  // queued: refused on "ZVSignal", later

    std::unique_ptr<RoomService> view(RoomService::ObtainInstance());
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(1, view->getMembers(nullptr, 0));
    view.reset();  // a view never closes the room
    EXPECT_EQ(1, room.getMembers(nullptr, 0));

    room.Close();
    EXPECT_EQ(0, room.getMembers(nullptr, 0));
    EXPECT_TRUE(room.is_mute());
    EXPECT_EQ(0, room.GetVideoDevice());
    EXPECT_FALSE(room.Publish(true, true));
    room.Close();  // "skip Close without room"
    EXPECT_EQ(0, deletions);
    delete first;
  }
  EXPECT_EQ(2, deletions);
  EXPECT_EQ(nullptr, RoomService::Instance());
  EXPECT_EQ(nullptr, RoomService::ObtainInstance());

  // Destroy sends the session's "destroy" and waits for its reply.
  RoomService::Destroy(10);
  bool destroyed = false;
  for (const Json::Value& entry : gw.Control("/control/log"))
    destroyed |= entry["request"]["janus"].asString() == "destroy";
  EXPECT_TRUE(destroyed);
}

// A host that first made the engine's factory on a thread of its own and then gave the engine
// a signalling thread of its own still joins: the factory follows the new thread.
TEST_F(RoomServiceTest, JoinAfterTheSignalThreadWasReplaced) {
  zelvo_rtc::JanusDevice* engine = zelvo_rtc::JanusDevice::Instance();
  engine->Init(1);
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> first = engine->pc_factory();
  ASSERT_NE(nullptr, first);
  engine->Init(0);
  EXPECT_NE(first, engine->pc_factory());
  first = nullptr;

  FakeVideoRoom gw(JoinScript());
  ASSERT_TRUE(gw.ok());
  ASSERT_TRUE(RoomService::Connect(gw.http_url().c_str()));
  int deletions = 0;
  {
    RoomService room("teacher", 1234, true, nullptr);
    LockedObserver* observer = new LockedObserver(&deletions);
    room.SetRoomObserver(observer);
    // This thread, the old signalling thread, does not pump while it waits.
    EXPECT_TRUE(WaitFor([&] { return observer->Has("join:1234:teacher"); }, 10000));
    room.Close();
  }
  RoomService::Destroy(10);
}

// The session is destroyed only after the room's handles have detached.
TEST_F(RoomServiceTest, DestroyDetachesTheClosedRoomBeforeTheSession) {
  FakeVideoRoom gw(JoinScript());
  ASSERT_TRUE(gw.ok());
  ASSERT_TRUE(RoomService::Connect(gw.http_url().c_str()));
  int deletions = 0;
  {
    RoomService room("teacher", 1234, true, nullptr);
    LockedObserver* observer = new LockedObserver(&deletions);
    room.SetRoomObserver(observer);
    ASSERT_TRUE(WaitFor([&] { return observer->Has("join:1234:teacher"); }, 10000));
    room.Close();
  }
  RoomService::Destroy(10);
  std::vector<std::string> order;
  for (const Json::Value& entry : gw.Control("/control/log")) {
    std::string word = entry["request"]["janus"].asString();
    if (word == "detach" || word == "destroy")
      order.push_back(word);
  }
  // The room's handle and its shared listener, then the session.
  EXPECT_EQ((std::vector<std::string>{"detach", "detach", "destroy"}), order);
}

// Without a session the closes still queued on "ZVSignal" have run when Destroy returns, so that
// nothing of the room works there while the process ends.
TEST_F(RoomServiceTest, DestroyWithoutSessionWaitsForQueuedCloses) {
  zelvo_rtc::JanusClient2* client = RoomService::getClient();
  rtc::Thread* signal = zelvo_rtc::JanusDevice::Instance()->signal_thread();
  ASSERT_NE(nullptr, signal);
  {
    RoomService room("teacher", 1234, true, nullptr);  // waits for a session to attach
    EXPECT_EQ(1u, signal->Invoke<size_t>([client] { return client->pending_handler_count(); }));
    // Keeps "ZVSignal" busy, so that the close is still queued when Destroy starts.
    rtc::AsyncInvoker busy;
    busy.AsyncInvoke<void>(signal, [] { rtc::Thread::SleepMs(500); });
    rtc::Thread::SleepMs(50);
    room.Close();
    RoomService::Destroy(10);
  }
  EXPECT_EQ(0u, client->pending_handler_count());
}

}  // namespace
