#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_MONITOR_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_MONITOR_H_

#include "webrtc/modules/desktop_capture/desktop_capture_options.h"
#include "webrtc/modules/desktop_capture/mouse_cursor.h"
#include "webrtc/modules/desktop_capture/screen_capturer.h"
#include "webrtc/modules/desktop_capture/window_capturer.h"

namespace webrtc {

// Reports the cursor's shape and its position relative to one window or screen. One thread.
class MouseCursorMonitor {
 public:
  enum CursorState { INSIDE, OUTSIDE };
  enum Mode { SHAPE_ONLY, SHAPE_AND_POSITION };

  class Callback {
   public:
    // A new shape, owned by the callee.
    virtual void OnMouseCursor(MouseCursor* cursor) = 0;
    virtual void OnMouseCursorPosition(CursorState state, const DesktopVector& position) = 0;

   protected:
    virtual ~Callback() {}
  };

  virtual ~MouseCursorMonitor() {}

  // Null without a display.
  static MouseCursorMonitor* CreateForWindow(const DesktopCaptureOptions& options, WindowId window);
  static MouseCursorMonitor* CreateForScreen(const DesktopCaptureOptions& options, ScreenId screen);

  virtual void Init(Callback* callback, Mode mode) = 0;
  // Reports the shape when it changed, then (in SHAPE_AND_POSITION) the position.
  virtual void Capture() = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_MONITOR_H_
