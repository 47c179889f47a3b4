/*
 * Runs a self-renewing capture loop on the capture thread. Start selects a window or screen, joins
 * it with a cursor monitor in composer_ and posts the first kMsgCapture; OnMessage then takes a
 * picture and posts the next message. Within that Capture call the picture passes through
 * OnCaptureCompleted and ProcessRGB to the sinks, so conversion and delivery time count against
 * the frame interval. Start must come first, as it sets the format that paces the loop and the
 * pixel budget that ProcessRGB scales to.
 */
#include "zelvo_rtc/janus_screen_capturer.h"

#include <math.h>

#include "libyuv/convert.h"
#include "libyuv/scale.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/media/base/webrtcvideoframe.h"
#include "webrtc/modules/desktop_capture/desktop_and_cursor_composer.h"
#include "webrtc/modules/desktop_capture/desktop_capture_options.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"
#include "webrtc/modules/desktop_capture/screen_capturer.h"
#include "webrtc/modules/desktop_capture/window_capturer.h"
#include "zelvo_rtc/log_trace.h"

namespace {
const int kFirstCaptureDelayMs = 100;
const int kLateCaptureDelayMs = 10;
const int kTraceThresholdMs = 5000;
}  // namespace

JanusScreenCapturer::JanusScreenCapturer(const cricket::ScreencastId& id, rtc::Thread* thread)
    : cricket::VideoCapturer(thread),
      crop_(false),
      screencast_id_(id),
      max_size_(0),
      thread_(thread) {}

JanusScreenCapturer::~JanusScreenCapturer() {
  Stop();
  composer_.reset();
}

// With no thread given, the caller's own thread is used. Start and Stop must then come from the
// same thread, or Stop clears a different queue; the result is null on a thread that has no
// rtc::Thread.
rtc::Thread* JanusScreenCapturer::CaptureThread() const {
  return thread_ ? thread_ : rtc::Thread::Current();
}

cricket::CaptureState JanusScreenCapturer::Start(const cricket::VideoFormat& format) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "Start", kTraceThresholdMs);
  // Stop leaves composer_ in place, so this also refuses a start after a stop.
  if (composer_) {
    LOG(LS_ERROR) << "The file video capturer is already running";
    return cricket::CS_FAILED;
  }
  SetCaptureFormat(&format);
  // The budget is an area, not a limit per side: 1280x720 allows 921600 pixels in whatever shape
  // the source has.
  max_size_ = format.width * format.height;
  LOG(LS_INFO) << "reset max_size to " << format.width << "x" << format.height;

  webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
  std::unique_ptr<webrtc::DesktopCapturer> capturer;
  std::unique_ptr<webrtc::MouseCursorMonitor> monitor;
  if (screencast_id_.type() == cricket::ScreencastId::WINDOW) {
    const webrtc::WindowId window = screencast_id_.window().id();
    std::unique_ptr<webrtc::WindowCapturer> wc(crop_ ? webrtc::CroppingWindowCapturer::Create(options)
                                                     : webrtc::WindowCapturer::Create(options));
    // A failed selection returns before composer_ is set, so Start may be tried again.
    if (!wc || !wc->SelectWindow(window)) {
      LOG(LS_WARNING) << "unable to find window " << window;
      return cricket::CS_FAILED;
    }
    capturer = std::move(wc);
    monitor.reset(webrtc::MouseCursorMonitor::CreateForWindow(options, window));
  } else if (screencast_id_.type() == cricket::ScreencastId::DESKTOP) {
    const webrtc::ScreenId screen = screencast_id_.desktop().index();
    std::unique_ptr<webrtc::ScreenCapturer> sc(webrtc::ScreenCapturer::Create(options));
    if (!sc || !sc->SelectScreen(screen)) {
      LOG(LS_WARNING) << "unable to find screen " << screen;
      return cricket::CS_FAILED;
    }
    capturer = std::move(sc);
    monitor.reset(webrtc::MouseCursorMonitor::CreateForScreen(options, screen));
  } else {
    return cricket::CS_FAILED;
  }
  // The composer takes ownership of both objects, hence the release calls.
  composer_.reset(new webrtc::DesktopAndCursorComposer(capturer.release(), monitor.release()));
  // Registers this object as the callback, which has to happen before the first Capture delivers a
  // picture.
  composer_->Start(this);
  if (rtc::Thread* thread = CaptureThread())
    thread->PostDelayed(kFirstCaptureDelayMs, this, kMsgCapture);
  return cricket::CS_RUNNING;
}

