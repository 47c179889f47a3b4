/*
 * Runs the screen capturer against a private Xvfb server and checks the I420 frames it delivers:
 * size, colours, cursor, cropping, pacing and refused starts. CaptureHarness owns the server, a
 * display connection for drawing test windows, the capture thread and the capturer. A test draws,
 * syncs with the server, starts a capture and waits for a frame in FrameKeeper, which a lock
 * guards because frames arrive on another thread. The capturer must be destroyed on its own thread
 * before that thread stops. The last test needs no server and feeds pixels straight to
 * ProcessRGB().
 */
#include "zelvo_rtc/janus_screen_capturer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fixtures/video/xvfb.h"
#include "tests/zelvo_rtc/video/log_capture.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/webrtcvideoframe.h"

// Last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using std::chrono::milliseconds;

// Keeps a copy of the newest frame; frames arrive on the capture thread.
class FrameKeeper : public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  void OnFrame(const cricket::VideoFrame& frame) override {
    rtc::CritScope lock(&lock_);
    // The frame is only lent for the duration of the call, so a copy is kept; reset() frees the
    // one before it.
    last_.reset(frame.Copy());
    ++frames_;
  }
  int frames() {
    rtc::CritScope lock(&lock_);
    return frames_;
  }
  // Looks ms / 10 times, so 5000 means 500 looks and a value below 10 returns null without
  // looking. The lock is dropped before each sleep, otherwise OnFrame() could not store anything.
  // The frame stays stored, so a second call may return the same picture.
  std::unique_ptr<cricket::VideoFrame> WaitFrame(int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
      {
        rtc::CritScope lock(&lock_);
        if (last_)
          return std::unique_ptr<cricket::VideoFrame>(last_->Copy());
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return nullptr;
  }

 private:
  rtc::CriticalSection lock_;
  std::unique_ptr<cricket::VideoFrame> last_;
  int frames_ = 0;
};

struct Yuv {
  int y, u, v;
};

// I420 has one U and one V sample for each 2x2 block of pixels, so (150, 50) reads its chroma at
// (75, 25). Rows are stepped by pitch, which may be larger than the width.
Yuv At(const cricket::VideoFrame& f, int x, int y) {
  return Yuv{f.GetYPlane()[y * f.GetYPitch() + x], f.GetUPlane()[(y / 2) * f.GetUPitch() + x / 2],
             f.GetVPlane()[(y / 2) * f.GetVPitch() + x / 2]};
}

void ExpectColour(const cricket::VideoFrame& f, int x, int y, Yuv want, const char* what) {
  const Yuv got = At(f, x, y);
  EXPECT_NEAR(got.y, want.y, 3) << what << " Y at " << x << "," << y;
  EXPECT_NEAR(got.u, want.u, 3) << what << " U at " << x << "," << y;
  EXPECT_NEAR(got.v, want.v, 3) << what << " V at " << x << "," << y;
}

// BT.601 studio range, as the conversion writes them.
const Yuv kRed{82, 90, 240};
const Yuv kBlue{41, 240, 110};
const Yuv kGreen{144, 54, 34};
// The luma adds up from the others: red gives 82 - 16 = 66 and green 144 - 16 = 128, so yellow is
// 16 + 66 + 128 = 210.
const Yuv kYellow{210, 16, 146};

