// The Objective-C room facade driven the way a host drives it, from the main thread: start-up and
// logging, refusals without a room, device lists, windows, a room on the scripted gateway, and
// TLS connections to the Debian gateway before and after a disconnect.
// Each case runs in its own process (PER_CASE): the engine and the session client are
// process-wide.
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/video/temp_config_home.h"
#import "tests/zelvo_rtc/ios/facade_test_util.h"
#import "tests/zelvo_rtc/ios/objc_test_util.h"
#import "tests/zelvo_rtc/ios/room_delegate_recorder.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/rooms/room_test_util.h"
#include "webrtc/base/thread.h"
#include "webrtc/modules/video_coding/include/video_decoder.h"
#include "webrtc/modules/video_coding/include/video_encoder.h"
#import "zelvo_rtc/ios/RoomService.h"
#import "zelvo_rtc/ios/VideoManager.h"
#include "zelvo_rtc/janus_video_manager.h"
#include "zelvo_rtc/janus_video_render.h"
#include "zelvo_rtc/logview_stream.h"

// Stands for the host's logger object; counts the stop messages.
@interface StopCounter : NSObject {
  int stops_;
}
- (void)stop;
- (int)stops;
@end

@implementation StopCounter
- (void)stop {
  ++stops_;
}
- (int)stops {
  return stops_;
}
@end

namespace {

using objc_test::DrainUntil;

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    rtc::ThreadManager::Instance()->WrapCurrentThread();
  }
  void TearDown() override {
    objc_test::Drain(50);
    [pool_ release];
  }

  TempConfigHome config_home_;
  NSAutoreleasePool* pool_;
};

TEST_F(FacadeTest, InitSetsUpLoggingOnceAlsoForPathsPastTheBuffer) {
  objc_test::TestProcessName short_name("facade");
  char buffer[260];
  EXPECT_EQ(static_cast<int>(short_name.log_folder().size()), GetLogPath(buffer));
  EXPECT_EQ(short_name.log_folder(), buffer);

  // A name long enough that the folder no longer fits 260 bytes.
  objc_test::TestProcessName long_name("facade-" + std::string(240, 'n'));
  ASSERT_GE(long_name.log_folder().size(), 260u);
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(0, GetLogPath(buffer));
  EXPECT_EQ(std::string(sizeof(buffer), 'x'), std::string(buffer, sizeof(buffer)))
      << "nothing is written past or into a buffer too small";

  testing::internal::CaptureStderr();
  EXPECT_TRUE([RoomService Init]);
  std::string said = testing::internal::GetCapturedStderr();
  // What the kit's codec factory can make.
  std::unique_ptr<webrtc::VideoEncoder> encoder(
      webrtc::VideoEncoder::Create(webrtc::VideoEncoder::kH264));
  std::unique_ptr<webrtc::VideoDecoder> decoder(
      webrtc::VideoDecoder::Create(webrtc::VideoDecoder::kH264));
  const std::string support = "H264 Encode " + std::to_string(encoder ? 1 : 0) + ",Decode " +
                              std::to_string(decoder ? 1 : 0);
  EXPECT_NE(std::string::npos, said.find(support)) << support << "\n" << said.substr(0, 3000);
  EXPECT_EQ(long_name.log_folder(), zelvo_rtc::GetLogDir()) << "logging is set up all the same";
  [RoomService Log:@"facade log line"];

  // The second call returns at once: it sets nothing up again.
  janus_test::TempDir elsewhere;
  zelvo_rtc::InitLog(elsewhere.path().c_str(), 2, 2);  // closes the first file
  EXPECT_TRUE([RoomService Init]);
  EXPECT_EQ(elsewhere.path(), zelvo_rtc::GetLogDir());
  std::string log = janus_test::ReadFile(long_name.log_folder() + "/zelvo_0");
  EXPECT_NE(std::string::npos, log.find("facade log line")) << log.substr(0, 2000);
}