// Called on the capture thread, clearing the queued message ends the loop, because after Start the
// next message is posted by OnMessage alone. The composer lives on until destruction.
void JanusScreenCapturer::Stop() {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "Stop", kTraceThresholdMs);
  SetCaptureFormat(nullptr);
  if (rtc::Thread* thread = CaptureThread())
    thread->Clear(this, kMsgCapture);
}

bool JanusScreenCapturer::IsRunning() { return composer_ != nullptr; }

bool JanusScreenCapturer::IsScreencast() const { return true; }

bool JanusScreenCapturer::GetPreferredFourccs(std::vector<uint32_t>* fourccs) {
  if (!fourccs)
    return false;
  fourccs->clear();
  fourccs->push_back(cricket::FOURCC_I420);
  fourccs->push_back(cricket::FOURCC_ARGB);
  return true;
}

// Invoke blocks until the change is done on the thread that delivers frames, so a sink is not
// added or removed in the middle of a delivery there. This is also why RemoveSink's caller may
// drop the sink once it returns.
void JanusScreenCapturer::AddOrUpdateSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink,
                                          const rtc::VideoSinkWants& wants) {
  if (rtc::Thread* thread = CaptureThread())
    thread->Invoke<void>([this, sink, wants] { _AddOrUpdateSink(sink, wants); });
  else
    _AddOrUpdateSink(sink, wants);
}

void JanusScreenCapturer::RemoveSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink) {
  if (rtc::Thread* thread = CaptureThread())
    thread->Invoke<void>([this, sink] { _RemoveSink(sink); });
  else
    _RemoveSink(sink);
}

void JanusScreenCapturer::_AddOrUpdateSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink,
                                           const rtc::VideoSinkWants& wants) {
  // The qualified name calls the base version; an unqualified call would come back to the override
  // and recurse.
  cricket::VideoCapturer::AddOrUpdateSink(sink, wants);
}

void JanusScreenCapturer::_RemoveSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink) {
  cricket::VideoCapturer::RemoveSink(sink);
}

void JanusScreenCapturer::OnMessage(rtc::Message* msg) {
  if (msg->message_id != kMsgCapture) {
    cricket::VideoCapturer::OnMessage(msg);
    return;
  }
  if (!composer_)
    return;
  const cricket::VideoFormat* format = GetCaptureFormat();
  // Without a format there is no interval to wait for: one picture is taken and no further message
  // is posted.
  if (!format) {
    composer_->Capture(webrtc::DesktopRegion());
    return;
  }
  const int64_t interval = format->interval;
  const int64_t t0 = rtc::TimeMillis();
  // The frame comes back through OnCaptureCompleted before Capture returns.
  composer_->Capture(webrtc::DesktopRegion());
  // The interval is in nanoseconds, the clock in milliseconds. At 66666666 ns the period is 66 ms:
  // a capture of 20 ms leaves a delay of 46, one of 80 ms gives -14 and falls back to 10 ms.
  int64_t delay = interval / 1000000 + t0 - rtc::TimeMillis();
  if (delay <= 0) {
    LOG(LS_VERBOSE) << "capture took too much time " << delay << ", interval=" << interval;
    delay = kLateCaptureDelayMs;
  }
  // OnMessage runs on the capture thread, so this is the queue that Stop clears.
  rtc::Thread::Current()->PostDelayed(static_cast<int>(delay), this, kMsgCapture);
}

