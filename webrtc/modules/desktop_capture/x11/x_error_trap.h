#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_ERROR_TRAP_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_ERROR_TRAP_H_

typedef struct _XDisplay Display;

namespace webrtc {

// Catches the X errors of the calls made while it lives (a window closed under us, a bad id)
// instead of the default handler ending the process. The handler is process-wide, so traps of
// all threads are serialised by one lock held for the trap's life.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server's answers, then the last error code (0 for none).
  int GetLastErrorAndDisable();

 private:
  Display* display_;
  bool enabled_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_ERROR_TRAP_H_