class CaptureHarness {
 public:
  // The display is exported first because the capturer is given no display name and has to find
  // this server through the environment. If Xvfb did not start, display_ stays null and ok() is
  // false.
  CaptureHarness(int screen_w, int screen_h) : xvfb_(screen_w, screen_h) {
    if (xvfb_.ok()) {
      xvfb_.Export();
      display_ = XOpenDisplay(xvfb_.display().c_str());
    }
    thread_.Start();
  }
  // The capturer goes first, since Destroy() needs the thread still running to carry out its
  // Invoke.
  ~CaptureHarness() {
    Destroy();
    thread_.Stop();
    if (display_)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  rtc::Thread* thread() { return &thread_; }

  // A parent of 0 means the root window. XSync() waits until the server has handled the requests,
  // so the window exists before the capturer looks for it.
  Window MakeWindow(Window parent, int x, int y, int w, int h, unsigned long colour) {
    Window win = XCreateSimpleWindow(display_, parent ? parent : DefaultRootWindow(display_), x, y,
                                     w, h, 0, 0, colour);
    XMapWindow(display_, win);
    XSync(display_, False);
    return win;
  }

  // Starts a capturer of `id` with a budget of w x h at 15 fps; its state.
  cricket::CaptureState Start(const cricket::ScreencastId& id, int w, int h, bool crop = false) {
    // Each call makes a new capturer, so a test may start several in a row. crop_ and the sink are
    // set before Start() so that they apply from the first frame. A budget of 0 x 0 sets no limit.
    capturer_.reset(new JanusScreenCapturer(id, &thread_));
    capturer_->crop_ = crop;
    capturer_->AddOrUpdateSink(&sink_, rtc::VideoSinkWants());
    return capturer_->Start(
        cricket::VideoFormat(w, h, cricket::VideoFormat::FpsToInterval(15), cricket::FOURCC_I420));
  }
  void Destroy() {
    // Invoke() blocks until the capturer is gone. Calling this again is fine, as resetting an
    // empty pointer does nothing; the destructor relies on that after a test has called it.
    thread_.Invoke<void>([this] { capturer_.reset(); });
  }

  JanusScreenCapturer* capturer() { return capturer_.get(); }
  FrameKeeper& sink() { return sink_; }

 private:
  Xvfb xvfb_;
  Display* display_ = nullptr;
  rtc::Thread thread_;
  std::unique_ptr<JanusScreenCapturer> capturer_;
  // Destroyed before capturer_ by member order, so the destructor's Destroy() must already have
  // emptied capturer_.
  FrameKeeper sink_;
};

struct SizeCase {
  int screen_w, screen_h, budget_w, budget_h, out_w, out_h;
};

class ScreenSizeTest : public ::testing::TestWithParam<SizeCase> {};

// 2880x1800 halved is 1440x900, over 1280x720, so the factor is 3: 960x600. 1366x768 halved is
// 683x384, made even as 682x384; that is wider than 640, but its 261888 pixels are fewer than the
// 307200 of 640x480. Without a budget, 1921x1081 only loses its odd column and row.
TEST_P(ScreenSizeTest, ShrinksByTheSmallestIntegerFactor) {
  const SizeCase c = GetParam();
  CaptureHarness h(c.screen_w, c.screen_h);
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(h.Start(cricket::ScreencastId(rtc::DesktopId(0, 0)), c.budget_w, c.budget_h),
            cricket::CS_RUNNING);
  std::unique_ptr<cricket::VideoFrame> frame = h.sink().WaitFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), c.out_w);
  EXPECT_EQ(frame->height(), c.out_h);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenSizeTest,
                         ::testing::Values(SizeCase{2880, 1800, 1280, 720, 960, 600},
                                           SizeCase{1366, 768, 640, 480, 682, 384},
                                           SizeCase{1921, 1081, 0, 0, 1920, 1080}));

TEST(ScreenCapturerTest, WindowOfKnownColoursWithTheCursor) {
  CaptureHarness h(640, 480);
  ASSERT_TRUE(h.ok());
  Display* d = h.display();
  Window win = h.MakeWindow(0, 10, 20, 200, 100, 0xff0000);
  // The child covers the right half of the red window, x from 100 to 199, and shows that the
  // capture includes child windows.
  h.MakeWindow(win, 100, 0, 100, 100, 0x0000ff);
  // A solid green 16x16 cursor with its hot spot at the top-left corner.
  Pixmap bits = XCreatePixmap(d, win, 16, 16, 1);
  GC gc = XCreateGC(d, bits, 0, nullptr);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, bits, gc, 0, 0, 16, 16);
  XColor green, black;
  green.red = 0;
  green.green = 0xffff;
  green.blue = 0;
  black.red = black.green = black.blue = 0;
  // The filled bitmap is both source and mask, so all 256 pixels are opaque and take the first
  // colour, green.
  Cursor cursor = XCreatePixmapCursor(d, bits, bits, &green, &black, 0, 0);
  XDefineCursor(d, win, cursor);
  // Puts the pointer at (20, 30) within the window, so the cursor covers x 20 to 35 and y 30 to
  // 45. The point (28, 38) is inside it and (50, 30) is not. These are window coordinates; an
  // offset left in from the window's place at (10, 20) would miss.
  XWarpPointer(d, None, win, 0, 0, 0, 0, 20, 30);
  XSync(d, False);

  ASSERT_EQ(h.Start(cricket::ScreencastId(rtc::WindowId(win)), 0, 0), cricket::CS_RUNNING);
  std::unique_ptr<cricket::VideoFrame> frame = h.sink().WaitFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 200);
  EXPECT_EQ(frame->height(), 100);
  ExpectColour(*frame, 60, 80, kRed, "window");
  ExpectColour(*frame, 150, 50, kBlue, "child");
  ExpectColour(*frame, 28, 38, kGreen, "cursor");
  ExpectColour(*frame, 50, 30, kRed, "beside the cursor");
  XFreeGC(d, gc);
  XFreePixmap(d, bits);
}

