// A lesson through the Objective-C facade, with real media: the Debian gateway with the gateway
// front before it, inside the binary's own network namespace. A student publishes the test
// camera and a tone; the teacher asks for the student's media and shows the picture in a view,
// which is then drawn headless into a bitmap.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/media/media_probe.h"
#include "tests/fixtures/video/temp_config_home.h"
#import "tests/zelvo_rtc/ios/facade_test_util.h"
#import "tests/zelvo_rtc/ios/objc_test_util.h"
#import "tests/zelvo_rtc/ios/room_delegate_recorder.h"
#include "tests/webrtc/api/netns.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/rooms/room_test_util.h"
#include "webrtc/base/thread.h"
#import "zelvo_rtc/ios/RoomService.h"

namespace {

using objc_test::DrainUntil;
using objc_test::IsBlack;
using objc_test::IsWhite;
using objc_test::PixelAt;

const int kRoom = 4242;

janus_test::RealJanusOptions LessonJanus() {
  janus_test::RealJanusOptions options;
  options.plugins = {"videoroom"};
  options.plugin_configs["videoroom"] =
      "general: { }\n"
      "room-4242: { description = \"lesson\" publishers = 6 videocodec = \"vp8\" "
      "audiocodec = \"opus\" }\n";
  return options;
}

// White and black pixels of a BGRA picture.
struct Census {
  size_t white = 0;
  size_t black = 0;
  size_t total = 0;
};

Census Count(const std::vector<uint8_t>& pixels, size_t width, size_t x0, size_t y0, size_t x1,
             size_t y1) {
  Census c;
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) {
      objc_test::Rgb p = PixelAt(pixels.data(), width, x, y);
      c.white += IsWhite(p);
      c.black += IsBlack(p);
      ++c.total;
    }
  }
  return c;
}

class FacadeLessonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pctest::NetnsError().empty()) << pctest::NetnsError();
    ASSERT_TRUE(janus_test::JanusAvailable()) << "the janus package is missing";
    pool_ = [[NSAutoreleasePool alloc] init];
    rtc::ThreadManager::Instance()->WrapCurrentThread();
    media_probe::UseTestMedia(dir_.path(), 1000, 1);
    janus_.reset(new janus_test::RealJanus(LessonJanus()));
    ASSERT_TRUE(janus_->ok()) << janus_->log();
    front_.reset(new rooms_test::GatewayFront(janus_->ws_url() + "/janus"));
    ASSERT_TRUE(front_->ok()) << front_->log();
  }
  void TearDown() override {
    // Also after a failed step: rooms closed and the session gone before the gateway stops.
    for (RoomService* room : rooms_) {
      [room Logout];
      [room release];
    }
    [RoomService Disconnect];
    objc_test::Drain(300);
    [pool_ release];
  }

  RoomService* NewRoom(RoomDelegateRecorder* events) {
    RoomService* room = [[RoomService alloc] init];
    room.room_delegate = events;
    rooms_.push_back(room);
    return room;
  }

  std::string Diagnostics() {
    std::string front = front_ ? front_->log() : "";
    return front.substr(front.size() > 4000 ? front.size() - 4000 : 0);
  }

  TempConfigHome config_home_;
  objc_test::TestProcessName name_{"facade-lesson"};
  janus_test::TempDir dir_;
  NSAutoreleasePool* pool_ = nil;
  std::unique_ptr<janus_test::RealJanus> janus_;
  std::unique_ptr<rooms_test::GatewayFront> front_;
  std::vector<RoomService*> rooms_;  // owned
};

