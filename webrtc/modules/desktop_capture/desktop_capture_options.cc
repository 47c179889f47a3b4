/*
 * Builds default options around the default X display connection, leaving update notifications
 * off.
 */
#include "webrtc/modules/desktop_capture/desktop_capture_options.h"

namespace webrtc {

DesktopCaptureOptions DesktopCaptureOptions::CreateDefault() {
  DesktopCaptureOptions options;
  options.set_x_display(SharedXDisplay::CreateDefault());
  return options;
}

}  // namespace webrtc
