#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_WINDOW_CAPTURER_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_WINDOW_CAPTURER_H_

#include <stdint.h>

#include "webrtc/modules/desktop_capture/desktop_capture_options.h"
#include "webrtc/modules/desktop_capture/desktop_capturer.h"

namespace webrtc {

typedef intptr_t WindowId;

// Captures one window. One thread.
class WindowCapturer : public DesktopCapturer {
 public:
  // Null without a display.
  static WindowCapturer* Create(const DesktopCaptureOptions& options);

  // False for a window that does not exist or is not shown.
  virtual bool SelectWindow(WindowId id) = 0;
};

// Captures one window by cutting its rectangle out of the screen image, so what lies on top of
// it is captured too; a window partly off the screen is captured on its own.
class CroppingWindowCapturer : public WindowCapturer {
 public:
  static WindowCapturer* Create(const DesktopCaptureOptions& options);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_WINDOW_CAPTURER_H_
