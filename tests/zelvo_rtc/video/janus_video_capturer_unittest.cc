/*
 * Runs JanusVideoCapturer against test cameras that are switched on by an environment variable, so
 * the camera count is under the tests' control. The fixture gives a test a started worker thread
 * and a fresh proxy; Start, Stop and the proxy's destruction are sent to the worker with a
 * blocking Invoke, while camera names and sinks are set from the test thread. Frames arrive
 * outside the test's own flow, so MeanSink keeps its results in atomics and the tests poll it.
 * Where return values say too little, captured log text shows which path was taken.
 */
#include "zelvo_rtc/janus_video_capturer.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fixtures/video/temp_config_home.h"
#include "tests/zelvo_rtc/video/log_capture.h"
#include "webrtc/base/thread.h"
#include "webrtc/modules/video_capture/objc/capture_device.h"
#include "zelvo_rtc/janus_device_api.h"

namespace zelvo_rtc {
namespace {

using std::chrono::milliseconds;

// Counts frames and keeps the mean luma of the newest one.
class MeanSink : public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  // Rows are reached through the pitch, not the width, because a row may carry padding. The sum is
  // 64 bits wide so that a large frame can't overflow it, and a frame without pixels gives mean 0
  // instead of a division by zero.
  void OnFrame(const cricket::VideoFrame& frame) override {
    const int w = frame.width();
    const int h = frame.height();
    int64_t sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        sum += frame.GetYPlane()[y * frame.GetYPitch() + x];
    mean_ = w * h > 0 ? static_cast<int>(sum / (w * h)) : 0;
    width_ = w;
    // Counted last: a waiter that sees the new count also sees the mean and width of that frame or
    // of a later one.
    ++frames_;
  }
  // Waits for `n` more frames; false on time-out.
  bool WaitMore(int n, int ms = 5000) {
    // The target counts from the moment of the call, so frames that came earlier don't help. With
    // the default 5000 ms the loop makes at most 500 naps of 10 ms.
    const int target = frames_ + n;
    for (int i = 0; i < ms / 10 && frames_ < target; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    // Read once more, so a frame that arrives during the last nap still counts as success.
    return frames_ >= target;
  }
  std::atomic<int> frames_{0};
  std::atomic<int> mean_{0};
  std::atomic<int> width_{0};
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the proxy exists; the final 1 overwrites a value inherited from the caller's
    // environment.
    setenv(webrtc::videocapturemodule::kTestCamerasEnv, "2", 1);
    worker_.reset(new rtc::Thread());
    ASSERT_TRUE(worker_->Start());
    proxy_.reset(new JanusVideoCapturer(worker_.get()));
  }
  void TearDown() override {
    // The proxy goes away on the worker, and Invoke returns after that is done, so the thread must
    // still be running here. The null check covers a SetUp that stopped at its assertion, since
    // TearDown runs then too.
    if (proxy_)
      worker_->Invoke<void>([this] { proxy_.reset(); });
    worker_->Stop();
    unsetenv(webrtc::videocapturemodule::kTestCamerasEnv);
  }
  cricket::CaptureState StartOnWorker(int w, int h) {
    cricket::VideoFormat format(w, h, cricket::VideoFormat::FpsToInterval(30), cricket::FOURCC_I420);
    // Invoke blocks until the lambda has run, which is why `format` can be captured by reference.
    return worker_->Invoke<cricket::CaptureState>([&] { return proxy_->Start(format); });
  }

