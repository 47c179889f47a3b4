/*
 * Declares a capturer that stands between a consumer and a wrapped capturer, receiving the
 * callbacks of both objects it owns. Cursor reports are kept as state, and that state is applied
 * when a frame arrives.
 */
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_AND_CURSOR_COMPOSER_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_AND_CURSOR_COMPOSER_H_

#include <memory>

#include "webrtc/modules/desktop_capture/desktop_capturer.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"

namespace webrtc {

// A capturer that draws the cursor into every frame of another capturer. Owns both; one thread.
class DesktopAndCursorComposer : public DesktopCapturer,
                                 public DesktopCapturer::Callback,
                                 public MouseCursorMonitor::Callback {
 public:
  // A null monitor captures without the cursor.
  DesktopAndCursorComposer(DesktopCapturer* desktop_capturer, MouseCursorMonitor* mouse_monitor);
  ~DesktopAndCursorComposer() override;

  void Start(DesktopCapturer::Callback* callback) override;
  void Capture(const DesktopRegion& region) override;

  // Passes the request to the consumer; null before Start.
  SharedMemory* CreateSharedMemory(size_t size) override;
  void OnCaptureCompleted(DesktopFrame* frame) override;
  void OnMouseCursor(MouseCursor* cursor) override;
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                             const DesktopVector& position) override;

 private:
  // Needs cursor_ to be set; changes the frame's pixels in place.
  void DrawCursor(DesktopFrame* frame);

  std::unique_ptr<DesktopCapturer> desktop_capturer_;
  std::unique_ptr<MouseCursorMonitor> mouse_monitor_;
  // Not owned; null until Start.
  DesktopCapturer::Callback* callback_;
  // Kept between captures, since the monitor reports a shape only when it changes.
  std::unique_ptr<MouseCursor> cursor_;
  // Starts as OUTSIDE, so nothing is drawn before a position is reported.
  MouseCursorMonitor::CursorState cursor_state_;
  DesktopVector cursor_position_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_AND_CURSOR_COMPOSER_H_