webrtc::SharedMemory* JanusScreenCapturer::CreateSharedMemory(size_t) { return nullptr; }

// The frame belongs to the callback, and its pixels are needed until ProcessRGB returns, so it is
// deleted last. A null frame is skipped; the loop goes on, since OnMessage posts the next message
// regardless.
void JanusScreenCapturer::OnCaptureCompleted(webrtc::DesktopFrame* frame) {
  if (!frame)
    return;
  ProcessRGB(frame->data(), frame->stride(), frame->size().width(), frame->size().height(),
             cricket::FOURCC_ARGB);
  delete frame;
}

void JanusScreenCapturer::ProcessRGB(uint8_t* data, int stride, int width, int height,
                                     uint32_t fourcc) {
  if (!data || width <= 0 || height <= 0)
    return;
  int scale = 1;
  if (max_size_ > 0) {
    // Rounding up the root of the area ratio keeps the result within the budget. For 1920x1080 and
    // a budget of 921600 the ratio is 2.25, its root 1.5 and the scale 2, giving 960x540. The cast
    // to double prevents integer overflow and a truncated division.
    scale = static_cast<int>(ceil(sqrt(static_cast<double>(width) * height / max_size_)));
    if (scale < 1)
      scale = 1;
  }
  // Even sides suit I420, whose chroma planes have half the width and height. The source is cut to
  // an exact multiple of the result: 1366 wide at scale 2 gives 683, then 682, so 1364 columns are
  // used and the last two dropped.
  const int w = (width / scale) & ~1;
  const int h = (height / scale) & ~1;
  const int cw = scale * w;
  const int ch = scale * h;
  LOG(LS_VERBOSE) << "GotFrame " << cw << "x" << ch << ", scale=" << scale << ", dest " << w
                  << "x" << h << " stride " << stride;
  // A side shorter than twice the scale rounds down to 0, and such a picture is dropped.
  if (w == 0 || h == 0)
    return;
  const int64_t time_stamp = rtc::TimeNanos();
  cricket::WebRtcVideoFrame converted;
  converted.InitToEmptyBuffer(cw, ch, time_stamp);
  int result;
  if (fourcc == cricket::FOURCC_ARGB) {
    // Reads the top left cw by ch pixels; the stride steps over the columns cut off on the right.
    result = libyuv::ARGBToI420(data, stride, converted.GetYPlane(), converted.GetYPitch(),
                                converted.GetUPlane(), converted.GetUPitch(), converted.GetVPlane(),
                                converted.GetVPitch(), cw, ch);
  } else if (fourcc == cricket::FOURCC_RAW || fourcc == cricket::FOURCC_RGB3) {
    // Negative height: the rows are read bottom-up.
    result = libyuv::RGB24ToI420(data, stride, converted.GetYPlane(), converted.GetYPitch(),
                                 converted.GetUPlane(), converted.GetUPitch(),
                                 converted.GetVPlane(), converted.GetVPitch(), cw, -ch);
  } else {
    LOG(LS_INFO) << "unknown fourcc " << fourcc;
    return;
  }
  if (result != 0)
    return;
  // At scale 1 the converted picture already has its final size and needs no second buffer.
  if (scale == 1) {
    cricket::VideoCapturer::OnFrame(this, &converted);
    return;
  }
  cricket::WebRtcVideoFrame scaled;
  // Carries the time stamp of the unscaled picture, taken before conversion, so scaling time does
  // not shift it.
  scaled.InitToEmptyBuffer(w, h, time_stamp);
  libyuv::I420Scale(converted.GetYPlane(), converted.GetYPitch(), converted.GetUPlane(),
                    converted.GetUPitch(), converted.GetVPlane(), converted.GetVPitch(), cw, ch,
                    scaled.GetYPlane(), scaled.GetYPitch(), scaled.GetUPlane(), scaled.GetUPitch(),
                    scaled.GetVPlane(), scaled.GetVPitch(), w, h, libyuv::kFilterBilinear);
  cricket::VideoCapturer::OnFrame(this, &scaled);
}
