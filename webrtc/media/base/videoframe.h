#ifndef WEBRTC_MEDIA_BASE_VIDEOFRAME_H_
#define WEBRTC_MEDIA_BASE_VIDEOFRAME_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_video/include/video_frame_buffer.h"
#include "webrtc/common_video/rotation.h"

namespace cricket {

// One decoded or captured picture. A frame is used by one thread at a time; copies made with
// Copy() share the pixel buffer and may travel to other threads.
class VideoFrame {
 public:
  VideoFrame() {}
  virtual ~VideoFrame() {}

  virtual int width() const = 0;
  virtual int height() const = 0;
  size_t GetWidth() const { return static_cast<size_t>(width()); }
  size_t GetHeight() const { return static_cast<size_t>(height()); }

  virtual const uint8_t* GetYPlane() const = 0;
  virtual const uint8_t* GetUPlane() const = 0;
  virtual const uint8_t* GetVPlane() const = 0;
  virtual uint8_t* GetYPlane() = 0;
  virtual uint8_t* GetUPlane() = 0;
  virtual uint8_t* GetVPlane() = 0;
  virtual int32_t GetYPitch() const = 0;
  virtual int32_t GetUPitch() const = 0;
  virtual int32_t GetVPitch() const = 0;

  virtual rtc::scoped_refptr<webrtc::VideoFrameBuffer> video_frame_buffer() const = 0;

  // Nanoseconds.
  virtual int64_t GetTimeStamp() const = 0;
  virtual void SetTimeStamp(int64_t time_stamp) = 0;

  virtual webrtc::VideoRotation GetVideoRotation() const = 0;

  // A new frame sharing this frame's buffer; the caller owns it.
  virtual VideoFrame* Copy() const = 0;

  // A new frame with the rotation applied to the pixels (a plain copy when there is none); the
  // caller owns it. Null when the frame has no pixels.
  VideoFrame* CopyWithRotationApplied() const;

  // Converts to a packed RGB format with the given row stride. Returns the size the picture
  // needs; nothing is written when `size` is smaller than that or the format is unknown.
  size_t ConvertToRGBBuffer(uint32_t to_fourcc, uint8_t* buffer, size_t size, int stride_rgb) const;

 private:
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_VIDEOFRAME_H_
