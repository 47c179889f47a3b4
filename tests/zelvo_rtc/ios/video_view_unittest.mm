// The video view keeps the newest picture as BGRA pixels and draws it fitted and centred on
// black; the renderer pool binds tracks to registered views.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#import "talk/app/webrtc/objc/RTCI420Frame+Internal.h"
#import "tests/zelvo_rtc/ios/objc_test_util.h"
#include "webrtc/api/videotrack.h"
#import "zelvo_rtc/ios/MyVieoRender.h"
#import "zelvo_rtc/ios/VideoManager.h"

using objc_test::DrawView;
using objc_test::IsBlack;
using objc_test::IsWhite;
using objc_test::MakeFrame;
using objc_test::PixelAt;

namespace {

RTCI420Frame* MakePicture(int w, int h, int white_columns) {
  std::unique_ptr<cricket::VideoFrame> frame(MakeFrame(w, h, white_columns));
  return [[[RTCI420Frame alloc] initWithVideoFrame:frame.get()] autorelease];
}

class VideoViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    view_ = [[ProbeView alloc] initWithFrame:NSMakeRect(0, 0, 320, 320)];
  }
  void TearDown() override {
    [view_ release];
    objc_test::Drain(20);  // posted redraws hold the view until they ran
    [pool_ release];
  }
  NSAutoreleasePool* pool_;
  ProbeView* view_;
};

TEST_F(VideoViewTest, StartsOneByOneWithoutBufferAndDrawsBlack) {
  EXPECT_EQ(1, [view_ pictureSize].width);
  EXPECT_EQ(4, [view_ length]);
  EXPECT_TRUE([view_ pixels].empty());
  std::vector<uint8_t> drawn = DrawView(view_, 320, 320);
  for (size_t i = 0; i < drawn.size(); i += 4)
    ASSERT_TRUE(IsBlack(PixelAt(drawn.data(), 1, i / 4, 0))) << "pixel " << i / 4;
}

TEST_F(VideoViewTest, ResizeLogsReallocatesZeroedAndOnlyOnChange) {
  testing::internal::CaptureStderr();
  [view_ setSize:CGSizeMake(640, 360)];
  [view_ renderFrame:MakePicture(640, 360, 640)];
  std::vector<uint8_t> white = [view_ pixels];
  ASSERT_EQ(640u * 360 * 4, white.size());
  EXPECT_TRUE(IsWhite(PixelAt(white.data(), 640, 639, 359)));
  [view_ setSize:CGSizeMake(640, 360)];  // the same size keeps the picture
  EXPECT_EQ(white, [view_ pixels]);
  [view_ setSize:CGSizeMake(64, 36)];
  std::string log = testing::internal::GetCapturedStderr();
  std::vector<uint8_t> resized = [view_ pixels];
  ASSERT_EQ(64u * 36 * 4, resized.size());
  EXPECT_EQ(std::vector<uint8_t>(resized.size(), 0), resized) << "a new buffer starts zeroed";
  EXPECT_NE(std::string::npos, log.find("size change 640.000000 360.000000")) << log;
  size_t first = log.find("size change 640");
  EXPECT_EQ(std::string::npos, log.find("size change 640", first + 1)) << log;
}

TEST_F(VideoViewTest, RefusesSizesItCannotHold) {
  [view_ setSize:CGSizeMake(8, 4)];
  const CGSize refused[] = {CGSizeMake(NAN, 4), CGSizeMake(-1, 4), CGSizeMake(2.5, 4),
                            CGSizeMake(INFINITY, 1), CGSizeMake(100000, 100000),
                            CGSizeMake(4e9, 1)};
  for (CGSize size : refused) {
    [view_ setSize:size];
    EXPECT_EQ(8, [view_ pictureSize].width) << size.width << "x" << size.height;
    EXPECT_EQ(8 * 4 * 4, [view_ length]);
  }
}