TEST_F(FacadeLessonTest, TeacherSeesTheStudentsCameraInItsView) {
  ASSERT_TRUE([RoomService Init]);
  ASSERT_EQ(1, [RoomService Connect:@"127.0.0.1"
                               port:objc_test::UrlPort(front_->http_url())
                                ssl:NO]);
  ASSERT_TRUE(DrainUntil(^{
    return static_cast<bool>([RoomService isConnected]);
  }, 10000));

  // The student joins and publishes camera and microphone.
  RoomDelegateRecorder* student_events = [[[RoomDelegateRecorder alloc] init] autorelease];
  RoomService* student = NewRoom(student_events);
  ASSERT_EQ(0, [student Login:@"student" roomId:kRoom]);
  ASSERT_TRUE(DrainUntil(^{
    return ![student_events events:"login"].empty();
  }, 10000)) << Diagnostics();
  const std::string student_id = [student_events record].my_id;
  ASSERT_FALSE(student_id.empty());
  ASSERT_EQ(0, [student publishMyMeida:YES video:YES]);
  ASSERT_TRUE(DrainUntil(^{
    return ![student_events events:"open"].empty();
  }, 15000)) << Diagnostics();
  EXPECT_EQ("open:" + student_id + ":student:0", [student_events events:"open"][0]);
  // Statistics of the student's own sending connection every 500 ms; once they show media
  // leaving, the gateway can hand the feed on.
  ASSERT_TRUE([student startMemberStat:@"" timeout:500]);
  ASSERT_TRUE(DrainUntil(^{
    const std::vector<double>& sent = [student_events record].send_rates;
    return !sent.empty() && sent.back() > 0;
  }, 15000)) << Diagnostics();

  // The teacher registers a view, joins, and asks for the student's media.
  ProbeView* view = [[[ProbeView alloc] initWithFrame:NSMakeRect(0, 0, 320, 320)] autorelease];
  ASSERT_TRUE([RoomService RegisterRender:view type:0]);
  RoomDelegateRecorder* teacher_events = [[[RoomDelegateRecorder alloc] init] autorelease];
  RoomService* teacher = NewRoom(teacher_events);
  ASSERT_EQ(0, [teacher Login:@"teacher" roomId:kRoom]);
  ASSERT_TRUE(DrainUntil(^{
    return ![teacher_events events:"enter"].empty();
  }, 20000)) << Diagnostics();
  std::vector<std::string> seen = [teacher_events events];
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(0u, seen[0].find("login:4242:")) << "the login comes first";
  EXPECT_EQ("enter:" + student_id + ":student", [teacher_events events:"enter"][0]);
  ASSERT_TRUE([RoomService SetRenderDisplay:0 user:[NSString stringWithUTF8String:student_id.c_str()]]);
  NSString* member = [NSString stringWithUTF8String:student_id.c_str()];
  EXPECT_EQ(1, [teacher setMemberMedia:member audio:YES video:YES]);
  ASSERT_TRUE(DrainUntil(^{
    return ![teacher_events events:"open"].empty();
  }, 20000)) << Diagnostics();
  EXPECT_EQ("open:" + student_id + ":student:0", [teacher_events events:"open"][0]);

  // The test camera's picture (a white ball on black) reaches the view's buffer, and moves.
  ASSERT_TRUE(DrainUntil(^{
    CGSize size = [view pictureSize];
    if (size.width < 16 || size.height < 16)
      return false;
    std::vector<uint8_t> pixels = [view pixels];
    Census c = Count(pixels, size.width, 0, 0, size.width, size.height);
    return c.white > c.total / 1000 && c.black > c.total / 2;
  }, 20000)) << Diagnostics();
  const CGSize size = [view pictureSize];
  const std::vector<uint8_t> first = [view pixels];
  ASSERT_TRUE(DrainUntil(^{
    return [view pixels] != first;
  }, 5000)) << "the received picture does not move";

  // Drawn headless into the view's 320 x 320 bounds: fitted, centred, black around it.
  const double scale = std::min(320 / size.width, 320 / size.height);
  const size_t drawn_w = static_cast<size_t>(size.width * scale);
  const size_t drawn_h = static_cast<size_t>(size.height * scale);
  const size_t x0 = (320 - drawn_w) / 2, y0 = (320 - drawn_h) / 2;
  std::vector<uint8_t> drawn = objc_test::DrawView(view, 320, 320);
  Census inside = Count(drawn, 320, x0 + 1, y0 + 1, x0 + drawn_w - 1, y0 + drawn_h - 1);
  EXPECT_GT(inside.white, 0u) << "the ball is drawn";
  EXPECT_GT(inside.black, inside.total / 2);
  Census above = Count(drawn, 320, 0, 0, 320, y0);
  Census below = Count(drawn, 320, 0, y0 + drawn_h, 320, 320);
  Census left = Count(drawn, 320, 0, 0, x0, 320);
  EXPECT_EQ(above.total, above.black);
  EXPECT_EQ(below.total, below.black);
  EXPECT_EQ(left.total, left.black);

  // The student's figures went on coming, with media leaving; the record read directly too.
  ASSERT_TRUE(DrainUntil(^{
    int positive = 0;
    for (double rate : [student_events record].send_rates)
      positive += rate > 0;
    return positive >= 3;
  }, 10000));
  ASSERT_TRUE(DrainUntil(^{
    MemStats* own = [student getMemberStat:@""];
    return own != nil && own.send > 0;
  }, 5000));
  EXPECT_TRUE([student stopMemberStat:@""]);
  // And the teacher's figures for the member it receives.
  ASSERT_TRUE([teacher startMemberStat:member timeout:500]);
  ASSERT_TRUE(DrainUntil(^{
    MemStats* received = [teacher getMemberStat:member];
    return received != nil && received.recv > 0;
  }, 10000));
  EXPECT_TRUE([teacher_events allOnMainThread]);
  EXPECT_TRUE([student_events allOnMainThread]);

  // The student leaves: the teacher hears of it and the view turns black.
  EXPECT_EQ(0, [student Logout]);
  ASSERT_TRUE(DrainUntil(^{
    return ![teacher_events events:"leave"].empty();
  }, 15000)) << Diagnostics();
  EXPECT_EQ("leave:" + student_id + ":student", [teacher_events events:"leave"][0]);
  ASSERT_TRUE(DrainUntil(^{
    return [view pictureSize].width == 0;
  }, 10000));
  EXPECT_EQ(0, [teacher Logout]);
  EXPECT_EQ(0, [RoomService Disconnect]);
  ASSERT_TRUE(DrainUntil(^{
    return ![RoomService isConnected];
  }, 5000));
  objc_test::Drain(200);
  EXPECT_EQ(1u, [student retainCount]);
  EXPECT_EQ(1u, [teacher retainCount]);
}

}  // namespace
