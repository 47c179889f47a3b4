/*
 * Turns raw 4:2:0 frames into I420 buffers and hands them to the registered callback.
 * IncomingFrame checks the length against CalcBufferSize, converts, then calls back with the
 * stored rotation. The callback and rotation are shared between the owner's and the frame thread
 * under one lock.
 */
#include "webrtc/modules/video_capture/video_capture_impl.h"

#include <utility>

#include "libyuv/convert.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/timeutils.h"

namespace webrtc {

size_t CalcBufferSize(RawVideoType type, int width, int height) {
  if (width <= 0 || height <= 0)
    return 0;
  const size_t luma = static_cast<size_t>(width) * height;
  // Size of one chroma plane, rounded up: a 3x3 frame has 9 luma bytes and two planes of 2x2, 17
  // bytes in all.
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  switch (type) {
    case kVideoI420:
    case kVideoIYUV:
    case kVideoYV12:
    case kVideoNV12:
    case kVideoNV21:
      return luma + 2 * chroma;
    default:
      return 0;
  }
}

namespace videocapturemodule {

VideoCaptureImpl::VideoCaptureImpl(int32_t id)
    : id_(id), callback_(nullptr), rotation_(kVideoRotation_0) {}

VideoCaptureImpl::~VideoCaptureImpl() {}

void VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback* callback) {
  rtc::CritScope lock(&callback_lock_);
  callback_ = callback;
}

// The lock is also held during a callback, so when another thread calls this it waits for a
// delivery in progress, and no later frame reaches the old callback.
void VideoCaptureImpl::DeRegisterCaptureDataCallback() {
  rtc::CritScope lock(&callback_lock_);
  callback_ = nullptr;
}

int32_t VideoCaptureImpl::SetCaptureRotation(VideoRotation rotation) {
  rtc::CritScope lock(&callback_lock_);
  rotation_ = rotation;
  return 0;
}

// Expects tightly packed planes, since the strides below are derived from the width alone. Data is
// only read and is copied into a new buffer, so the caller may reuse it after return.
int32_t VideoCaptureImpl::IncomingFrame(uint8_t* data, size_t length,
                                        const VideoCaptureCapability& frame_info,
                                        int64_t capture_time) {
  const int width = frame_info.width;
  const int height = frame_info.height;
  const size_t expected = CalcBufferSize(frame_info.rawType, width, height);
  // Types CalcBufferSize does not know give 0 and are rejected here, which leaves just the planar
  // types for the default branch below.
  if (!data || expected == 0 || length != expected) {
    LOG(LS_ERROR) << "IncomingFrame: wrong frame size " << length << " for " << width << "x"
                  << height << " type " << frame_info.rawType;
    return -1;
  }
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  const int cw = I420Buffer::ChromaWidth(width);
  const int ch = I420Buffer::ChromaHeight(height);
  const uint8_t* y = data;
  // Chroma starts right after the luma plane, at byte 307200 for 640x480.
  const uint8_t* chroma = data + static_cast<size_t>(width) * height;
  int result = -1;
  switch (frame_info.rawType) {
    case kVideoNV12:
      result = libyuv::NV12ToI420(y, width, chroma, 2 * cw, buffer->MutableData(kYPlane),
                                  buffer->stride(kYPlane), buffer->MutableData(kUPlane),
                                  buffer->stride(kUPlane), buffer->MutableData(kVPlane),
                                  buffer->stride(kVPlane), width, height);
      break;
    case kVideoNV21:
      result = libyuv::NV21ToI420(y, width, chroma, 2 * cw, buffer->MutableData(kYPlane),
                                  buffer->stride(kYPlane), buffer->MutableData(kUPlane),
                                  buffer->stride(kUPlane), buffer->MutableData(kVPlane),
                                  buffer->stride(kVPlane), width, height);
      break;
    default: {
      const uint8_t* u = chroma;
      const uint8_t* v = chroma + static_cast<size_t>(cw) * ch;
      // YV12 stores V before U, the reverse of I420 and IYUV.
      if (frame_info.rawType == kVideoYV12)
        std::swap(u, v);
      result = libyuv::I420Copy(y, width, u, cw, v, cw, buffer->MutableData(kYPlane),
                                buffer->stride(kYPlane), buffer->MutableData(kUPlane),
                                buffer->stride(kUPlane), buffer->MutableData(kVPlane),
                                buffer->stride(kVPlane), width, height);
      break;
    }
  }
  if (result != 0)
    return -1;
  // A given time is in milliseconds, so 5 becomes 5000000 ns; 0 means none was given and takes the
  // current clock.
  const int64_t time_ns = capture_time != 0 ? capture_time * 1000000 : rtc::TimeNanos();
  // Taken after the conversion, so registering or changing the rotation does not wait for that
  // work.
  rtc::CritScope lock(&callback_lock_);
  if (callback_)
    callback_->OnIncomingCapturedFrame(id_, buffer, time_ns, rotation_);
  return 0;
}

}  // namespace videocapturemodule
}  // namespace webrtc
