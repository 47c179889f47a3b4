/*
 * Tests I420 frames and the capturer that hands them to sinks: shared pixels, rotation, odd sizes,
 * RGB conversion, format text and delivery. Counting builds a small frame with a known luma ramp,
 * so rotated pixels and widths can be worked out by hand. FakeCapturer lets a test push such a
 * frame straight into VideoCapturer, and Sink notes the width of what arrives.
 */
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/media/base/videocapturer.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace cricket {
namespace {

// A 4x2 frame whose luma counts up row by row.
std::unique_ptr<WebRtcVideoFrame> Counting(webrtc::VideoRotation rotation) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(4, 2);
  // Gives the chroma planes defined values; the loop below overwrites luma only.
  buffer->SetToColor(0, 128, 128);
  // Pixel i goes to row i / 4, column i % 4, and rows are a stride apart, which need not equal the
  // width. For i = 5 that is row 1, column 1, value 66.
  for (int i = 0; i < 8; ++i)
    buffer->MutableData(webrtc::kYPlane)[(i / 4) * buffer->stride(webrtc::kYPlane) + i % 4] =
        static_cast<uint8_t>(16 + 10 * i);
  return std::unique_ptr<WebRtcVideoFrame>(new WebRtcVideoFrame(buffer, 77, rotation));
}

TEST(VideoFrameTest, CopiesShareThePixels) {
  auto frame = Counting(webrtc::kVideoRotation_90);
  std::unique_ptr<VideoFrame> copy(frame->Copy());
  EXPECT_EQ(copy->video_frame_buffer().get(), frame->video_frame_buffer().get());
  EXPECT_EQ(copy->GetTimeStamp(), 77);
  EXPECT_EQ(copy->GetVideoRotation(), webrtc::kVideoRotation_90);
  // Chroma has half the luma columns: 4 become 2.
  EXPECT_EQ(copy->GetUPitch(), 2);

  // A quarter turn swaps the sides, 4x2 to 2x4, and the result carries rotation 0 so that nobody
  // turns it again.
  std::unique_ptr<VideoFrame> upright(frame->CopyWithRotationApplied());
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width(), 2);
  EXPECT_EQ(upright->height(), 4);
  EXPECT_EQ(upright->GetVideoRotation(), webrtc::kVideoRotation_0);
  // Turned clockwise: the first row is the left column read bottom-up.
  EXPECT_EQ(upright->GetYPlane()[0], 16 + 40);
  // The left column holds pixel 0 (16) above pixel 4 (16 + 10 * 4 = 56), so bottom-up gives 56 and
  // then 16.
  EXPECT_EQ(upright->GetYPlane()[1], 16);

  // A frame without a buffer reports zero width and null planes, and a buffer with a zero side is
  // not created at all.
  WebRtcVideoFrame empty;
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.GetYPlane(), nullptr);
  EXPECT_EQ(webrtc::I420Buffer::Create(0, 5), nullptr);
}

TEST(VideoFrameTest, OddSizesKeepTheirLastChromaColumnAndRow) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(5, 3);
  // Chroma sizes round up: 5 columns need (5 + 1) / 2 = 3, and 3 rows need 2. With a stride of 3
  // the last V byte is at index 2 * 3 - 1 = 5.
  EXPECT_EQ(buffer->stride(webrtc::kUPlane), 3);
  buffer->SetToColor(1, 2, 3);
  // The last V byte lies inside the allocation (the sanitizer checks the write).
  const uint8_t* v = buffer->data(webrtc::kVPlane);
  EXPECT_EQ(v[2 * buffer->stride(webrtc::kVPlane) - 1], 3);
}

TEST(VideoFrameTest, ConvertToRgbChecksTheBuffer) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(4, 2);
  buffer->SetToColor(82, 90, 240);  // red
  WebRtcVideoFrame frame(buffer, 0, webrtc::kVideoRotation_0);
  // 4 bytes for each of 4 * 2 pixels is 32; the 0xAA fill shows whether anything was written.
  std::vector<uint8_t> rgb(4 * 4 * 2, 0xAA);
  // The result is the size needed, 32, even when the buffer holds only 10 bytes, so a caller must
  // compare it with its own size.
  EXPECT_EQ(frame.ConvertToRGBBuffer(FOURCC_ARGB, rgb.data(), 10, 16), 32u);
  EXPECT_EQ(rgb[0], 0xAA) << "too small: nothing written";
  EXPECT_EQ(frame.ConvertToRGBBuffer(FOURCC_ARGB, rgb.data(), rgb.size(), 16), 32u);
  EXPECT_LT(rgb[0], 10);   // blue
  EXPECT_GT(rgb[2], 240);  // red
  // Unlike a short buffer, a stride of 8 for a row of 16 bytes gives 0, and so does a target
  // format that is not RGB.
  EXPECT_EQ(frame.ConvertToRGBBuffer(FOURCC_ARGB, rgb.data(), rgb.size(), 8), 0u) << "stride < row";
  EXPECT_EQ(frame.ConvertToRGBBuffer(FOURCC_NV12, rgb.data(), rgb.size(), 16), 0u);
}

