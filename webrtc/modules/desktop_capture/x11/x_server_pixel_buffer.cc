/*
 * Reads rectangles of pixels from the root window or another window into frames. Init binds the
 * object to a viewable window and, for one other than the root, tries to get its Composite pixmap;
 * CaptureRect reads from the pixmap if there is one, else from the window. The pixels come through
 * a shared-memory image, kept while the requested size stays the same, or through a one-off image,
 * and CopyImage writes either into the frame. Release undoes the binding, and both Init and the
 * destructor go through it.
 */
#include "webrtc/modules/desktop_capture/x11/x_server_pixel_buffer.h"

#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include "webrtc/base/logging.h"
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

namespace webrtc {

namespace {

// Position of the lowest set bit and the number of bits of a colour mask.
void MaskShift(unsigned long mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  // A zero mask has no lowest set bit and would keep the first loop running for ever. For 0xf800
  // the loops give shift 11 and 5 bits.
  if (!mask)
    return;
  while (!(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++*bits;
  }
}

// Brings a channel of any width to 8 bits: wider ones lose their low bits, narrower ones are
// scaled so that full stays full. With 5 bits, 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131.
uint8_t Channel(unsigned long pixel, int shift, int bits) {
  if (bits == 0)
    return 0;
  const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
  return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : (v * 255) / ((1ul << bits) - 1));
}

}  // namespace

XServerPixelBuffer::XServerPixelBuffer()
    : display_(nullptr),
      window_(0),
      pixmap_(0),
      redirected_(false),
      shm_image_(nullptr),
      shm_attached_(false),
      shm_failed_(false),
      visual_(nullptr),
      depth_(0) {
  memset(&shm_info_, 0, sizeof(shm_info_));
}

XServerPixelBuffer::~XServerPixelBuffer() { Release(); }

void XServerPixelBuffer::Release() {
  ReleaseShmImage();
  if (display_ && pixmap_) {
    XFreePixmap(display_, pixmap_);
    pixmap_ = 0;
  }
  if (display_ && redirected_) {
    // The window may have been closed by its owner by now, and unredirecting it would then raise
    // an X error.
    XErrorTrap trap(display_);
    XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
    redirected_ = false;
  }
  window_ = 0;
  window_size_ = DesktopSize();
}

bool XServerPixelBuffer::Init(Display* display, Window window) {
  // Frees the old image, pixmap and redirection through the old display_ and window_, so it must
  // run before either is overwritten.
  Release();
  display_ = display;
  XWindowAttributes attributes;
  {
    XErrorTrap trap(display_);
    if (!XGetWindowAttributes(display_, window, &attributes) || trap.GetLastErrorAndDisable())
      return false;
  }
  if (attributes.map_state != IsViewable)
    return false;
  // Set only once the checks have passed, so a failed Init leaves is_initialized() false.
  window_ = window;
  window_size_ = DesktopSize(attributes.width, attributes.height);
  visual_ = attributes.visual;
  depth_ = attributes.depth;

  int event_base, error_base;
  if (window != DefaultRootWindow(display_) &&
      XCompositeQueryExtension(display_, &event_base, &error_base)) {
    XErrorTrap trap(display_);
    XCompositeRedirectWindow(display_, window_, CompositeRedirectAutomatic);
    Pixmap pixmap = XCompositeNameWindowPixmap(display_, window_);
    if (trap.GetLastErrorAndDisable() == 0) {
      redirected_ = true;
      pixmap_ = pixmap;
    } else {
      // Read the window itself; covered parts then read as whatever covers them.
      XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
    }
  }
  return true;
}

bool XServerPixelBuffer::EnsureShmImage(int width, int height) {
  // XShmGetImage takes the width and height to read from the image itself, so an image of another
  // size cannot be reused.
  if (shm_image_ && shm_image_->width == width && shm_image_->height == height)
    return true;
  ReleaseShmImage();
  // shm_failed_ is not cleared by Release or Init: after one failed set-up the object makes no
  // further attempt at shared memory.
  if (shm_failed_ || !XShmQueryExtension(display_))
    return false;
  shm_image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &shm_info_, width,
                               height);
  if (!shm_image_) {
    shm_failed_ = true;
    return false;
  }
  const size_t bytes = static_cast<size_t>(shm_image_->bytes_per_line) * shm_image_->height;
  shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_info_.shmid < 0) {
    ReleaseShmImage();
    shm_failed_ = true;
    return false;
  }
  shm_info_.shmaddr = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
  // Marked for removal at once: the segment goes away with its last user, also on a crash.
  shmctl(shm_info_.shmid, IPC_RMID, nullptr);
  if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) {
    shm_info_.shmaddr = nullptr;
    ReleaseShmImage();
    shm_failed_ = true;
    return false;
  }
  shm_image_->data = shm_info_.shmaddr;
  shm_info_.readOnly = False;
  XErrorTrap trap(display_);
  XShmAttach(display_, &shm_info_);
  if (trap.GetLastErrorAndDisable() != 0) {
    ReleaseShmImage();
    shm_failed_ = true;
    return false;
  }
  shm_attached_ = true;
  return true;
}

