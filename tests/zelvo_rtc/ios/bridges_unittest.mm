// Room events cross from "ZVSignal" to the main queue with copies made at the moment of the call;
// window adapters hand frames to views with the size first.
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#import "tests/zelvo_rtc/ios/objc_test_util.h"
#import "tests/zelvo_rtc/ios/room_delegate_recorder.h"
#import "zelvo_rtc/ios/RoomObserverAdapter.h"
#import "zelvo_rtc/ios/RoomService.h"

namespace {

zelvo_rtc::IdName Member(const char* id, const char* name) {
  zelvo_rtc::IdName m = zelvo_rtc::IdName();
  m.set_id(id);
  m.set_name(name);
  return m;
}

// Runs `fn` on a thread of its own, as "ZVSignal" would call.
void OnOtherThread(const std::function<void()>& fn) {
  std::thread t([&fn] {
    @autoreleasepool {
      fn();
    }
  });
  t.join();
}

class BridgesTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
  void TearDown() override {
    objc_test::Drain(20);
    [pool_ release];
  }
  NSAutoreleasePool* pool_;
};

TEST_F(BridgesTest, RoomObserverSendsEverySelectorOnTheMainQueueInOrder) {
  RoomService* owner = [[RoomService alloc] init];
  RoomDelegateRecorder* first = [[[RoomDelegateRecorder alloc] init] autorelease];
  owner.room_delegate = first;
  RoomObserver* observer = new RoomObserver(owner);
  EXPECT_EQ(2u, [owner retainCount]);
  zelvo_rtc::MemberStats stats = zelvo_rtc::MemberStats();
  stats.audio_input_level = 7;
  stats.audio_output_level = 9;
  stats.send_bitrate = 12.5;
  stats.recv_bitrate = 300.25;
  OnOtherThread([&] {
    observer->OnJoinRoom(1234, Member("11", "me"));
    observer->OnMemberEnter(Member("22", "bob"));
    observer->OnMemberOpen(Member("22", "bob"), 0);
    observer->OnMemberSwitch(Member("22", "bob"), 6);
    observer->OnGotStats(Member("22", "bob"), stats);
    observer->OnMemberClose(Member("22", "bob"), 5);
    observer->OnMemberLeave(Member("22", "bob"));
    observer->OnConnect();  // sends nothing
    observer->OnRoomClose(1234);
    observer->OnDisconnect(4);
  });
  stats.send_bitrate = 0;  // the statistics object was made at the call
  // A delegate set after posting is the one that receives.
  RoomDelegateRecorder* second = [[[RoomDelegateRecorder alloc] init] autorelease];
  owner.room_delegate = second;
  delete observer;  // queued blocks hold the owner themselves
  ASSERT_TRUE(objc_test::DrainUntil(^{
    return [second events].size() == 9u;
  }, 3000));
  EXPECT_EQ((std::vector<std::string>{"login:1234:11:me", "enter:22:bob", "open:22:bob:0",
                                      "switch:22:bob:6", "stats:22:bob:7/9/12.5/300.25",
                                      "close:22:bob:5", "leave:22:bob", "roomclose:1234",
                                      "disconnected:4"}),
            [second events]);
  EXPECT_TRUE([second allOnMainThread]);
  EXPECT_TRUE([first events].empty());
  EXPECT_EQ(1u, [owner retainCount]);
  [owner release];
}

TEST_F(BridgesTest, RoomObserverWithoutDelegateDropsEvents) {
  RoomService* owner = [[RoomService alloc] init];
  RoomObserver* observer = new RoomObserver(owner);
  OnOtherThread([&] { observer->OnMemberEnter(Member("1", "x")); });
  delete observer;
  objc_test::Drain(50);
  EXPECT_EQ(1u, [owner retainCount]);
  [owner release];
}

