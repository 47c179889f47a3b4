#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_X11_SHARED_X_DISPLAY_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_X11_SHARED_X_DISPLAY_H_

#include <string>

#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ref_ptr.h"

typedef struct _XDisplay Display;

namespace webrtc {

// One X connection shared by the capturer and cursor monitor of one capture. X connections are
// not thread-safe: everything that shares one runs on one thread.
class SharedXDisplay : public rtc::RefCountInterface {
 public:
  // The display named by DISPLAY (or `name`), or null when it cannot be opened.
  static rtc::scoped_refptr<SharedXDisplay> Create(const std::string& name);
  static rtc::scoped_refptr<SharedXDisplay> CreateDefault();

  Display* display() const { return display_; }

 protected:
  explicit SharedXDisplay(Display* display);
  ~SharedXDisplay() override;

 private:
  Display* display_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_X11_SHARED_X_DISPLAY_H_