TEST_F(FacadeTest, RoomMethodsWithoutARoomRefuseAndSayWhy) {
  RoomService* room = [[[RoomService alloc] init] autorelease];
  NSMutableArray* list = [NSMutableArray arrayWithObject:@"stale"];
  IdName* info = [[[IdName alloc] init] autorelease];
  info.name = @"untouched";
  BOOL audio = YES, video = YES;
  testing::internal::CaptureStderr();
  EXPECT_FALSE([room isLogin]);
  EXPECT_EQ(0, [room Logout]);
  EXPECT_EQ(0, [room getMembers:list]);
  EXPECT_EQ(0u, [list count]) << "emptied even without a room";
  EXPECT_EQ(0, [room getMemberInfo:@"1" member:info]);
  EXPECT_EQ(-1, [room queryMemberMedia:@"1" audio:&audio video:&video]);
  EXPECT_TRUE(audio && video);
  EXPECT_EQ(-1, [room setMemberMedia:@"1" audio:YES video:YES]);
  EXPECT_EQ(-1, [room publishMyMeida:YES video:YES]);
  EXPECT_EQ(-1, [room unPublishMyMedia]);
  EXPECT_EQ(0, [room setMyVideo:YES]);
  EXPECT_EQ(-1, [room muteMyAudio:YES]);
  EXPECT_EQ(-1, [room setAudioDevice:@"mic" nPlay:@"speaker"]);
  EXPECT_EQ(-1, [room setVideoCapture:0]);
  EXPECT_EQ(-1, [room getVideoCapture]);
  EXPECT_FALSE([room setLoundSpeakStatus:YES]);
  EXPECT_FALSE([room getLoundSpeakStatus]);
  EXPECT_EQ(nil, [room getMemberStat:@"1"]);
  EXPECT_FALSE([room startMemberStat:@"1" timeout:1000]);
  EXPECT_FALSE([room stopMemberStat:@"1"]);
  [room SetAudioParam:YES agc:YES];
  [room SetVideoParam:15 maxWidth:320 maxHeight:240];
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ("untouched", std::string([info.name UTF8String]));
  for (const char* line :
       {"queryMemberMedia without room", "setMemberMedia without room",
        "publishMyMeida without room", "unPublishMyMedia without room",
        "this method is unimplement", "muteMyAudio without room", "setVideoCapture without room",
        "getVideoCapture without room", "getMemberStat without room",
        "startMemberStat without room", "stopMemberStat without room",
        "SetAudioParam without room", "SetVideoParam without room"})
    EXPECT_NE(std::string::npos, log.find(line)) << line;
}

TEST_F(FacadeTest, DeviceListsAppendWhatTheEngineListed) {
  setenv("PELORIN_TEST_CAMERAS", "2", 1);
  objc_test::TestProcessName name("facade-devices");
  ASSERT_TRUE([RoomService Init]);
  NSMutableArray* cameras = [NSMutableArray arrayWithObject:@"kept"];
  EXPECT_EQ(2, [RoomService getVideoCapturDevice:cameras]);
  ASSERT_EQ(3u, [cameras count]);
  EXPECT_EQ(std::string("kept"), [[cameras objectAtIndex:0] UTF8String]);
  EXPECT_EQ(std::string("Test Camera 1"), [[[cameras objectAtIndex:1] name] UTF8String]);
  EXPECT_EQ(std::string("Test Camera 2"), [[[cameras objectAtIndex:2] name] UTF8String]);
  NSMutableArray* microphones = [NSMutableArray array];
  int listed = [RoomService getAudioRecordDevice:microphones];
  EXPECT_EQ(static_cast<NSUInteger>(listed), [microphones count]);
  NSMutableArray* speakers = [NSMutableArray array];
  listed = [RoomService getAudioPlayDevice:speakers];
  EXPECT_EQ(static_cast<NSUInteger>(listed), [speakers count]);
  EXPECT_TRUE([RoomService SetDefaultVideoDevice:@"Test Camera 2"]);
  EXPECT_EQ(std::string("Test Camera 2"), [[RoomService DefaultVideoDevice] UTF8String]);
  EXPECT_TRUE([RoomService DefaultVideoParam:15 maxWidth:320 maxHeight:240]);
  unsetenv("PELORIN_TEST_CAMERAS");
}

