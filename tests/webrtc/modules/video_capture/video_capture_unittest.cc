/*
 * Covers video capture from listing cameras to handing converted frames to a callback. Most tests
 * use the built-in test cameras, which the fixture enables through an environment variable, and
 * look up a camera's id by its name before creating a module. Frames and log lines arrive on other
 * threads, so FrameSink and Lines collect them under a lock and tests poll with a time limit.
 * Format choice, buffer sizes and frame conversion are tested without a camera, on hand-made
 * input.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/logging.h"
#include "webrtc/media/devices/devicemanager.h"
#include "webrtc/modules/video_capture/objc/capture_device.h"
#include "webrtc/modules/video_capture/objc/dispatcher.h"
#include "webrtc/modules/video_capture/objc/rtc_video_capture_objc.h"
#include "webrtc/modules/video_capture/objc/video_capture.h"
#include "webrtc/modules/video_capture/video_capture_factory.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

using std::chrono::milliseconds;

// Gathers the log into one string, so that a test can wait for a message written by another
// thread. It receives messages from construction to destruction, and the text is never cleared: a
// line logged before WaitFor is called is found too.
class Lines : public rtc::LogSink {
 public:
  Lines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~Lines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& m) override {
    rtc::CritScope lock(&lock_);
    text_ += m;
  }
  bool WaitFor(const std::string& s, int ms = 3000) {
    // Looks once per 10 ms, so a limit of 10 means a single look without a second chance.
    for (int i = 0; i < ms / 10; ++i) {
      {
        // The lock ends with this inner block; holding it during the sleep would stall every
        // thread that logs.
        rtc::CritScope lock(&lock_);
        if (text_.find(s) != std::string::npos)
          return true;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

 private:
  rtc::CriticalSection lock_;
  std::string text_;
};

// Keeps the newest frame's planes and counts frames.
class FrameSink : public VideoCaptureDataCallback {
 public:
  void OnIncomingCapturedFrame(int32_t, const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
                               int64_t, VideoRotation) override {
    rtc::CritScope lock(&lock_);
    // Holding a reference keeps the buffer alive after the callback returns and even after the
    // module stops.
    last_ = buffer;
    ++frames_;
  }
  int frames() {
    rtc::CritScope lock(&lock_);
    return frames_;
  }
  rtc::scoped_refptr<VideoFrameBuffer> last() {
    rtc::CritScope lock(&lock_);
    return last_;
  }
  // n is a total since the sink was made, not a number of further frames. The count is read once
  // more after the loop, so a frame that comes during the last sleep still counts.
  bool WaitFrames(int n, int ms = 5000) {
    for (int i = 0; i < ms / 10 && frames() < n; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    return frames() >= n;
  }

 private:
  rtc::CriticalSection lock_;
  rtc::scoped_refptr<VideoFrameBuffer> last_;
  int frames_ = 0;
};

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv(kTestCamerasEnv, "2", 1); }
  void TearDown() override { unsetenv(kTestCamerasEnv); }

  // Returns an empty id when no listed camera has the name, and Create refuses that.
  static std::string IdOf(const std::string& name) {
    for (const auto& d : ListCaptureDevices()) {
      if (d->localized_name == name)
        return d->unique_id;
    }
    return "";
  }
};

TEST_F(CameraTest, TestCamerasAreListedOnlyWhenAskedFor) {
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo(0));
  const uint32_t with = info->NumberOfDevices();
  unsetenv(kTestCamerasEnv);
  const uint32_t without = info->NumberOfDevices();
  // Comparing the two counts, instead of expecting exactly 2, lets the test pass on a machine with
  // cameras of its own. It also shows that one DeviceInfo object notices the changed variable.
  EXPECT_EQ(with, without + 2);
  setenv(kTestCamerasEnv, "2", 1);

  char name[8];  // shorter than the names: cut and terminated
  char id[kVideoCaptureUniqueNameLength];
  ASSERT_EQ(info->GetDeviceName(with - 1, name, sizeof(name), id, sizeof(id)), 0);
  // Seven characters and the terminating zero fill the buffer of 8.
  EXPECT_STREQ(name, "Test Ca");
  // Valid indexes end at with - 1; likewise the four capabilities below end at index 3.
  EXPECT_EQ(info->GetDeviceName(with, name, sizeof(name), id, sizeof(id)), -1);
  EXPECT_EQ(info->NumberOfCapabilities(id), 4);
  VideoCaptureCapability cap;
  ASSERT_EQ(info->GetCapability(id, 2, cap), 0);
  EXPECT_EQ(cap.width, 642);
  EXPECT_EQ(cap.rawType, kVideoNV12);
  EXPECT_EQ(info->GetCapability(id, 4, cap), -1);
  EXPECT_EQ(info->NumberOfCapabilities("no such camera"), -1);

  cricket::Device device;
  std::unique_ptr<cricket::DeviceManagerInterface> mgr(cricket::DeviceManagerFactory::Create());
  ASSERT_TRUE(mgr->Init());
  EXPECT_TRUE(mgr->GetVideoCaptureDevice("Test Camera 2", &device));
  EXPECT_EQ(device.id, IdOf("Test Camera 2"));
  EXPECT_FALSE(mgr->GetVideoCaptureDevice("Test Camera 3", &device));
}

TEST(CaptureFormatTest, NearestAcceptedFormatWins) {
  // The format choice works on a plain description, so no camera is needed here.
  CaptureDevice device;
  auto add = [&](int w, int h, const char* subtype) {
    CaptureFormat f;
    f.width = w;
    f.height = h;
    f.subtype = subtype;
    device.formats.push_back(f);
  };
  add(1000, 600, "jpeg");  // exact, but not an accepted subtype
  add(640, 480, "420v");
  add(1280, 720, "yuvs");
  add(1280, 720, "f420");
  struct Case {
    int w, h, want_w, want_h;
  } cases[] = {{1280, 720, 1280, 720}, {1000, 600, 1280, 720}, {640, 480, 640, 480},
               {0, 0, 640, 480}, {960, 600, 640, 480}};
  // The distance is the difference in width plus the difference in height. 1000x600 is 280+120 =
  // 400 from 1280x720 but 360+120 = 480 from 640x480, so the larger one wins; 0x0 is nearest to
  // the smallest format.
  for (const Case& c : cases) {
    auto f = RTCVideoCaptureIosObjC::supportedFormatForDevice(device, c.w, c.h);
    ASSERT_TRUE(f) << c.w;
    EXPECT_EQ(f->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(f->height, c.want_h) << c.w << "x" << c.h;
  }
  // A tie goes to the first: 960x600 is 320+120 from 1280x720 and 320+120 from 640x480.
  EXPECT_EQ(RTCVideoCaptureIosObjC::supportedFormatForDevice(device, 960, 600)->subtype, "420v");
  // Four formats were added and the jpeg one is left out.
  EXPECT_EQ(RTCVideoCaptureIosObjC::supportedFormatsForDevice(device).size(), 3u);

  CaptureDevice none;
  // The first format is the jpeg one, so this device has formats but no acceptable one.
  none.formats.push_back(device.formats[0]);
  Lines log;
  EXPECT_FALSE(RTCVideoCaptureIosObjC::supportedFormatForDevice(none, 640, 480));
  EXPECT_TRUE(log.WaitFor("No suitable capture format found.", 10));
}

TEST_F(CameraTest, CreateRefusesUnknownAndOverlongIds) {
  EXPECT_FALSE(VideoCaptureFactory::Create(0, nullptr));
  EXPECT_FALSE(VideoCaptureFactory::Create(0, ""));
  EXPECT_FALSE(VideoCaptureFactory::Create(0, "no such camera"));
  EXPECT_FALSE(VideoCaptureFactory::Create(0, std::string(1025, 'x').c_str()));
  // Shows that the refusals above are due to the ids and not to a factory that refuses everything.
  EXPECT_TRUE(VideoCaptureFactory::Create(0, IdOf("Test Camera 1").c_str()));
}

// A padded 642-pixel-wide NV12 frame is packed row by row: the SMPTE bars of camera 2 are
// vertical, so every row of the upper half must equal the first.
TEST_F(CameraTest, PaddedFramesArePackedRowByRow) {
  rtc::scoped_refptr<VideoCaptureModule> module =
      VideoCaptureFactory::Create(7, IdOf("Test Camera 2").c_str());
  ASSERT_TRUE(module);
  FrameSink sink;
  module->RegisterCaptureDataCallback(&sink);
  VideoCaptureCapability cap;
  cap.width = 642;
  cap.height = 480;
  cap.maxFPS = 30;
  ASSERT_EQ(module->StartCapture(cap), 0);
  EXPECT_TRUE(module->CaptureStarted());
  ASSERT_TRUE(sink.WaitFrames(3));
  // Stopped before the frame is examined; the sink's reference keeps its pixels available.
  module->StopCapture();
  EXPECT_FALSE(module->CaptureStarted());
  VideoCaptureCapability settings;
  module->CaptureSettings(settings);
  EXPECT_EQ(settings.rawType, kVideoNV12);
  EXPECT_EQ(settings.width, 642);

  rtc::scoped_refptr<VideoFrameBuffer> frame = sink.last();
  ASSERT_EQ(frame->width(), 642);
  ASSERT_EQ(frame->height(), 480);
  for (PlaneType plane : {kYPlane, kUPlane}) {
    // Only the upper half is compared: 240 of the 480 luma rows, and 120 rows of 321 samples in U,
    // as chroma is halved both ways.
    const int rows = plane == kYPlane ? 240 : 120;
    const int cols = plane == kYPlane ? 642 : 321;
    const uint8_t* p = frame->data(plane);
    // Rows are a stride apart, but only the visible columns are compared, because padding bytes
    // carry no picture.
    for (int row = 1; row < rows; ++row)
      ASSERT_EQ(memcmp(p, p + row * frame->stride(plane), cols), 0) << "plane " << plane << " row " << row;
  }
  // The bars differ across the row, so the check above is not vacuous.
  const uint8_t* y = frame->data(kYPlane);
  // Each position is ten pixels in from its edge, so they fall into different bars.
  EXPECT_NE(y[10], y[631]);
}

TEST_F(CameraTest, StartFailsWithoutCameraOrFormat) {
  rtc::scoped_refptr<VideoCaptureModule> module =
      VideoCaptureFactory::Create(0, IdOf("Test Camera 2").c_str());
  ASSERT_TRUE(module);
  // The module already exists and holds the camera's id, so StartCapture has to look the camera up
  // again to notice that it is gone.
  setenv(kTestCamerasEnv, "1", 1);  // camera 2 unplugged
  VideoCaptureCapability cap;
  cap.width = 640;
  cap.height = 480;
  EXPECT_EQ(module->StartCapture(cap), -1);
  EXPECT_FALSE(module->CaptureStarted());
}

TEST_F(CameraTest, NoFramesAfterTheModuleIsGone) {
  // Declared outside the block so that it outlives the module and can still count a late frame.
  FrameSink sink;
  {
    rtc::scoped_refptr<VideoCaptureModule> module =
        VideoCaptureFactory::Create(0, IdOf("Test Camera 1").c_str());
    ASSERT_TRUE(module);
    module->RegisterCaptureDataCallback(&sink);
    VideoCaptureCapability cap;
    cap.width = 320;
    cap.height = 240;
    cap.maxFPS = 60;
    ASSERT_EQ(module->StartCapture(cap), 0);
    ASSERT_TRUE(sink.WaitFrames(2));
  }
  // The module was released while capturing, without StopCapture, so its destruction alone has to
  // end delivery.
  const int at_release = sink.frames();
  // At the requested 60 frames per second this is about nine frame times, enough for a stray frame
  // to show.
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(sink.frames(), at_release);
}

TEST_F(CameraTest, OneRecoveryPerSuccessfulStart) {
  rtc::scoped_refptr<VideoCaptureModule> module =
      VideoCaptureFactory::Create(0, IdOf("Test Camera 1").c_str());
  ASSERT_TRUE(module);
  // The error handler and its retry flag are reachable only through the concrete class, which the
  // factory is expected to return here.
  auto* ios = static_cast<VideoCaptureIos*>(module.get());
  Lines log;
  ios->capture_object()->handleCaptureSessionRuntimeError("first");
  EXPECT_TRUE(log.WaitFor("Capture session runtime error: first"));
  EXPECT_TRUE(log.WaitFor("Attempting to recover from fatal capture error."));
  EXPECT_TRUE(log.WaitFor("Restarting capture session after error."));
  // No start has succeeded since the first error, so the retry flag is still set and this error
  // must not cause another restart.
  ios->capture_object()->handleCaptureSessionRuntimeError("second");
  EXPECT_TRUE(log.WaitFor("Previous fatal error recovery failed."));

  // A successful start clears the flag: the next error is retried again.
  VideoCaptureCapability cap;
  cap.width = 320;
  cap.height = 240;
  ASSERT_EQ(module->StartCapture(cap), 0);
  EXPECT_TRUE(log.WaitFor("Capture session started."));
  // The flag may be cleared a little after the message is logged, so it is polled for up to 3
  // seconds.
  for (int i = 0; i < 300 && ios->capture_object()->hasRetriedOnFatalError(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(ios->capture_object()->hasRetriedOnFatalError());
  module->StopCapture();
  EXPECT_TRUE(log.WaitFor("Capture session stopped."));
}

// A process that exits right after dropping a camera lets the session queue finish first: a
// start still loading GStreamer plugins while the libraries are finalised aborts inside GLib.
TEST_F(CameraTest, ExitFinishesTheSessionQueueFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the queues' threads must be the child's
  // The block runs in a child process, and the parent checks both its exit code and its stderr.
  EXPECT_EXIT(
      {
        {
          rtc::scoped_refptr<VideoCaptureModule> module =
              VideoCaptureFactory::Create(0, IdOf("Test Camera 1").c_str());
          VideoCaptureCapability cap;
          cap.width = 320;
          cap.height = 240;
          if (!module || module->StartCapture(cap) != 0)
            _exit(3);
          module->StopCapture();
        }
        RTCDispatcher::DispatchAsyncOnType(RTCDispatcherTypeCaptureSession, [] {
          // The delay makes the main thread reach exit while this block is still pending or
          // running. The message therefore appears only if exiting waits for the queue.
          std::this_thread::sleep_for(milliseconds(200));
          fprintf(stderr, "session queue finished\n");
        });
        exit(0);
      },
      ::testing::ExitedWithCode(0), "session queue finished");
}

TEST(FrameIntakeTest, SizesFollowTheChromaRounding) {
  // Chroma sizes round up. NV12 at 5x3 has 15 luma bytes and 3 x 2 chroma pairs of 2 bytes, 27 in
  // all; I420 at 1x1 still needs one byte per plane, 3 in all. An ARGB type or a zero dimension
  // gives 0.
  struct Case {
    RawVideoType type;
    int w, h;
    size_t size;
  } cases[] = {{kVideoNV12, 642, 480, 642 * 480 * 3 / 2},
               {kVideoNV12, 5, 3, 15 + 2 * 3 * 2},
               {kVideoI420, 1, 1, 3},
               {kVideoARGB, 4, 4, 0},
               {kVideoNV12, 0, 4, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(CalcBufferSize(c.type, c.w, c.h), c.size) << c.w << "x" << c.h;
}

// Makes the base class concrete with do-nothing capture methods, so that a test can push frames
// into IncomingFrame directly.
class IntakeModule : public VideoCaptureImpl {
 public:
  IntakeModule() : VideoCaptureImpl(3) {}
  int32_t StartCapture(const VideoCaptureCapability&) override { return 0; }
  int32_t StopCapture() override { return 0; }
  bool CaptureStarted() override { return false; }
  int32_t CaptureSettings(VideoCaptureCapability&) override { return 0; }
};

// An odd-sized NV12 frame keeps its last chroma column and row.
TEST(FrameIntakeTest, OddNv12FrameConvertsWholly) {
  rtc::scoped_refptr<IntakeModule> module(new rtc::RefCountedObject<IntakeModule>());
  FrameSink sink;
  module->RegisterCaptureDataCallback(&sink);
  VideoCaptureCapability cap;
  cap.width = 5;
  cap.height = 3;
  cap.rawType = kVideoNV12;
  // 15 luma bytes followed by 12 bytes of interleaved chroma.
  std::vector<uint8_t> nv12(15 + 12);
  for (int i = 0; i < 15; ++i)
    nv12[i] = static_cast<uint8_t>(i);
  // Six U and V pairs form 3 columns by 2 rows; the last pair, i = 5, puts 105 at index 25 and 205
  // at index 26.
  for (int i = 0; i < 6; ++i) {
    nv12[15 + 2 * i] = static_cast<uint8_t>(100 + i);  // U
    nv12[16 + 2 * i] = static_cast<uint8_t>(200 + i);  // V
  }
  ASSERT_EQ(module->IncomingFrame(nv12.data(), nv12.size(), cap), 0);
  // Read without waiting, as the frame is expected to be delivered before IncomingFrame returns.
  rtc::scoped_refptr<VideoFrameBuffer> frame = sink.last();
  ASSERT_TRUE(frame);
  // Row 2, column 4 is the last luma sample, 2 * 5 + 4 = 14.
  EXPECT_EQ(frame->data(kYPlane)[2 * frame->stride(kYPlane) + 4], 14);
  // Row 1, column 2 is chroma pair 1 * 3 + 2 = 5. Rounding the chroma size down would lose this
  // row and column.
  EXPECT_EQ(frame->data(kUPlane)[frame->stride(kUPlane) + 2], 105);
  EXPECT_EQ(frame->data(kVPlane)[frame->stride(kVPlane) + 2], 205);

  // The old size (w * h * 3 / 2) is refused, as is anything but the exact size.
  EXPECT_EQ(module->IncomingFrame(nv12.data(), 15 * 3 / 2, cap), -1);
  EXPECT_EQ(module->IncomingFrame(nullptr, nv12.size(), cap), -1);
  // Only the valid frame was delivered; the refused ones never reached the sink.
  EXPECT_EQ(sink.frames(), 1);
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace webrtc
