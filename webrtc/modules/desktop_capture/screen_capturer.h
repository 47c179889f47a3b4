#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_SCREEN_CAPTURER_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_SCREEN_CAPTURER_H_

#include <stdint.h>

#include <vector>

#include "webrtc/modules/desktop_capture/desktop_capture_options.h"
#include "webrtc/modules/desktop_capture/desktop_capturer.h"

namespace webrtc {

typedef intptr_t ScreenId;
// The whole desktop (all screens).
const ScreenId kFullDesktopScreenId = -1;

// Captures the whole desktop or one screen (an XRandR monitor by index). One thread.
class ScreenCapturer : public DesktopCapturer {
 public:
  struct Screen {
    ScreenId id;
  };
  typedef std::vector<Screen> ScreenList;

  // Null without a display.
  static ScreenCapturer* Create(const DesktopCaptureOptions& options);

  virtual bool GetScreenList(ScreenList* screens) = 0;
  virtual bool SelectScreen(ScreenId id) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_SCREEN_CAPTURER_H_
