/*
 * Captures a single X window into frames. SelectWindow binds the pixel buffer to the window;
 * Capture reads through that buffer and passes the frame, or null, to the callback given to Start.
 * The window's attributes are queried again on each capture, so a resized window rebinds the
 * buffer and a closed one gives a null frame.
 */
#include <X11/Xlib.h>

#include "webrtc/base/logging.h"
#include "webrtc/modules/desktop_capture/window_capturer.h"
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"
#include "webrtc/modules/desktop_capture/x11/x_server_pixel_buffer.h"

namespace webrtc {

namespace {

class WindowCapturerX11 : public WindowCapturer {
 public:
  explicit WindowCapturerX11(rtc::scoped_refptr<SharedXDisplay> display)
      : display_(display), callback_(nullptr), window_(0) {}

  void Start(Callback* callback) override { callback_ = callback; }

  bool SelectWindow(WindowId id) override {
    // Init lets go of the previous window before it tries the new one. If it fails, window_ still
    // names the old window, and the next Capture sets the buffer up on that again.
    if (!buffer_.Init(display_->display(), static_cast<Window>(id)))
      return false;
    window_ = static_cast<Window>(id);
    return true;
  }

  void Capture(const DesktopRegion&) override {
    if (!callback_)
      return;
    callback_->OnCaptureCompleted(CaptureWindow());
  }

 private:
  DesktopFrame* CaptureWindow() {
    if (!window_)
      return nullptr;
    Display* display = display_->display();
    XWindowAttributes attributes;
    {
      XErrorTrap trap(display);
      if (!XGetWindowAttributes(display, window_, &attributes) || trap.GetLastErrorAndDisable())
        return nullptr;
    }
    // A resized window gets a new composited pixmap.
    const DesktopSize size(attributes.width, attributes.height);
    if (!buffer_.is_initialized() || !buffer_.window_size().equals(size)) {
      if (!buffer_.Init(display, window_))
        return nullptr;
    }
    // Sized from the buffer rather than from the attributes above, because Init asks the server
    // again and may have found a newer size.
    DesktopFrame* frame = new BasicDesktopFrame(buffer_.window_size());
    if (!buffer_.CaptureRect(DesktopRect::MakeSize(buffer_.window_size()), frame)) {
      delete frame;
      return nullptr;
    }
    return frame;
  }

  rtc::scoped_refptr<SharedXDisplay> display_;
  Callback* callback_;
  Window window_;
  XServerPixelBuffer buffer_;
};

}  // namespace

WindowCapturer* WindowCapturer::Create(const DesktopCaptureOptions& options) {
  if (!options.x_display())
    return nullptr;
  return new WindowCapturerX11(options.x_display());
}

}  // namespace webrtc
