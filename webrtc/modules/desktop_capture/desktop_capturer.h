#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURER_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURER_H_

#include <stddef.h>

#include "webrtc/modules/desktop_capture/desktop_frame.h"
#include "webrtc/modules/desktop_capture/desktop_region.h"

namespace webrtc {

class SharedMemory;

// Captures a screen or window. One thread: Start and every Capture on the same one.
class DesktopCapturer {
 public:
  class Callback {
   public:
    // Memory for frames; null means ordinary memory.
    virtual SharedMemory* CreateSharedMemory(size_t size) = 0;
    // The captured frame, owned by the callee, or null when nothing could be captured. Called
    // before Capture returns.
    virtual void OnCaptureCompleted(DesktopFrame* frame) = 0;

   protected:
    virtual ~Callback() {}
  };

  virtual ~DesktopCapturer() {}
  virtual void Start(Callback* callback) = 0;
  virtual void Capture(const DesktopRegion& region) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURER_H_
