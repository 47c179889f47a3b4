/*
 * Opens an X connection and ties its life to a reference count, so that dropping the last
 * reference closes it.
 */
#include "webrtc/modules/desktop_capture/x11/shared_x_display.h"

#include <X11/Xlib.h>

#include "webrtc/base/logging.h"

namespace webrtc {

SharedXDisplay::SharedXDisplay(Display* display) : display_(display) {}

// Create builds the object only after a successful open, so there is a connection to close.
SharedXDisplay::~SharedXDisplay() { XCloseDisplay(display_); }

rtc::scoped_refptr<SharedXDisplay> SharedXDisplay::Create(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) {
    LOG(LS_ERROR) << "Unable to open display " << name;
    return nullptr;
  }
  return new rtc::RefCountedObject<SharedXDisplay>(display);
}

rtc::scoped_refptr<SharedXDisplay> SharedXDisplay::CreateDefault() { return Create(""); }

}  // namespace webrtc