TEST(ScreenCapturerTest, CroppingSeesWhatCoversTheWindow) {
  CaptureHarness h(640, 480);
  ASSERT_TRUE(h.ok());
  Window win = h.MakeWindow(0, 10, 20, 200, 100, 0x0000ff);
  // The window spans x 10 to 209 on the screen, so a cover starting at 160 hides its columns from
  // 150 on. The probe at x = 180 is under the cover and the one at 40 is not.
  h.MakeWindow(0, 160, 20, 100, 100, 0xffff00);  // covers the right quarter
  // Parks the pointer far from the window so that no cursor is drawn over the probed points.
  XWarpPointer(h.display(), None, DefaultRootWindow(h.display()), 0, 0, 0, 0, 600, 400);
  XSync(h.display(), False);

  ASSERT_EQ(h.Start(cricket::ScreencastId(rtc::WindowId(win)), 0, 0, /*crop=*/true),
            cricket::CS_RUNNING);
  std::unique_ptr<cricket::VideoFrame> cropped = h.sink().WaitFrame();
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->width(), 200);
  ExpectColour(*cropped, 40, 50, kBlue, "cropped, free part");
  ExpectColour(*cropped, 180, 50, kYellow, "cropped, covered part");
  h.Destroy();

  // The same layout on a second server, captured without cropping: the probe under the cover must
  // now show the window's own blue.
  CaptureHarness composite_harness(640, 480);
  ASSERT_TRUE(composite_harness.ok());
  Window w2 = composite_harness.MakeWindow(0, 10, 20, 200, 100, 0x0000ff);
  composite_harness.MakeWindow(0, 160, 20, 100, 100, 0xffff00);
  ASSERT_EQ(composite_harness.Start(cricket::ScreencastId(rtc::WindowId(w2)), 0, 0),
            cricket::CS_RUNNING);
  std::unique_ptr<cricket::VideoFrame> own = composite_harness.sink().WaitFrame();
  ASSERT_TRUE(own);
  ExpectColour(*own, 180, 50, kBlue, "composited window under the cover");
}

TEST(ScreenCapturerTest, OddWindowIsCutToTheBudget) {
  CaptureHarness h(2000, 1200);
  ASSERT_TRUE(h.ok());
  // The odd size counts against the budget before it is made even: cut first to 1920x1080 it would
  // fit at factor 1, but 1921x1081 does not, so it is halved to 960x540.
  Window win = h.MakeWindow(0, 0, 0, 1921, 1081, 0x00ff00);
  ASSERT_EQ(h.Start(cricket::ScreencastId(rtc::WindowId(win)), 1920, 1080), cricket::CS_RUNNING);
  std::unique_ptr<cricket::VideoFrame> frame = h.sink().WaitFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 960);
  EXPECT_EQ(frame->height(), 540);
  ExpectColour(*frame, 480, 270, kGreen, "scaled window");
}

TEST(ScreenCapturerTest, OnePixelWideWindowDeliversNothing) {
  CaptureHarness h(320, 240);
  ASSERT_TRUE(h.ok());
  Window win = h.MakeWindow(0, 5, 5, 1, 50, 0xff0000);
  LogCapture log;
  ASSERT_EQ(h.Start(cricket::ScreencastId(rtc::WindowId(win)), 0, 0), cricket::CS_RUNNING);
  // Waits up to a second for a capture to be handled; without this, a count of 0 frames could just
  // mean that none had been taken yet. The width of 1 is rounded down to an even 0, so there is
  // nothing to deliver although Start() succeeded.
  for (int i = 0; i < 100 && !log.Has("GotFrame 0x50"); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(log.Has("GotFrame 0x50, scale=1, dest 0x50"));
  EXPECT_EQ(h.sink().frames(), 0);
}

TEST(ScreenCapturerTest, StartsOnceAndRefusesWhatItCannotSelect) {
  CaptureHarness h(320, 240);
  ASSERT_TRUE(h.ok());
  LogCapture log;
  ASSERT_EQ(h.Start(cricket::ScreencastId(rtc::DesktopId(0, 0)), 320, 240), cricket::CS_RUNNING);
  const cricket::VideoFormat format(320, 240, cricket::VideoFormat::FpsToInterval(15), 0);
  EXPECT_EQ(h.capturer()->Start(format), cricket::CS_FAILED);
  // Stop() does not end the capture here: the capturer still reports running and goes on refusing
  // a second start.
  h.capturer()->Stop();
  EXPECT_TRUE(h.capturer()->IsRunning());
  EXPECT_EQ(h.capturer()->Start(format), cricket::CS_FAILED);
  EXPECT_TRUE(log.Has("The file video capturer is already running"));

  // A window made and then destroyed gives an id that was valid but no longer names anything.
  // XSync() makes sure it is gone before the capturer searches.
  Window gone = h.MakeWindow(0, 0, 0, 50, 50, 0);
  XDestroyWindow(h.display(), gone);
  XSync(h.display(), False);
  EXPECT_EQ(h.Start(cricket::ScreencastId(rtc::WindowId(gone)), 0, 0), cricket::CS_FAILED);
  EXPECT_TRUE(log.Has("unable to find window " + std::to_string(gone)));
  EXPECT_EQ(h.Start(cricket::ScreencastId(rtc::DesktopId(0, 7)), 0, 0), cricket::CS_FAILED);
  EXPECT_TRUE(log.Has("unable to find screen 7"));
  EXPECT_EQ(h.Start(cricket::ScreencastId(), 0, 0), cricket::CS_FAILED);
  EXPECT_FALSE(h.capturer()->IsRunning());
}

// Delivery is part of the capture: a sink that takes 120 ms at a 66 ms interval makes the timer
// wait only 10 ms for the next capture.
class SlowSink : public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  void OnFrame(const cricket::VideoFrame&) override {
    std::this_thread::sleep_for(milliseconds(120));
    ++frames;
  }
  // Atomic because the capture thread counts while the test's thread reads.
  std::atomic<int> frames{0};
};