// A host's observer: records calls and whether they came on the main thread.
class HostObserver : public zelvo_rtc::IRoomObserver {
 public:
  explicit HostObserver(bool* deleted) : deleted_(deleted) {}
  ~HostObserver() override { *deleted_ = true; }
  void OnMemberEnter(const zelvo_rtc::IdName& m) override { Add("enter:" + Text(m)); }
  void OnMemberLeave(const zelvo_rtc::IdName& m) override { Add("leave:" + Text(m)); }
  void OnMemberOpen(const zelvo_rtc::IdName& m, int r) override {
    Add("open:" + Text(m) + ":" + std::to_string(r));
  }
  void OnMemberClose(const zelvo_rtc::IdName& m, int r) override {
    Add("close:" + Text(m) + ":" + std::to_string(r));
  }
  void OnMemberSwitch(const zelvo_rtc::IdName& m, int r) override {
    Add("switch:" + Text(m) + ":" + std::to_string(r));
  }
  void OnRoomClose(int room) override { Add("roomclose:" + std::to_string(room)); }
  void OnJoinRoom(int room, const zelvo_rtc::IdName& me) override {
    Add("join:" + std::to_string(room) + ":" + Text(me));
  }
  void OnGotStats(const zelvo_rtc::IdName& m, const zelvo_rtc::MemberStats& s) override {
    Add("stats:" + Text(m) + ":" + std::to_string(s.recv_bytes));
  }
  void OnDisconnect(int reason) override { Add("disconnect:" + std::to_string(reason)); }
  void OnConnect() override { Add("connect"); }

  std::vector<std::string> calls;
  bool all_on_main = true;

 private:
  static std::string Text(const zelvo_rtc::IdName& m) {
    return std::string(m.id) + "/" + m.name;
  }
  void Add(const std::string& call) {
    all_on_main = all_on_main && objc_test::IsMainThread();
    calls.push_back(call);
  }
  bool* deleted_;
};

TEST_F(BridgesTest, RoomObserverAdapterReplaysEveryCallOnTheMainQueueWithCopies) {
  bool deleted = false;
  HostObserver* host = new HostObserver(&deleted);
  RoomObserverAdapter* adapter = new RoomObserverAdapter(host);
  OnOtherThread([&] {
    zelvo_rtc::IdName member = Member("5", "ann");
    zelvo_rtc::MemberStats stats = zelvo_rtc::MemberStats();
    stats.recv_bytes = 4096;
    adapter->OnConnect();
    adapter->OnJoinRoom(77, Member("1", "me"));
    adapter->OnMemberEnter(member);
    adapter->OnGotStats(member, stats);
    // The caller's records change right after the calls.
    member.set_name("changed");
    stats.recv_bytes = 1;
    adapter->OnMemberOpen(member, 3);
    adapter->OnMemberSwitch(member, 6);
    adapter->OnMemberClose(member, 0);
    adapter->OnMemberLeave(member);
    adapter->OnRoomClose(77);
    adapter->OnDisconnect(-1);
  });
  delete adapter;
  EXPECT_FALSE(deleted) << "calls still queued share the wrapped observer";
  EXPECT_TRUE(host->calls.empty());
  bool* gone = &deleted;
  ASSERT_TRUE(objc_test::DrainUntil(^{
    return *gone;
  }, 3000));
  // Once every queued call ran the wrapped observer is deleted. What the calls carried is seen
  // with an adapter that stays alive.
  bool kept_deleted = false;
  HostObserver* kept = new HostObserver(&kept_deleted);
  RoomObserverAdapter* second = new RoomObserverAdapter(kept);
  OnOtherThread([&] {
    zelvo_rtc::IdName member = Member("5", "ann");
    zelvo_rtc::MemberStats stats = zelvo_rtc::MemberStats();
    stats.recv_bytes = 4096;
    second->OnConnect();
    second->OnMemberEnter(member);
    second->OnGotStats(member, stats);
    member.set_name("changed");
    stats.recv_bytes = 1;
    second->OnMemberLeave(member);
  });
  ASSERT_TRUE(objc_test::DrainUntil(^{
    return kept->calls.size() == 4u;
  }, 3000));
  EXPECT_EQ((std::vector<std::string>{"connect", "enter:5/ann", "stats:5/ann:4096",
                                      "leave:5/changed"}),
            kept->calls);
  EXPECT_TRUE(kept->all_on_main);
  delete second;
  EXPECT_TRUE(kept_deleted);
}

