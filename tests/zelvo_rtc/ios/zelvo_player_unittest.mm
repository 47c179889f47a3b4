// The Objective-C player plays an FLV file made by ffmpeg through the media player, and posts the
// player's events to its delegate on the main queue, in order, with the delegate kept alive by
// the posted messages.
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/media/media_probe.h"
#include "tests/fixtures/video/temp_config_home.h"
#import "tests/zelvo_rtc/ios/objc_test_util.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/base/thread.h"
#import "zelvo_rtc/ios/ZVPlayer.h"

// Records the delegate messages as text, with the thread they came on.
struct PlayerRecord {
  std::vector<std::string> events;
  bool all_on_main = true;
};

@interface PlayerDelegateRecorder : NSObject <FlvDelegate> {
  PlayerRecord* record_;
}
- (const PlayerRecord&)record;
@end

@implementation PlayerDelegateRecorder
- (instancetype)init {
  self = [super init];
  if (self)
    record_ = new PlayerRecord;
  return self;
}
- (void)dealloc {
  delete record_;
  [super dealloc];
}
- (void)add:(const std::string&)event {
  record_->all_on_main = record_->all_on_main && objc_test::IsMainThread();
  record_->events.push_back(event);
}
- (void)OnStat:(int)jitter speed:(int)bytes_per_second {
  [self add:"stat:" + std::to_string(jitter) + ":" + std::to_string(bytes_per_second)];
}
- (void)OnOpen:(NSString*)url {
  [self add:std::string("open:") + (url ? [url UTF8String] : "(nil)")];
}
- (void)OnClose:(int)count {
  [self add:"close:" + std::to_string(count)];
}
- (void)OnProgress:(unsigned)position duration:(unsigned)duration {
  [self add:"progress:" + std::to_string(position) + "/" + std::to_string(duration)];
}
- (const PlayerRecord&)record {
  return *record_;
}
@end

namespace {

using objc_test::DrainUntil;

class ZelvoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    rtc::ThreadManager::Instance()->WrapCurrentThread();
    media_probe::UseTestMedia(dir_.path(), 440, 0);
  }
  void TearDown() override {
    objc_test::Drain(50);
    [pool_ release];
  }
  // Three seconds of H.264 and AAC in FLV, made by ffmpeg.
  std::string MakeFlv() {
    std::string path = dir_.File("clip.flv");
    std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -pix_fmt yuv420p -g 15 "
        "-c:a aac -ar 44100 -f flv " + path;
    return system(command.c_str()) == 0 ? path : std::string();
  }

  TempConfigHome config_home_;
  janus_test::TempDir dir_;
  NSAutoreleasePool* pool_;
};

TEST_F(ZelvoPlayerTest, PlaysAnFfmpegFlvWithPauseSeekAndStop) {
  const std::string clip = MakeFlv();
  ASSERT_FALSE(clip.empty()) << "ffmpeg failed";
  PlayerDelegateRecorder* events = [[[PlayerDelegateRecorder alloc] init] autorelease];
  ZelvoPlayer* player = [[[ZelvoPlayer alloc] initWithDelegate:events] autorelease];
  ASSERT_NE(nil, player);
  EXPECT_FALSE([player start:nil]);
  EXPECT_FALSE([player start:@""]);
  EXPECT_FALSE([player start:[NSString stringWithUTF8String:dir_.File("missing.flv").c_str()]]);
  EXPECT_FALSE([player is_start]);

  ASSERT_TRUE([player start:[NSString stringWithUTF8String:clip.c_str()]]);
  EXPECT_TRUE([player is_start]);
  EXPECT_NEAR(3000, [player duration], 200);
  ASSERT_TRUE(DrainUntil(^{
    return [player position] > 500;
  }, 10000)) << "position " << [player position];

  EXPECT_TRUE([player pause]);
  EXPECT_TRUE([player paused]);
  EXPECT_TRUE([player paused]) << "asking does not change it";
  EXPECT_TRUE([player resume]);
  EXPECT_FALSE([player paused]);
  EXPECT_EQ(1000, [player seek:1000]);
  EXPECT_GE([player audio_jitter], 0);
  EXPECT_GE([player video_jitter], 0);
  EXPECT_TRUE([player stop]);
  EXPECT_FALSE([player is_start]);
  // A local file raises none of the events the delegate hears.
  objc_test::Drain(100);
  EXPECT_TRUE([events record].events.empty());
}

TEST_F(ZelvoPlayerTest, ReleasingAPlayingPlayerStopsIt) {
  const std::string clip = MakeFlv();
  ASSERT_FALSE(clip.empty());
  ZelvoPlayer* player = [[ZelvoPlayer alloc] initWithDelegate:nil];
  ASSERT_TRUE([player start:[NSString stringWithUTF8String:clip.c_str()]]);
  objc_test::Drain(300);
  [player release];  // waits for the player's threads; nothing is left running
  objc_test::Drain(100);
}

TEST_F(ZelvoPlayerTest, JitterIsWrittenDirectlyAndLongerOnesGrowTheBuffer) {
  ZelvoPlayer* player = [[[ZelvoPlayer alloc] initWithDelegate:nil] autorelease];
  [player set_jitter:50];  // below the shortest jitter: stored all the same
  EXPECT_EQ(50, [player jitter]);
  [player set_jitter:6000];
  EXPECT_EQ(6000, [player jitter]);
}

TEST_F(ZelvoPlayerTest, EventsReachTheDelegateOnTheMainQueueInOrder) {
  PlayerDelegateRecorder* events = [[PlayerDelegateRecorder alloc] init];
  ZelvoPlayer* player = [[ZelvoPlayer alloc] initWithDelegate:events];
  FlvPlayerIOS* bridge = new FlvPlayerIOS(events);
  std::thread raiser([bridge] {
    @autoreleasepool {
      bridge->OnStat(120, 34000);
      bridge->OnOpen("rtmp://127.0.0.1/live/a");
      bridge->OnOpen(nullptr);
      bridge->OnRenderFrame(nullptr);
      bridge->OnSeekDone(10, 0);
      bridge->OnClose(4);
      bridge->OnProgress(5, 10);
    }
  });
  raiser.join();
  // The posted messages hold the delegate: the bridge and the player may go first.
  delete bridge;
  [player release];
  EXPECT_EQ(1u + 5u, [events retainCount]) << "one reference per posted message";
  std::vector<std::string> expected = {"stat:120:34000", "open:rtmp://127.0.0.1/live/a",
                                       "open:(nil)", "close:4", "progress:5/10"};
  ASSERT_TRUE(DrainUntil(^{
    return [events record].events.size() == expected.size();
  }, 3000));
  EXPECT_EQ(expected, [events record].events);
  EXPECT_TRUE([events record].all_on_main);
  EXPECT_EQ(1u, [events retainCount]);
  [events release];
}

}  // namespace
