#ifndef WEBRTC_VIDEO_FRAME_H_
#define WEBRTC_VIDEO_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_types.h"
#include "webrtc/common_video/include/video_frame_buffer.h"
#include "webrtc/common_video/rotation.h"

namespace webrtc {

// One picture handed to an encoder or out of a decoder. Copies share the pixel buffer, so a
// frame may be copied cheaply and passed to another thread; the pixels are not written once
// shared. timestamp() is in 90 kHz units, the other times in milliseconds.
class VideoFrame {
 public:
  VideoFrame() {}
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, uint32_t timestamp,
             int64_t render_time_ms, VideoRotation rotation)
      : buffer_(buffer), timestamp_(timestamp), render_time_ms_(render_time_ms),
        rotation_(rotation) {}

  int width() const { return buffer_ ? buffer_->width() : 0; }
  int height() const { return buffer_ ? buffer_->height() : 0; }
  bool IsZeroSize() const { return !buffer_; }
  const rtc::scoped_refptr<VideoFrameBuffer>& video_frame_buffer() const { return buffer_; }

  uint32_t timestamp() const { return timestamp_; }
  void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ms) { ntp_time_ms_ = ms; }
  int64_t render_time_ms() const { return render_time_ms_; }
  void set_render_time_ms(int64_t ms) { render_time_ms_ = ms; }
  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }

 private:
  rtc::scoped_refptr<VideoFrameBuffer> buffer_;
  uint32_t timestamp_ = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t render_time_ms_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
};

// One compressed picture. The bytes are not owned: an encoder's image points into the
// encoder's own buffer and is valid only during the callback that delivers it; a decoder reads
// the caller's bytes only during Decode. H.264 bytes are an Annex B stream (start codes).
class EncodedImage {
 public:
  EncodedImage() {}
  EncodedImage(uint8_t* buffer, size_t length, size_t size)
      : _buffer(buffer), _length(length), _size(size) {}

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  uint32_t _timeStamp = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  FrameType _frameType = kVideoFrameDelta;
  VideoRotation rotation_ = kVideoRotation_0;
  uint8_t* _buffer = nullptr;
  size_t _length = 0;
  size_t _size = 0;
  bool _completeFrame = false;
  int qp_ = -1;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_FRAME_H_