TEST(VideoFormatTest, TextAndIntervals) {
  // The 30 passed to FpsToInterval must come back from both framerate() and the text. A fourcc of
  // 0 leaves the format name out.
  const VideoFormat f(640, 480, VideoFormat::FpsToInterval(30), FOURCC_I420);
  EXPECT_EQ(f.ToString(), "I420 640x480x30");
  EXPECT_EQ(f.framerate(), 30);
  EXPECT_EQ(VideoFormat(1, 1, VideoFormat::FpsToInterval(30), 0).ToString(), "1x1x30");
  EXPECT_TRUE(VideoFormat().IsSize0x0());
  EXPECT_EQ(GetFourccName(FOURCC_RAW), "raw ");
}

// Start touches no device and only returns CS_RUNNING; the state test relies on StartCapturing to
// announce it. Stop sets its state directly.
class FakeCapturer : public VideoCapturer {
 public:
  FakeCapturer() : VideoCapturer(nullptr) {}
  CaptureState Start(const VideoFormat& format) override {
    SetCaptureFormat(&format);
    return CS_RUNNING;
  }
  void Stop() override { SetCaptureState(CS_STOPPED); }
  bool IsRunning() override { return capture_state() == CS_RUNNING; }
  bool IsScreencast() const override { return false; }
  bool GetPreferredFourccs(std::vector<uint32_t>*) override { return false; }
  void Deliver(const VideoFrame& frame) { OnFrame(this, &frame); }
  using VideoCapturer::SetSupportedFormats;
};

class Sink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // Width is enough to tell the orientation: a 4x2 frame arrives 4 wide as it is and 2 wide after
  // a quarter turn.
  void OnFrame(const VideoFrame& frame) override { widths.push_back(frame.width()); }
  std::vector<int> widths;
};

TEST(VideoCapturerTest, SinksGetUprightFramesWhenTheyAskAndNoneAfterRemoval) {
  FakeCapturer capturer;
  Sink raw, upright;
  rtc::VideoSinkWants wants;
  capturer.AddOrUpdateSink(&raw, wants);
  wants.rotation_applied = true;
  capturer.AddOrUpdateSink(&upright, wants);
  // Adding a known sink updates its entry, so the count stays at 2 and one frame reaches it once.
  capturer.AddOrUpdateSink(&upright, wants);
  EXPECT_EQ(capturer.sink_count(), 2u);
  capturer.Deliver(*Counting(webrtc::kVideoRotation_270));
  EXPECT_EQ(raw.widths, std::vector<int>{4});
  EXPECT_EQ(upright.widths, std::vector<int>{2});
  capturer.RemoveSink(&raw);
  capturer.Deliver(*Counting(webrtc::kVideoRotation_0));
  EXPECT_EQ(raw.widths.size(), 1u);
  EXPECT_EQ(upright.widths.size(), 2u);

  std::vector<CaptureState> states;
  struct Watcher : sigslot::has_slots<> {
    std::vector<CaptureState>* out;
    void On(VideoCapturer*, CaptureState s) { out->push_back(s); }
  } watcher;
  watcher.out = &states;
  capturer.SignalStateChange.connect(&watcher, &Watcher::On);
  EXPECT_TRUE(capturer.StartCapturing(VideoFormat(320, 240, VideoFormat::FpsToInterval(15), 0)));
  capturer.Stop();
  // The state is already CS_STOPPED, so this call must not signal a second time.
  capturer.Stop();
  EXPECT_EQ(states, (std::vector<CaptureState>{CS_RUNNING, CS_STOPPED}));
}

TEST(VideoCapturerTest, BestFormatIsTheNearestSize) {
  FakeCapturer capturer;
  VideoFormat best;
  const VideoFormat want(1000, 600, VideoFormat::FpsToInterval(30), 0);
  ASSERT_TRUE(capturer.GetBestCaptureFormat(want, &best));
  EXPECT_EQ(best, want) << "no formats known: the wanted one";
  capturer.SetSupportedFormats({VideoFormat(640, 480, VideoFormat::FpsToInterval(30), FOURCC_I420),
                                VideoFormat(1280, 720, VideoFormat::FpsToInterval(30), FOURCC_I420)});
  // 1280 is 280 columns from the wanted 1000 and 640 is 360 away, while both heights differ by
  // 120, so 1280x720 is nearer.
  ASSERT_TRUE(capturer.GetBestCaptureFormat(want, &best));
  EXPECT_EQ(best.width, 1280);
  EXPECT_FALSE(capturer.GetBestCaptureFormat(want, nullptr));
}

}  // namespace
}  // namespace cricket