void XServerPixelBuffer::ReleaseShmImage() {
  if (shm_attached_) {
    XShmDetach(display_, &shm_info_);
    // The round trip makes sure the server has handled the detach before the segment is unmapped
    // below.
    XSync(display_, False);
    shm_attached_ = false;
  }
  if (shm_image_) {
    // The pixels lie in the shared segment, not in memory the image owns, so the pointer is taken
    // out before the image is destroyed. shmdt gives the memory back.
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }
  if (shm_info_.shmaddr) {
    shmdt(shm_info_.shmaddr);
    shm_info_.shmaddr = nullptr;
  }
}

void XServerPixelBuffer::CopyImage(XImage* image, const DesktopSize& size, DesktopFrame* frame) {
  // Images of some windows come without colour masks; the screen's visual has them.
  if (!image->red_mask && !image->green_mask && !image->blue_mask) {
    Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
  }
  // With 32 bits, these masks and the low byte first, a pixel such as 0x112233 already lies in
  // memory as 33 22 11, the blue, green, red order written below, so rows can be copied whole.
  // They go one at a time because the two strides may differ.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff;
  for (int y = 0; y < size.height(); ++y) {
    uint8_t* dst = frame->data() + static_cast<intptr_t>(frame->stride()) * y;
    if (direct) {
      memcpy(dst, image->data + static_cast<intptr_t>(image->bytes_per_line) * y,
             static_cast<size_t>(size.width()) * DesktopFrame::kBytesPerPixel);
      continue;
    }
    int rs, rb, gs, gb, bs, bb;
    MaskShift(image->red_mask, &rs, &rb);
    MaskShift(image->green_mask, &gs, &gb);
    MaskShift(image->blue_mask, &bs, &bb);
    for (int x = 0; x < size.width(); ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      dst[4 * x] = Channel(pixel, bs, bb);
      dst[4 * x + 1] = Channel(pixel, gs, gb);
      dst[4 * x + 2] = Channel(pixel, rs, rb);
      dst[4 * x + 3] = 0xff;
    }
  }
}

bool XServerPixelBuffer::CaptureRect(const DesktopRect& rect, DesktopFrame* frame) {
  // CopyImage does no bounds checks of its own, so the frame's size is settled here. A right or
  // bottom edge equal to the window's size is still inside.
  if (!is_initialized() || rect.is_empty() || rect.left() < 0 || rect.top() < 0 ||
      rect.right() > window_size_.width() || rect.bottom() > window_size_.height() ||
      frame->size().width() < rect.width() || frame->size().height() < rect.height())
    return false;
  const Drawable drawable = pixmap_ ? pixmap_ : window_;
  XErrorTrap trap(display_);
  if (EnsureShmImage(rect.width(), rect.height())) {
    if (XShmGetImage(display_, drawable, shm_image_, rect.left(), rect.top(), AllPlanes) &&
        trap.GetLastErrorAndDisable() == 0) {
      CopyImage(shm_image_, rect.size(), frame);
      return true;
    }
    // A failed shared-memory read is not tried again with XGetImage; the caller gets false for
    // this capture.
    return false;
  }
  XImage* image = XGetImage(display_, drawable, rect.left(), rect.top(), rect.width(),
                            rect.height(), AllPlanes, ZPixmap);
  if (!image || trap.GetLastErrorAndDisable() != 0) {
    if (image)
      XDestroyImage(image);
    return false;
  }
  CopyImage(image, rect.size(), frame);
  XDestroyImage(image);
  return true;
}

}  // namespace webrtc
