#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_SERVER_PIXEL_BUFFER_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_SERVER_PIXEL_BUFFER_H_

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "webrtc/modules/desktop_capture/desktop_frame.h"

namespace webrtc {

// Reads the pixels of one drawable: the root window, or a window through its composited pixmap
// (so covered parts read true) where the server has Composite. Uses a shared-memory image where
// the server has MIT-SHM, else plain image requests. One thread (the display's).
class XServerPixelBuffer {
 public:
  XServerPixelBuffer();
  ~XServerPixelBuffer();
  XServerPixelBuffer(const XServerPixelBuffer&) = delete;
  XServerPixelBuffer& operator=(const XServerPixelBuffer&) = delete;

  // False when the window does not exist or is not viewable.
  bool Init(Display* display, Window window);
  void Release();
  bool is_initialized() const { return window_ != 0; }
  const DesktopSize& window_size() const { return window_size_; }

  // Copies `rect` of the drawable into the top-left of `frame` (at least rect's size). False
  // when the drawable is gone or the rectangle is outside it.
  bool CaptureRect(const DesktopRect& rect, DesktopFrame* frame);

 private:
  bool EnsureShmImage(int width, int height);
  void ReleaseShmImage();
  void CopyImage(XImage* image, const DesktopSize& size, DesktopFrame* frame);

  Display* display_;
  Window window_;
  DesktopSize window_size_;
  Pixmap pixmap_;
  bool redirected_;
  XImage* shm_image_;
  XShmSegmentInfo shm_info_;
  bool shm_attached_;
  bool shm_failed_;
  Visual* visual_;
  int depth_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_SERVER_PIXEL_BUFFER_H_
