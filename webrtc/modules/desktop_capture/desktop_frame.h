#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_FRAME_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_FRAME_H_

#include <stdint.h>

#include <memory>

#include "webrtc/modules/desktop_capture/desktop_geometry.h"

namespace webrtc {

// A captured picture: 32-bit pixels, bytes blue, green, red, alpha in memory. One thread.
class DesktopFrame {
 public:
  static const int kBytesPerPixel = 4;

  virtual ~DesktopFrame() {}

  const DesktopSize& size() const { return size_; }
  int stride() const { return stride_; }
  uint8_t* data() const { return data_; }
  uint8_t* GetFrameDataAtPos(const DesktopVector& pos) const {
    return data_ + static_cast<intptr_t>(stride_) * pos.y() + kBytesPerPixel * pos.x();
  }
  // The top-left of the frame in the captured target's coordinates.
  const DesktopVector& top_left() const { return top_left_; }
  void set_top_left(const DesktopVector& v) { top_left_ = v; }

 protected:
  DesktopFrame(DesktopSize size, int stride, uint8_t* data)
      : size_(size), stride_(stride), data_(data) {}

 private:
  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;

  const DesktopSize size_;
  const int stride_;
  uint8_t* const data_;
  DesktopVector top_left_;
};

// A frame that owns its pixels (zeroed).
class BasicDesktopFrame : public DesktopFrame {
 public:
  explicit BasicDesktopFrame(DesktopSize size);
  ~BasicDesktopFrame() override;

 private:
  std::unique_ptr<uint8_t[]> pixels_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_FRAME_H_