TEST_F(BridgesTest, WindowAdapterSendsSizeFirstThenFramesAndNilForClears) {
  RecordingRenderer* view = [[[RecordingRenderer alloc] init] autorelease];
  VideoWndAdapter* window = new VideoWndAdapter(view);
  EXPECT_EQ(2u, [view retainCount]);
  std::unique_ptr<cricket::VideoFrame> frame(objc_test::MakeFrame(8, 4, 0));
  std::unique_ptr<cricket::VideoFrame> turned(
      objc_test::MakeFrame(8, 4, 0, webrtc::kVideoRotation_270));
  cricket::WebRtcVideoFrame empty(nullptr, 0, webrtc::kVideoRotation_90);
  OnOtherThread([&] {
    window->RenderFrame(frame.get());
    window->RenderFrame(frame.get());
    window->RenderFrame(&empty);  // no rotated copy: dropped
    window->RenderFrame(turned.get());
    window->RenderFrame(nullptr);
    window->Clear();
  });
  EXPECT_EQ((std::vector<std::string>{"size 8x4", "frame 8x4", "frame 8x4", "size 4x8",
                                      "frame 4x8", "frame nil", "frame nil"}),
            [view events]);
  zelvo_rtc::WndRect rect = {1, 2, 3, 4};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(window->GetRect(rect));
  EXPECT_FALSE(window->SetRect(rect));
  EXPECT_FALSE(window->SetVisible(true));
  EXPECT_FALSE(window->GetVisible());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("unsupported function GetRect")) << log;
  EXPECT_NE(std::string::npos, log.find("unsupported function SetVisible")) << log;
  EXPECT_EQ(3, rect.width);
  delete window;
  EXPECT_EQ(1u, [view retainCount]);
}

TEST_F(BridgesTest, IdNameReadsFixedFieldsBoundedAndCutAtCharacters) {
  struct Case {
    const char* label;
    std::vector<unsigned char> field;  // up to 64 bytes; the rest zero
    std::string expected;
  };
  std::vector<unsigned char> full(64, 'a');  // no terminator at all
  std::vector<unsigned char> cut(62, 'b');
  cut.push_back(0xc3);  // the first byte of a two-byte character, its second byte lost
  std::vector<unsigned char> cut_last(63, 'c');
  cut_last.push_back(0xe2);  // a three-byte character cut by the field's end
  const std::vector<unsigned char> accented = {'J', 0xc3, 0xa9, 'r', 0xc3, 0xb4, 'm', 'e'};
  const std::vector<unsigned char> invalid = {'o', 'k', 0xff, 'x'};
  const Case cases[] = {
      {"unterminated", full, std::string(64, 'a')},
      {"cut character", cut, std::string(62, 'b')},
      {"cut at the end", cut_last, std::string(63, 'c')},
      {"accented", accented, "J\xc3\xa9r\xc3\xb4me"},
      {"invalid byte", invalid, "ok"},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) {
    zelvo_rtc::IdName record;
    memset(&record, 0, sizeof(record));
    if (!c.field.empty()) {
      memcpy(record.id, c.field.data(), c.field.size());
      memcpy(record.name, c.field.data(), c.field.size());
    }
    IdName* member = [[[IdName alloc] initWithHandle:record] autorelease];
    ASSERT_NE(nil, member.id) << c.label;
    ASSERT_NE(nil, member.name) << c.label;
    EXPECT_EQ(c.expected, std::string([member.id UTF8String])) << c.label;
    EXPECT_EQ(c.expected, std::string([member.name UTF8String])) << c.label;
  }
  IdName* plain = [[[IdName alloc] init] autorelease];
  EXPECT_EQ(0u, [plain.id length]);
  MemStats* zero = [[[MemStats alloc] initWithMembStat:nullptr] autorelease];
  EXPECT_EQ(0, zero.volIn);
}

}  // namespace
