/*
 * Captures one window on X11 by cutting its rectangle out of a screen capture, or through a plain
 * window capturer when that rectangle is not usable. The class is also the callback of the two
 * capturers it owns: each inner Capture puts its frame into result_ before returning, and
 * TakeResult then hands it on. Capture does nothing until Start has set a callback, and until
 * SelectWindow succeeds window_ is zero, which selects the fallback.
 */
#include "webrtc/modules/desktop_capture/cropping_window_capturer.h"

#include <string.h>

#include <memory>

#include <X11/Xlib.h>

#include "webrtc/modules/desktop_capture/screen_capturer.h"
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

namespace webrtc {

namespace {

class CroppingWindowCapturerX11 : public CroppingWindowCapturer, public DesktopCapturer::Callback {
 public:
  CroppingWindowCapturerX11(const DesktopCaptureOptions& options)
      : display_(options.x_display()),
        screen_(ScreenCapturer::Create(options)),
        window_capturer_(WindowCapturer::Create(options)),
        callback_(nullptr),
        window_(0),
        result_(nullptr) {}

  void Start(DesktopCapturer::Callback* callback) override {
    callback_ = callback;
    screen_->Start(this);
    window_capturer_->Start(this);
  }

  bool SelectWindow(WindowId id) override {
    if (!window_capturer_->SelectWindow(id))
      return false;
    // Set only once the window capturer has accepted the id, so a refused id leaves the rectangle
    // lookup on the earlier window.
    window_ = static_cast<Window>(id);
    return true;
  }

  void Capture(const DesktopRegion& region) override {
    if (!callback_)
      return;
    DesktopRect rect;
    if (!WindowRectOnScreen(&rect)) {
      window_capturer_->Capture(region);
      callback_->OnCaptureCompleted(TakeResult());
      return;
    }
    screen_->Capture(region);
    // The screen image is only a source and is freed on return; the callback gets a new frame of
    // the window's size.
    std::unique_ptr<DesktopFrame> screen(TakeResult());
    if (!screen) {
      callback_->OnCaptureCompleted(nullptr);
      return;
    }
    DesktopFrame* frame = new BasicDesktopFrame(rect.size());
    // Copied row by row because the strides can differ. A 300x200 window at (100, 50) takes 1200
    // bytes per row, starting at screen pixel (100, 50).
    for (int y = 0; y < rect.height(); ++y)
      memcpy(frame->data() + static_cast<intptr_t>(frame->stride()) * y,
             screen->GetFrameDataAtPos(DesktopVector(rect.left(), rect.top() + y)),
             static_cast<size_t>(rect.width()) * DesktopFrame::kBytesPerPixel);
    callback_->OnCaptureCompleted(frame);
  }

  SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override { result_.reset(frame); }

 private:
  DesktopFrame* TakeResult() { return result_.release(); }

  // The window's rectangle in root coordinates when it lies wholly on the screen.
  bool WindowRectOnScreen(DesktopRect* rect) {
    Display* display = display_->display();
    // The window can vanish between these requests, and Xlib's default error handler would end the
    // process.
    XErrorTrap trap(display);
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    // Attributes give a position relative to the parent, which may be a window manager's frame, so
    // the window's own (0, 0) is translated to the root instead.
    if (!window_ || !XGetWindowAttributes(display, window_, &attributes) ||
        attributes.map_state != IsViewable ||
        !XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y, &child) ||
        trap.GetLastErrorAndDisable() != 0)
      return false;
    const int screen = DefaultScreen(display);
    *rect = DesktopRect::MakeXYWH(x, y, attributes.width, attributes.height);
    // Right and bottom are exclusive: on a screen 1920 wide, a 300 wide window fits at x 1620 but
    // not at 1621.
    return x >= 0 && y >= 0 && rect->right() <= DisplayWidth(display, screen) &&
           rect->bottom() <= DisplayHeight(display, screen) && !rect->is_empty();
  }

  rtc::scoped_refptr<SharedXDisplay> display_;
  std::unique_ptr<ScreenCapturer> screen_;
  std::unique_ptr<WindowCapturer> window_capturer_;
  DesktopCapturer::Callback* callback_;
  Window window_;
  std::unique_ptr<DesktopFrame> result_;
};

}  // namespace

WindowCapturer* CroppingWindowCapturer::Create(const DesktopCaptureOptions& options) {
  if (!options.x_display())
    return nullptr;
  return new CroppingWindowCapturerX11(options);
}

}  // namespace webrtc