TEST_F(VideoViewTest, FramesConvertToBgraAndNilTurnsBlack) {
  [view_ renderFrame:MakePicture(8, 4, 4)];
  std::vector<uint8_t> pixels = [view_ pixels];
  ASSERT_EQ(8u * 4 * 4, pixels.size());
  EXPECT_TRUE(IsWhite(PixelAt(pixels.data(), 8, 0, 0)));
  EXPECT_TRUE(IsWhite(PixelAt(pixels.data(), 8, 3, 3)));
  EXPECT_TRUE(IsBlack(PixelAt(pixels.data(), 8, 4, 0)));
  EXPECT_EQ(255, pixels[3]) << "alpha";
  [view_ renderFrame:nil];
  EXPECT_EQ(0, [view_ pictureSize].width);
  EXPECT_EQ(0, [view_ pictureSize].height);
  std::vector<uint8_t> drawn = DrawView(view_, 16, 16);
  EXPECT_TRUE(IsBlack(PixelAt(drawn.data(), 16, 8, 8)));
  // The next frame sizes the view again; the kit-frame entry does the same.
  std::unique_ptr<cricket::VideoFrame> kit(MakeFrame(6, 2, 6));
  [view_ RenderFrame:kit.get()];
  EXPECT_EQ(6, [view_ pictureSize].width);
  pixels = [view_ pixels];
  ASSERT_EQ(6u * 2 * 4, pixels.size());
  EXPECT_TRUE(IsWhite(PixelAt(pixels.data(), 6, 5, 1)));
  [view_ RenderFrame:nullptr];
  EXPECT_EQ(0, [view_ pictureSize].width);
}

// Frame w x h with its left half white, drawn into a view of vw x vh: the picture lands at
// (x, y, dw, dh), the rest is black.
struct FitCase {
  int w, h, vw, vh;
  int x, y, dw, dh;
};

TEST_F(VideoViewTest, DrawsFittedAndCentredOnBlack) {
  const FitCase cases[] = {
      {640, 360, 320, 320, 0, 70, 320, 180},
      {360, 640, 640, 320, 230, 0, 180, 320},
      {8, 8, 16, 8, 4, 0, 8, 8},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " +
                 std::to_string(c.vw) + "x" + std::to_string(c.vh));
    ProbeView* view = [[[ProbeView alloc] initWithFrame:NSMakeRect(0, 0, c.vw, c.vh)] autorelease];
    [view renderFrame:MakePicture(c.w, c.h, c.w / 2)];
    std::vector<uint8_t> drawn = DrawView(view, c.vw, c.vh);
    int wrong = 0;
    for (int y = 0; y < c.vh; ++y) {
      for (int x = 0; x < c.vw; ++x) {
        objc_test::Rgb p = PixelAt(drawn.data(), c.vw, x, y);
        bool inside = x >= c.x && x < c.x + c.dw && y >= c.y && y < c.y + c.dh;
        bool white_half = inside && x < c.x + c.dw / 2;
        wrong += white_half ? !IsWhite(p) : !IsBlack(p);
      }
    }
    EXPECT_EQ(0, wrong);
  }
}

TEST_F(VideoViewTest, ConversionIgnoresTypeAndRefusesShortBuffers) {
  RTCI420Frame* picture = MakePicture(6, 4, 3);
  std::vector<char> a(6 * 4 * 4, 1), b(6 * 4 * 4, 2);
  EXPECT_EQ(96, [picture toRGB:a.data() type:4]);
  EXPECT_EQ(96, [picture toRGB:b.data() type:-7]);
  EXPECT_EQ(a, b);
  std::vector<char> short_buffer(95, 9);
  EXPECT_EQ(0, [picture toRGB:short_buffer.data() type:4 capacity:short_buffer.size()]);
  EXPECT_EQ(std::vector<char>(95, 9), short_buffer) << "nothing is written";
  EXPECT_EQ(0, [picture toRGB:nullptr type:4]);
  EXPECT_EQ(nil, [[RTCI420Frame alloc] initWithVideoFrame:nullptr]);
}

TEST_F(VideoViewTest, VisibilityAndBoundsChangeOnTheMainQueue) {
  [view_ setDisplay:0];
  EXPECT_EQ(1, [view_ getDisplay]) << "not before the main queue ran";
  ASSERT_TRUE(objc_test::DrainUntil(^{
    return [view_ getDisplay] == 0;
  }, 2000));
  [view_ setDisplay:1];
  [view_ setRect:NSMakeRect(0, 0, 100, 50)];
  ASSERT_TRUE(objc_test::DrainUntil(^{
    return [view_ getDisplay] == 1 && [view_ getRect].size.width == 100;
  }, 2000));
  EXPECT_EQ(50, [view_ getRect].size.height);
}

// ---------------------------------------------------------------------------------------------

class VideoPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    one_ = [[RecordingRenderer alloc] init];
    two_ = [[RecordingRenderer alloc] init];
    track_ = webrtc::VideoTrack::Create("v");
    other_ = webrtc::VideoTrack::Create("w");
  }
  void TearDown() override {
    videos_.ClearRenders();
    [one_ release];
    [two_ release];
    [pool_ release];
  }
  void Deliver(webrtc::VideoTrack* track, int w, int h,
               webrtc::VideoRotation rotation = webrtc::kVideoRotation_0) {
    std::unique_ptr<cricket::VideoFrame> frame(MakeFrame(w, h, 0, rotation));
    track->OnFrame(*frame);
  }

  NSAutoreleasePool* pool_;
  RecordingRenderer* one_;
  RecordingRenderer* two_;
  rtc::scoped_refptr<webrtc::VideoTrack> track_;
  rtc::scoped_refptr<webrtc::VideoTrack> other_;
  VideoPoolMgr videos_;
};

TEST_F(VideoPoolTest, RegisteringAViewTwiceKeepsOneEntryWithTheNewType) {
  EXPECT_TRUE(videos_.RegisterRender(1, one_));
  EXPECT_EQ(2u, [one_ retainCount]);
  EXPECT_FALSE(videos_.RegisterRender(2, one_));
  EXPECT_EQ(1u, videos_.size());
  EXPECT_FALSE(videos_.AddRenderer(track_.get(), "m", 1));
  EXPECT_TRUE(videos_.AddRenderer(track_.get(), "m", 2));
  videos_.ClearRenders();
  EXPECT_EQ(1u, [one_ retainCount]);
  EXPECT_EQ(0u, track_->renderer_count());
}

TEST_F(VideoPoolTest, FramesReachTheBoundViewWithSizeFirstAndRotationApplied) {
  videos_.RegisterRender(1, one_);
  ASSERT_TRUE(videos_.AddRenderer(track_.get(), "m", 1));
  Deliver(track_.get(), 8, 4);
  Deliver(track_.get(), 8, 4);
  Deliver(track_.get(), 8, 4, webrtc::kVideoRotation_90);
  // A frame without pixels has no rotated copy: dropped.
  cricket::WebRtcVideoFrame empty(nullptr, 0, webrtc::kVideoRotation_90);
  track_->OnFrame(empty);
  EXPECT_EQ((std::vector<std::string>{"size 8x4", "frame 8x4", "frame 8x4", "size 4x8",
                                      "frame 4x8"}),
            [one_ events]);
  EXPECT_TRUE(videos_.DelRenderer("m"));
  EXPECT_EQ("frame nil", [one_ events].back());
  Deliver(track_.get(), 8, 4);
  EXPECT_EQ(6u, [one_ count]) << "an unbound entry gets no frames";
  EXPECT_FALSE(videos_.DelRenderer("m"));
}

TEST_F(VideoPoolTest, BindingFollowsTypeAndNameAndTypeZeroShowsNothing) {
  videos_.RegisterRender(0, one_);
  videos_.RegisterRender(3, two_);
  EXPECT_FALSE(videos_.AddRenderer(track_.get(), "a", 5));
  ASSERT_TRUE(videos_.AddRenderer(track_.get(), "a", 0));
  Deliver(track_.get(), 4, 4);
  EXPECT_EQ(0u, [one_ count]) << "type 0 drops frames even while bound";
  // A bound name moves to the new track whatever the type.
  ASSERT_TRUE(videos_.AddRenderer(other_.get(), "a", 3));
  EXPECT_EQ(0u, track_->renderer_count());
  EXPECT_EQ(1u, other_->renderer_count());
  EXPECT_EQ(videos_.FindRender("a")->view(), one_);
  ASSERT_TRUE(videos_.AddRenderer(track_.get(), "b", 3));
  Deliver(track_.get(), 4, 4);
  EXPECT_EQ(2u, [two_ count]);
  EXPECT_EQ(1, videos_.DelRenderer(track_.get()));
  EXPECT_EQ(0, videos_.DelRenderer(static_cast<webrtc::VideoTrackInterface*>(nullptr)));
  EXPECT_TRUE(videos_.SetDisplayStyle("a", 1));
  EXPECT_FALSE(videos_.SetDisplayStyle("b", 1));
}

}  // namespace
