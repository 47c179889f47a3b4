#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/modules/desktop_capture/x11/shared_x_display.h"

namespace webrtc {

// Settings shared by the capturers of one capture.
class DesktopCaptureOptions {
 public:
  // The default display connection (DISPLAY), shared memory and compositing where the server
  // has them.
  static DesktopCaptureOptions CreateDefault();

  SharedXDisplay* x_display() const { return x_display_.get(); }
  void set_x_display(rtc::scoped_refptr<SharedXDisplay> display) { x_display_ = display; }
  bool use_update_notifications() const { return use_update_notifications_; }
  void set_use_update_notifications(bool on) { use_update_notifications_ = on; }

 private:
  rtc::scoped_refptr<SharedXDisplay> x_display_;
  bool use_update_notifications_ = false;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_
