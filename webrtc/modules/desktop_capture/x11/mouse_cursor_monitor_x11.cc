/*
 * Polls the X server for the cursor and reports it relative to one window or screen. Init must
 * come first, as it stores the callback and checks for XFIXES. Each Capture then fetches the
 * cursor image, reports the shape if its serial is new, and, in SHAPE_AND_POSITION mode, converts
 * the root position through Relative and reports that.
 */
#include <string.h>

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "webrtc/base/logging.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"
#include "webrtc/modules/desktop_capture/x11/screen_rects.h"
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

namespace webrtc {

namespace {

class MouseCursorMonitorX11 : public MouseCursorMonitor {
 public:
  MouseCursorMonitorX11(rtc::scoped_refptr<SharedXDisplay> display, Window window, ScreenId screen)
      : display_(display),
        window_(window),
        screen_(screen),
        callback_(nullptr),
        mode_(SHAPE_AND_POSITION),
        have_xfixes_(false),
        last_serial_(0),
        have_shape_(false) {}

  void Init(Callback* callback, Mode mode) override {
    callback_ = callback;
    mode_ = mode;
    int event_base, error_base;
    // Without the extension Capture skips the image request, so no shape is reported.
    have_xfixes_ = XFixesQueryExtension(display_->display(), &event_base, &error_base);
    if (!have_xfixes_)
      LOG(LS_INFO) << "X server without XFIXES: the cursor is not captured";
  }

  void Capture() override {
    if (!callback_)
      return;
    Display* display = display_->display();
    DesktopVector position;
    if (have_xfixes_) {
      XErrorTrap trap(display);
      XFixesCursorImage* image = XFixesGetCursorImage(display);
      if (image && trap.GetLastErrorAndDisable() == 0) {
        // The serial identifies the cursor image, so an unchanged cursor costs no new frame.
        // have_shape_ forces the first report, whatever serial it carries.
        if (!have_shape_ || image->cursor_serial != last_serial_)
          ReportShape(image);
        // XFIXES gives the hotspot's place in root coordinates, not the image's corner.
        position = DesktopVector(image->x, image->y);
      }
      // Xlib allocated the image, so it is released even when the trap saw an error.
      if (image)
        XFree(image);
    }
    if (mode_ != SHAPE_AND_POSITION)
      return;
    CursorState state = OUTSIDE;
    DesktopVector relative;
    // When the target's rectangle cannot be found no position is reported, and the callback keeps
    // what it last heard.
    if (Relative(position, &relative, &state))
      callback_->OnMouseCursorPosition(state, relative);
  }

 private:
  void ReportShape(XFixesCursorImage* image) {
    last_serial_ = image->cursor_serial;
    have_shape_ = true;
    if (image->width == 0 || image->height == 0)
      return;
    DesktopFrame* frame = new BasicDesktopFrame(DesktopSize(image->width, image->height));
    // The pixels come as one long each, holding 32-bit premultiplied ARGB.
    uint32_t* dst = reinterpret_cast<uint32_t*>(frame->data());
    // A long has 64 bits on most 64-bit systems, so the array cannot be copied as a block. On a
    // little-endian machine 0x80402010 is stored as 10 20 40 80, the frame's blue, green, red,
    // alpha order.
    for (int i = 0; i < image->width * image->height; ++i)
      dst[i] = static_cast<uint32_t>(image->pixels[i]);
    // The cursor owns the frame, and the callback owns the cursor.
    callback_->OnMouseCursor(new MouseCursor(frame, DesktopVector(image->xhot, image->yhot)));
  }

  // The root position made relative to the window or screen.
  bool Relative(const DesktopVector& root_pos, DesktopVector* out, CursorState* state) {
    Display* display = display_->display();
    DesktopRect target;
    // A non-zero window takes precedence; screen_ is consulted only without one.
    if (window_) {
      XErrorTrap trap(display);
      XWindowAttributes attributes;
      int x = 0, y = 0;
      Window child;
      if (!XGetWindowAttributes(display, window_, &attributes) ||
          !XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y,
                                 &child) ||
          trap.GetLastErrorAndDisable() != 0)
        return false;
      target = DesktopRect::MakeXYWH(x, y, attributes.width, attributes.height);
    } else if (!ScreenRectForId(display, screen_, &target)) {
      return false;
    }
    *out = root_pos.subtract(target.top_left());
    // For a 300 wide window at root x 200, a cursor at root x 499 gives 299 and is inside, while
    // 500 gives 300 and is outside.
    const bool inside = out->x() >= 0 && out->y() >= 0 && out->x() < target.width() &&
                        out->y() < target.height();
    *state = inside ? INSIDE : OUTSIDE;
    return true;
  }

  rtc::scoped_refptr<SharedXDisplay> display_;
  const Window window_;
  const ScreenId screen_;
  Callback* callback_;
  Mode mode_;
  bool have_xfixes_;
  // Meaningful only once have_shape_ is true.
  unsigned long last_serial_;
  bool have_shape_;
};

}  // namespace

MouseCursorMonitor* MouseCursorMonitor::CreateForWindow(const DesktopCaptureOptions& options,
                                                        WindowId window) {
  if (!options.x_display())
    return nullptr;
  return new MouseCursorMonitorX11(options.x_display(), static_cast<Window>(window), 0);
}

MouseCursorMonitor* MouseCursorMonitor::CreateForScreen(const DesktopCaptureOptions& options,
                                                        ScreenId screen) {
  if (!options.x_display())
    return nullptr;
  // Window zero makes Relative use the screen's rectangle.
  return new MouseCursorMonitorX11(options.x_display(), 0, screen);
}

}  // namespace webrtc
