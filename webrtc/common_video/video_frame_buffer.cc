/*
 * Stores an I420 picture in one allocation, with the Y plane first, then U, then V. The
 * constructor sizes the block from the strides, and MutableData derives each plane's start from
 * the same numbers, so the two calculations must change together.
 */
#include "webrtc/common_video/include/video_frame_buffer.h"

#include <string.h>

namespace webrtc {

I420Buffer::I420Buffer(int width, int height)
    : I420Buffer(width, height, width, ChromaWidth(width), ChromaWidth(width)) {}

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
    : width_(width),
      height_(height),
      stride_y_(stride_y),
      stride_u_(stride_u),
      stride_v_(stride_v) {
  // A 5x3 buffer with default strides has 5 * 3 = 15 luma bytes and (3 + 3) * 2 = 12 chroma bytes,
  // 27 in all; U starts at 15 and V at 21.
  const size_t size = static_cast<size_t>(stride_y_) * height_ +
                      static_cast<size_t>(stride_u_ + stride_v_) * ChromaHeight(height_);
  // The pixels are left uninitialized, so the creator must fill them before sharing the buffer.
  data_.reset(new uint8_t[size > 0 ? size : 1]);
}

I420Buffer::~I420Buffer() {}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  if (width <= 0 || height <= 0)
    return nullptr;
  // RefCountedObject supplies the reference counting that I420Buffer itself leaves abstract.
  return new rtc::RefCountedObject<I420Buffer>(width, height);
}

const uint8_t* I420Buffer::data(PlaneType type) const {
  // The cast lets both accessors share one plane layout; MutableData only computes a pointer and
  // changes nothing.
  return const_cast<I420Buffer*>(this)->MutableData(type);
}

uint8_t* I420Buffer::MutableData(PlaneType type) {
  uint8_t* y = data_.get();
  uint8_t* u = y + static_cast<size_t>(stride_y_) * height_;
  switch (type) {
    case kYPlane:
      return y;
    case kUPlane:
      return u;
    case kVPlane:
      return u + static_cast<size_t>(stride_u_) * ChromaHeight(height_);
    default:
      return nullptr;
  }
}

int I420Buffer::stride(PlaneType type) const {
  switch (type) {
    case kYPlane:
      return stride_y_;
    case kUPlane:
      return stride_u_;
    case kVPlane:
      return stride_v_;
    default:
      return 0;
  }
}

void I420Buffer::SetToColor(uint8_t y, uint8_t u, uint8_t v) {
  // Whole strides are filled, including any padding beyond the visible width.
  memset(MutableData(kYPlane), y, static_cast<size_t>(stride_y_) * height_);
  memset(MutableData(kUPlane), u, static_cast<size_t>(stride_u_) * ChromaHeight(height_));
  memset(MutableData(kVPlane), v, static_cast<size_t>(stride_v_) * ChromaHeight(height_));
}

}  // namespace webrtc