  TempConfigHome config_home_;  // before the engine is first made
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<JanusVideoCapturer> proxy_;
};

TEST_F(ProxyTest, SwitchWhileRunningKeepsTheSinkAndChangesThePicture) {
  MeanSink sink;
  proxy_->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ASSERT_TRUE(proxy_->SetCaptureName("Test Camera 1"));
  EXPECT_EQ(StartOnWorker(320, 240), cricket::CS_RUNNING);
  EXPECT_EQ(proxy_->capture_state(), cricket::CS_RUNNING);
  ASSERT_TRUE(sink.WaitMore(3));
  // Taken after three frames, so it is a real brightness of camera 1 and not the initial 0.
  const int ball_mean = sink.mean_;  // a small ball on black
  EXPECT_EQ(sink.width_, 320);

  ASSERT_TRUE(proxy_->SetCaptureName("Test Camera 2"));
  EXPECT_EQ(proxy_->capture_name(), "Test Camera 2");
  EXPECT_EQ(proxy_->capture_state(), cricket::CS_RUNNING);
  EXPECT_TRUE(proxy_->IsRunning());
  // Five new frames leave room for a late one from camera 1 before the brightness is compared.
  ASSERT_TRUE(sink.WaitMore(5));
  EXPECT_GT(sink.mean_, ball_mean + 40) << "the bright bars of camera 2";
  EXPECT_EQ(proxy_->GetVideoDevice() >= 0, true);
  EXPECT_EQ(proxy_->sink_count(), 1u);

  // The same name again: nothing restarts.
  LogCapture log;
  EXPECT_TRUE(proxy_->SetCaptureName("Test Camera 2"));
  EXPECT_TRUE(log.Has("same capture Test Camera 2 skip"));
  EXPECT_FALSE(log.Has("StopCapture"));

  worker_->Invoke<void>([this] { proxy_->Stop(); });
  EXPECT_EQ(proxy_->capture_state(), cricket::CS_STOPPED);
  EXPECT_FALSE(proxy_->IsRunning());
  // Stop has returned, so the count must now be final. At 30 frames a second, a camera still
  // running would add about four frames in the 150 ms below.
  const int stopped_at = sink.frames_;
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(sink.frames_, stopped_at);
}

TEST_F(ProxyTest, SwitchWhileStoppedOnlyAttaches) {
  // Without a camera, Start reports CS_NO_DEVICE as its result, while the stored state stays
  // CS_STOPPED.
  EXPECT_EQ(StartOnWorker(320, 240), cricket::CS_NO_DEVICE);
  EXPECT_EQ(proxy_->capture_state(), cricket::CS_STOPPED);
  EXPECT_FALSE(proxy_->IsRunning());
  EXPECT_FALSE(proxy_->IsScreencast());
  cricket::VideoFormat best;
  EXPECT_FALSE(proxy_->GetBestCaptureFormat(cricket::VideoFormat(), &best));

  ASSERT_TRUE(proxy_->SetCaptureName("Test Camera 1"));
  EXPECT_FALSE(proxy_->IsRunning());
  ASSERT_NE(proxy_->GetSupportedFormats(), nullptr);
  EXPECT_EQ(proxy_->GetSupportedFormats()->size(), 4u);
  // A wish of 1000 by 600 is answered with a format 1280 wide, so the proxy maps a free size to
  // one the camera offers.
  cricket::VideoFormat desired(1000, 600, cricket::VideoFormat::FpsToInterval(30), 0);
  ASSERT_TRUE(proxy_->GetBestCaptureFormat(desired, &best));
  EXPECT_EQ(best.width, 1280);

  // With a camera already attached, automatic selection returns false and leaves the name alone.
  EXPECT_FALSE(proxy_->AutoSelectCapture());
  EXPECT_EQ(proxy_->capture_name(), "Test Camera 1");

  MeanSink sink;
  proxy_->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  EXPECT_EQ(StartOnWorker(320, 240), cricket::CS_RUNNING);
  EXPECT_TRUE(sink.WaitMore(2));
}

TEST_F(ProxyTest, DeviceIndicesAndUnpluggedCameras) {
  std::vector<cricket::Device> devices;
  const int n = JanusVideoCapturer::GetVideoDevices(devices);
  // At least two, not exactly two: a machine may list further cameras.
  ASSERT_GE(n, 2);
  const int cam2 = IdxByName(devices, "Test Camera 2");
  ASSERT_GE(cam2, 0);
  // A mere prefix of a camera name must not match.
  EXPECT_EQ(IdxByName(devices, "Test Camera"), -1);

  LogCapture log;
  EXPECT_FALSE(proxy_->SetVideoDevice(-1));
  // `n` is the first index past the end, so this and -1 test both borders of the range.
  EXPECT_FALSE(proxy_->SetVideoDevice(n));
  EXPECT_TRUE(log.Has("index out of range"));
  EXPECT_TRUE(log.Has("unable to find device with index -1"));
  EXPECT_TRUE(log.Has("unable to find device with index " + std::to_string(n)));

  ASSERT_TRUE(proxy_->SetVideoDevice(cam2));
  EXPECT_EQ(proxy_->capture_name(), "Test Camera 2");
  EXPECT_EQ(proxy_->GetVideoDevice(), cam2);
  // Takes camera 2 away while it is selected. The index turns to -1 with no other call in between,
  // so it follows the current device list and isn't a number remembered from SetVideoDevice.
  setenv(webrtc::videocapturemodule::kTestCamerasEnv, "1", 1);
  EXPECT_EQ(proxy_->GetVideoDevice(), -1);
}

TEST_F(ProxyTest, FailedSwitchForgetsTheOldNameSoItCanBeReopened) {
  ASSERT_TRUE(proxy_->SetCaptureName("Test Camera 1"));
  LogCapture log;
  EXPECT_FALSE(proxy_->SetCaptureName("Test Camera 9"));
  EXPECT_TRUE(log.Has("unable to lookupDeviceName Test Camera 9"));
  // This line carries the name of the camera that was given up, not of the one that couldn't be
  // found.
  EXPECT_TRUE(log.Has("SetCaptureName Test Camera 1 error!"));
  EXPECT_FALSE(proxy_->IsRunning());
  // The camera was released by the failed switch; asking for it again re-attaches it.
  EXPECT_TRUE(proxy_->SetCaptureName("Test Camera 1"));
  EXPECT_FALSE(log.Has("same capture Test Camera 1"));
  EXPECT_EQ(proxy_->GetSupportedFormats()->size(), 4u);
}

TEST_F(ProxyTest, AutoSelectTakesTheFirstCamera) {
  std::vector<cricket::Device> devices;
  JanusVideoCapturer::GetVideoDevices(devices);
  ASSERT_FALSE(devices.empty());
  EXPECT_TRUE(proxy_->AutoSelectCapture());
  EXPECT_EQ(proxy_->capture_name(), devices[0].name);
  EXPECT_FALSE(proxy_->AutoSelectCapture());

  // The caller owns the returned capturer; an unknown name gives null.
  std::unique_ptr<cricket::VideoCapturer> plain(JanusVideoCapturer::CreateVideoCapture("Test Camera 2"));
  EXPECT_NE(plain, nullptr);
  EXPECT_EQ(JanusVideoCapturer::CreateVideoCapture("nope"), nullptr);
}

TEST_F(ProxyTest, EngineListsTheCamerasIntoTheCallersArray) {
  JanusDevice* engine = JanusDevice::Instance();
  // A null array asks for the number of cameras.
  const int n = engine->GetVideoCaptureDevices(nullptr, 0);
  ASSERT_GE(n, 2);
  IdName names[3];
  // Zeroed so that an entry the engine didn't write reads as an empty name.
  memset(names, 0, sizeof(names));
  EXPECT_EQ(engine->GetVideoCaptureDevices(names, 1), 1);
  EXPECT_STRNE(names[0].get_name(), "");
  EXPECT_STREQ(names[1].get_name(), "") << "nothing past the count";
  // A real array with room for none gives 0, unlike the null array above, which gives the total.
  EXPECT_EQ(engine->GetVideoCaptureDevices(names, 0), 0);
}

TEST_F(ProxyTest, PreferredFourccsReplaceTheVector) {
  // Filled with other values first, to show that the old content is dropped and not appended to;
  // the comparison below also fixes the order.
  std::vector<uint32_t> fourccs = {1, 2, 3};
  EXPECT_FALSE(proxy_->GetPreferredFourccs(nullptr));
  ASSERT_TRUE(proxy_->GetPreferredFourccs(&fourccs));
  EXPECT_EQ(fourccs, (std::vector<uint32_t>{cricket::FOURCC_I420, cricket::FOURCC_YV12,
                                            cricket::FOURCC_NV12, cricket::FOURCC_YUY2,
                                            cricket::FOURCC_ARGB}));
}

}  // namespace
}  // namespace zelvo_rtc