TEST_F(FacadeTest, WindowsShowTheNamedStreamUntilCleared) {
  RecordingRenderer* view = [[[RecordingRenderer alloc] init] autorelease];
  zelvo_rtc::IVideoMgr* windows = zelvo_rtc::IVideoMgr::current();
  EXPECT_FALSE([RoomService RegisterRender:view type:-1]);
  EXPECT_TRUE(video_wnds_.empty()) << "a refused window keeps no adapter";
  EXPECT_EQ(1u, videoMgr_.size()) << "the pool registration is still made";
  EXPECT_TRUE([RoomService RegisterRender:view type:0]);
  EXPECT_EQ(1u, video_wnds_.size());
  EXPECT_EQ(1u, videoMgr_.size());
  EXPECT_TRUE([RoomService SetRenderDisplay:0 user:@"42"]);
  EXPECT_FALSE([RoomService SetRenderDisplay:5 user:@"42"]);
  std::unique_ptr<cricket::VideoFrame> frame(objc_test::MakeFrame(8, 4, 0));
  EXPECT_EQ(1, windows->RenderFrame("42", frame.get()));
  EXPECT_EQ(0, windows->RenderFrame("43", frame.get()));
  EXPECT_EQ((std::vector<std::string>{"size 8x4", "frame 8x4"}), [view events]);
  // An empty member clears the window.
  EXPECT_TRUE([RoomService SetRenderDisplay:0 user:@""]);
  EXPECT_EQ("frame nil", [view events].back());
  EXPECT_TRUE([RoomService ClearRenders]);
  EXPECT_TRUE(video_wnds_.empty());
  EXPECT_EQ(0u, videoMgr_.size());
  EXPECT_EQ(0, windows->GetVideoCount());
  EXPECT_EQ(1u, [view retainCount]);
}

Json::Value JoinScript() {
  Json::Value joined;
  joined["videoroom"] = "joined";
  joined["id"] = 100;
  Json::Value alice;
  alice["id"] = 11;
  alice["display"] = "alice";
  joined["publishers"].append(alice);
  Json::Value rule;
  rule["request"] = "join";
  rule["match"]["ptype"] = "publisher";
  rule["data"] = joined;
  Json::Value script;
  script["plugins"]["janus.plugin.videoroom"].append(rule);
  return script;
}

