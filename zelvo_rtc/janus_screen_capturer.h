#ifndef ZELVO_RTC_JANUS_SCREEN_CAPTURER_H_
#define ZELVO_RTC_JANUS_SCREEN_CAPTURER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "webrtc/media/base/screencastid.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/modules/desktop_capture/desktop_capturer.h"

namespace webrtc {
class DesktopAndCursorComposer;
}

// Captures one screen or window, cursor drawn in, on a timer of its own; converts each picture
// to I420, shrinks it by an integer factor to fit the pixel budget, and hands it to the sinks.
// Threading: everything but construction and destruction runs on the capture thread given at
// construction: the timer, capture, conversion, delivery and (by Invoke) sink changes. Start and
// Stop post to and clear that thread's queue. No lock of its own.
class JanusScreenCapturer : public cricket::VideoCapturer,
                            public webrtc::DesktopCapturer::Callback {
 public:
  static const uint32_t kMsgCapture = 101;

  JanusScreenCapturer(const cricket::ScreencastId& id, rtc::Thread* thread);
  ~JanusScreenCapturer() override;

  // CS_RUNNING, or CS_FAILED for a second start or a screen or window that cannot be selected.
  cricket::CaptureState Start(const cricket::VideoFormat& format) override;
  void Stop() override;
  // True once started, also after Stop: a capturer is started once.
  bool IsRunning() override;
  bool IsScreencast() const override;
  void AddOrUpdateSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink) override;
  void OnMessage(rtc::Message* msg) override;
  bool GetPreferredFourccs(std::vector<uint32_t>* fourccs) override;

  webrtc::SharedMemory* CreateSharedMemory(size_t size) override;
  void OnCaptureCompleted(webrtc::DesktopFrame* frame) override;

  // Converts, shrinks and delivers one picture of `fourcc` ("ARGB", or "raw "/"RGB3" rows
  // bottom-up).
  void ProcessRGB(uint8_t* data, int stride, int width, int height, uint32_t fourcc);

  // Capture the window cut out of the screen image; set before Start.
  bool crop_;

 private:
  void _AddOrUpdateSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink,
                        const rtc::VideoSinkWants& wants);
  void _RemoveSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink);
  rtc::Thread* CaptureThread() const;

  std::unique_ptr<webrtc::DesktopAndCursorComposer> composer_;
  const cricket::ScreencastId screencast_id_;
  int max_size_;
  rtc::Thread* const thread_;
};

#endif  // ZELVO_RTC_JANUS_SCREEN_CAPTURER_H_
