#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_X11_SCREEN_RECTS_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_X11_SCREEN_RECTS_H_

#include "webrtc/modules/desktop_capture/screen_capturer.h"

typedef struct _XDisplay Display;

namespace webrtc {

// The root-window rectangle of a screen id; false for an id that is no screen.
bool ScreenRectForId(Display* display, ScreenId id, DesktopRect* rect);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_X11_SCREEN_RECTS_H_
