/*
 * Swaps in an Xlib error handler that records the latest error code, so callers can test a run of
 * requests for failure.
 */
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

#include <mutex>

#include <X11/Xlib.h>

namespace webrtc {

namespace {
std::recursive_mutex g_trap_mutex;
int g_last_error = 0;
XErrorHandler g_previous = nullptr;

int OnXError(Display*, XErrorEvent* event) {
  g_last_error = event->error_code;
  return 0;
}
}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display), enabled_(true) {
  g_trap_mutex.lock();
  // Brings in the errors of earlier requests before the handler changes, so they are not charged
  // to this trap.
  XSync(display_, False);
  g_last_error = 0;
  g_previous = XSetErrorHandler(&OnXError);
}

int XErrorTrap::GetLastErrorAndDisable() {
  if (enabled_) {
    // Requests are buffered, so their errors may arrive only with this round trip.
    XSync(display_, False);
    XSetErrorHandler(g_previous);
    enabled_ = false;
  }
  return g_last_error;
}

XErrorTrap::~XErrorTrap() {
  GetLastErrorAndDisable();
  g_trap_mutex.unlock();
}

}  // namespace webrtc