TEST(ScreenCapturerTest, SlowCaptureSchedulesTheNextSoon) {
  CaptureHarness h(320, 240);
  ASSERT_TRUE(h.ok());
  SlowSink slow;
  LogCapture log;
  ASSERT_EQ(h.Start(cricket::ScreencastId(rtc::DesktopId(0, 0)), 320, 240), cricket::CS_RUNNING);
  // Added to a capture that is already running, beside the harness's own sink.
  h.capturer()->AddOrUpdateSink(&slow, rtc::VideoSinkWants());
  for (int i = 0; i < 300 && slow.frames < 3; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_GE(slow.frames, 3);
  EXPECT_TRUE(log.Has("capture took too much time -"));
  // The interval is in nanoseconds: 1000000000 / 15, rounded down.
  EXPECT_TRUE(log.Has(", interval=66666666"));
  // slow is destroyed before the harness, so it must be detached while the capturer is still
  // delivering.
  h.capturer()->RemoveSink(&slow);
}

TEST(ScreenCapturerTest, PackedRgbRowsAreReadBottomUpAndUnknownFormatsDropped) {
  rtc::Thread thread;
  thread.Start();
  std::unique_ptr<JanusScreenCapturer> capturer(
      new JanusScreenCapturer(cricket::ScreencastId(rtc::DesktopId(0, 0)), &thread));
  FrameKeeper sink;
  capturer->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  // 4x2 pixels, 3 bytes each: top row white, bottom row black, as stored bottom-up.
  uint8_t rgb[2][12];
  memset(rgb[0], 0xff, 12);
  memset(rgb[1], 0x00, 12);
  LogCapture log;
  // Invoke() returns only when both calls are done, so the pixels on this stack outlive their use.
  // The second call passes a format that is not handled, and the count of 1 below shows that it
  // delivered nothing.
  thread.Invoke<void>([&] {
    capturer->ProcessRGB(&rgb[0][0], 12, 4, 2, cricket::FOURCC_RGB3);
    capturer->ProcessRGB(&rgb[0][0], 12, 4, 2, cricket::FOURCC_YUY2);
  });
  std::unique_ptr<cricket::VideoFrame> frame = sink.WaitFrame(100);
  ASSERT_TRUE(frame);
  EXPECT_EQ(sink.frames(), 1);
  EXPECT_LT(frame->GetYPlane()[0], 20) << "top row comes from the last stored row";
  // Indexing by the pitch reaches the first pixel of the second row, which holds the white row
  // stored first. In studio range white is near 235 and black near 16, hence the bounds of 230 and
  // 20.
  EXPECT_GT(frame->GetYPlane()[frame->GetYPitch()], 230);
  EXPECT_TRUE(log.Has("unknown fourcc " + std::to_string(cricket::FOURCC_YUY2)));

  // The 7 put in beforehand must be gone afterwards: the list is replaced, not added to.
  std::vector<uint32_t> fourccs = {7};
  EXPECT_TRUE(capturer->GetPreferredFourccs(&fourccs));
  EXPECT_EQ(fourccs, (std::vector<uint32_t>{cricket::FOURCC_I420, cricket::FOURCC_ARGB}));
  EXPECT_FALSE(capturer->GetPreferredFourccs(nullptr));
  EXPECT_TRUE(capturer->IsScreencast());
  EXPECT_FALSE(capturer->IsRunning());
  // Destroyed on its own thread, while the sink it points to and the thread both still exist.
  thread.Invoke<void>([&] { capturer.reset(); });
}

}  // namespace