TEST_F(FacadeTest, RoomOnTheScriptedGatewayReportsOnTheMainQueueInOrder) {
  objc_test::TestProcessName name("facade-room");
  rooms_test::FakeVideoRoom gateway(JoinScript());
  ASSERT_TRUE(gateway.ok());
  ASSERT_TRUE([RoomService Init]);
  EXPECT_EQ(nullptr, zelvo_rtc::IVideoManager::current());
  EXPECT_FALSE([RoomService isConnected]);
  EXPECT_EQ(1, [RoomService Connect:@"127.0.0.1"
                               port:objc_test::UrlPort(gateway.http_url())
                                ssl:NO]);
  EXPECT_EQ(&videoMgr_, zelvo_rtc::IVideoManager::current());
  ASSERT_TRUE(DrainUntil(^{
    return static_cast<bool>([RoomService isConnected]);
  }, 10000));

  RoomService* room = [[RoomService alloc] init];
  RoomDelegateRecorder* events = [[[RoomDelegateRecorder alloc] init] autorelease];
  room.room_delegate = events;
  EXPECT_EQ(0, [room Login:@"teacher" roomId:1234]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, [room Login:@"again" roomId:1]);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "hasLogin skip twice, please call Logout first"));
  ASSERT_TRUE(DrainUntil(^{
    return [events events].size() >= 2u;
  }, 10000));
  EXPECT_EQ((std::vector<std::string>{"login:1234:100:teacher", "enter:11:alice"}),
            [events events]);
  EXPECT_TRUE([events allOnMainThread]);

  NSMutableArray* members = [NSMutableArray arrayWithObjects:@"x", @"y", nil];
  EXPECT_EQ(1, [room getMembers:members]);
  ASSERT_EQ(1u, [members count]);
  EXPECT_EQ(std::string("alice"), [[[members objectAtIndex:0] name] UTF8String]);
  IdName* info = [[[IdName alloc] init] autorelease];
  EXPECT_EQ(1, [room getMemberInfo:@"11" member:info]);
  EXPECT_EQ(std::string("11"), [info.id UTF8String]);
  EXPECT_EQ(std::string("alice"), [info.name UTF8String]);
  IdName* other = [[[IdName alloc] init] autorelease];
  other.name = @"same";
  EXPECT_EQ(0, [room getMemberInfo:@"99" member:other]);
  EXPECT_EQ(std::string("same"), [other.name UTF8String]);
  EXPECT_EQ(0, [room queryMemberMedia:@"11" audio:NULL video:NULL]);
  BOOL audio = YES, video = YES;
  EXPECT_EQ(0, [room queryMemberMedia:nil audio:&audio video:&video]);
  EXPECT_FALSE(audio || video) << "nothing published yet";
  EXPECT_EQ(nil, [room getMemberStat:@"11"]);
  EXPECT_EQ(-1, [room getVideoCapture]) << "no camera capturer before publishing";

  // The gateway reports that alice left.
  std::vector<Json::Value> joins = gateway.Bodies("join");
  ASSERT_FALSE(joins.empty());
  Json::Value leaving;
  leaving["videoroom"] = "event";
  leaving["leaving"] = 11;
  ASSERT_TRUE(gateway.PushPluginEvent(joins[0]["_session"], joins[0]["_handle"], leaving));
  ASSERT_TRUE(DrainUntil(^{
    return ![events events:"leave"].empty();
  }, 10000));
  EXPECT_EQ("leave:11:alice", [events events].back());
  EXPECT_EQ(0, [room getMembers:members]);

  EXPECT_EQ(2u, [room retainCount]) << "the room's observer holds the object";
  EXPECT_EQ(0, [room Logout]);
  EXPECT_FALSE([room isLogin]);
  EXPECT_EQ(-1, [room publishMyMeida:YES video:NO]);
  objc_test::Drain(100);
  EXPECT_EQ(1u, [room retainCount]);
  [room release];

  StopCounter* host_logger = [[[StopCounter alloc] init] autorelease];
  logger = host_logger;
  EXPECT_EQ(0, [RoomService Disconnect]);
  logger = nil;
  EXPECT_EQ(1, [host_logger stops]);
  EXPECT_EQ(nullptr, zelvo_rtc::IVideoManager::current());
  ASSERT_TRUE(DrainUntil(^{
    return ![RoomService isConnected];
  }, 5000));
}

TEST_F(FacadeTest, TlsConnectWorksAgainAfterDisconnect) {
  ASSERT_TRUE(janus_test::JanusAvailable());
  objc_test::TestProcessName name("facade-tls");
  janus_test::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  janus_test::RealJanusOptions options;
  options.tls = true;
  options.cert = certificates.cert();
  options.key = certificates.key();
  janus_test::RealJanus janus(options);
  ASSERT_TRUE(janus.ok()) << janus.log();
  setenv("SSL_CERT_FILE", certificates.ca().c_str(), 1);
  ASSERT_TRUE([RoomService Init]);
  const int port = objc_test::UrlPort(janus.https_url("localhost"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("connection " + std::to_string(round + 1));
    EXPECT_EQ(1, [RoomService Connect:@"localhost" port:port ssl:YES]);
    ASSERT_TRUE(DrainUntil(^{
      return static_cast<bool>([RoomService isConnected]);
    }, 10000)) << janus.log();
    EXPECT_EQ(0, [RoomService Disconnect]);
    ASSERT_TRUE(DrainUntil(^{
      return ![RoomService isConnected];
    }, 5000));
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
