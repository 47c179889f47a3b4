#ifndef WEBRTC_COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_
#define WEBRTC_COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ref_ptr.h"

namespace webrtc {

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2, kNumOfPlanes = 3 };

// Planar I420 pixels, shared by reference count between frame copies. The pixels are written by
// whoever made the buffer before it is shared and only read afterwards, so it has no lock.
class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual const uint8_t* data(PlaneType type) const = 0;
  // Writable pixels; only valid while the buffer is not yet shared.
  virtual uint8_t* MutableData(PlaneType type) = 0;
  virtual int stride(PlaneType type) const = 0;

 protected:
  ~VideoFrameBuffer() override {}
};

// An I420 buffer in one allocation. Chroma planes are (width+1)/2 x (height+1)/2, so odd sizes
// keep their last column and row.
class I420Buffer : public VideoFrameBuffer {
 public:
  I420Buffer(int width, int height);
  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v);

  // A new buffer of the size, or null for a size that is not positive.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* data(PlaneType type) const override;
  uint8_t* MutableData(PlaneType type) override;
  int stride(PlaneType type) const override;

  // Fills the planes with one colour.
  void SetToColor(uint8_t y, uint8_t u, uint8_t v);

  static int ChromaWidth(int width) { return (width + 1) / 2; }
  static int ChromaHeight(int height) { return (height + 1) / 2; }

 protected:
  ~I420Buffer() override;

 private:
  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_
