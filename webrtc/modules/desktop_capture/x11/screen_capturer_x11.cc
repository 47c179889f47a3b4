/*
 * Captures the whole X desktop or one monitor of it into frames, and lists the monitors that can
 * be chosen. ScreenRects supplies the monitor rectangles, and a screen id is an index into its
 * result. The rectangles are not kept between calls: Capture looks the selected one up again, sees
 * that the pixel buffer is set up on the root window, reads the pixels and hands the frame to the
 * callback given to Start. ScreenRectForId uses the same list, so both agree on what an id means.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "webrtc/base/logging.h"
#include "webrtc/modules/desktop_capture/screen_capturer.h"
#include "webrtc/modules/desktop_capture/x11/screen_rects.h"
#include "webrtc/modules/desktop_capture/x11/x_server_pixel_buffer.h"

namespace webrtc {

namespace {

// Screens are the XRandR monitors in the server's order; without RandR the root is screen 0.
bool ScreenRects(Display* display, std::vector<DesktopRect>* rects) {
  rects->clear();
  int event_base, error_base;
  const Window root = DefaultRootWindow(display);
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &n);
    for (int i = 0; monitors && i < n; ++i)
      rects->push_back(DesktopRect::MakeXYWH(monitors[i].x, monitors[i].y, monitors[i].width,
                                             monitors[i].height));
    if (monitors)
      XRRFreeMonitors(monitors);
  }
  // The list is empty when the extension is missing or the server reports no monitor. Filling it
  // here lets callers count on at least one rectangle, with id 0 valid.
  if (rects->empty()) {
    const int screen = DefaultScreen(display);
    rects->push_back(DesktopRect::MakeXYWH(0, 0, DisplayWidth(display, screen),
                                           DisplayHeight(display, screen)));
  }
  return true;
}

class ScreenCapturerX11 : public ScreenCapturer {
 public:
  explicit ScreenCapturerX11(rtc::scoped_refptr<SharedXDisplay> display)
      : display_(display), callback_(nullptr), selected_(kFullDesktopScreenId) {}

  void Start(Callback* callback) override { callback_ = callback; }

  void Capture(const DesktopRegion&) override {
    if (!callback_)
      return;
    Display* display = display_->display();
    const DesktopRect rect = SelectedRect();
    // The root's size follows screen size changes.
    if (!buffer_.is_initialized() || !buffer_.window_size().equals(RootSize()))
      buffer_.Init(display, DefaultRootWindow(display));
    // Stays null when the selected monitor is gone or the read fails; the callback is still run,
    // so a Capture with a callback set gives one completion either way.
    DesktopFrame* frame = nullptr;
    if (!rect.is_empty()) {
      frame = new BasicDesktopFrame(rect.size());
      if (!buffer_.CaptureRect(rect, frame)) {
        delete frame;
        frame = nullptr;
      }
    }
    callback_->OnCaptureCompleted(frame);
  }

  bool GetScreenList(ScreenList* screens) override {
    std::vector<DesktopRect> rects;
    ScreenRects(display_->display(), &rects);
    screens->clear();
    for (size_t i = 0; i < rects.size(); ++i)
      screens->push_back(Screen{static_cast<ScreenId>(i)});
    return true;
  }

  bool SelectScreen(ScreenId id) override {
    std::vector<DesktopRect> rects;
    ScreenRects(display_->display(), &rects);
    // With two monitors, ids 0 and 1 pass and 2 is refused. A refused id leaves the earlier
    // selection in place.
    if (id != kFullDesktopScreenId && (id < 0 || static_cast<size_t>(id) >= rects.size()))
      return false;
    selected_ = id;
    return true;
  }

 private:
  DesktopSize RootSize() const {
    Display* display = display_->display();
    const int screen = DefaultScreen(display);
    return DesktopSize(DisplayWidth(display, screen), DisplayHeight(display, screen));
  }

  DesktopRect SelectedRect() {
    if (selected_ == kFullDesktopScreenId)
      return DesktopRect::MakeSize(RootSize());
    std::vector<DesktopRect> rects;
    ScreenRects(display_->display(), &rects);
    // Monitors can go away after SelectScreen: id 1 with one monitor left gives an empty
    // rectangle, which Capture turns into a null frame.
    if (static_cast<size_t>(selected_) >= rects.size())
      return DesktopRect();
    DesktopRect rect = rects[selected_];
    // CaptureRect refuses a rectangle that reaches past the root, so an overhanging monitor is cut
    // down: at x 1800 and 400 wide on a root 1920 wide, 120 columns remain.
    rect.IntersectWith(DesktopRect::MakeSize(RootSize()));
    return rect;
  }

  rtc::scoped_refptr<SharedXDisplay> display_;
  Callback* callback_;
  ScreenId selected_;
  XServerPixelBuffer buffer_;
};

}  // namespace

ScreenCapturer* ScreenCapturer::Create(const DesktopCaptureOptions& options) {
  if (!options.x_display())
    return nullptr;
  return new ScreenCapturerX11(options.x_display());
}

// The screen rectangle of a screen id, used by the cursor monitor.
bool ScreenRectForId(Display* display, ScreenId id, DesktopRect* rect) {
  std::vector<DesktopRect> rects;
  ScreenRects(display, &rects);
  if (id == kFullDesktopScreenId) {
    const int screen = DefaultScreen(display);
    *rect = DesktopRect::MakeXYWH(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    return true;
  }
  // On failure rect is left unwritten. Unlike in SelectedRect, a monitor found here is not clipped
  // to the root.
  if (id < 0 || static_cast<size_t>(id) >= rects.size())
    return false;
  *rect = rects[id];
  return true;
}

}  // namespace webrtc
