/*
 * Implements a frame as a reference to a pixel buffer plus a time stamp and a rotation. The plane
 * and pitch getters go through three private helpers, which handle a frame that has no buffer.
 * Copy() passes the same buffer to a new frame, so the pixels are shared while the time stamp and
 * rotation can then change separately.
 */
#include "webrtc/media/base/webrtcvideoframe.h"

namespace cricket {

WebRtcVideoFrame::WebRtcVideoFrame() : time_stamp_ns_(0), rotation_(webrtc::kVideoRotation_0) {}

WebRtcVideoFrame::WebRtcVideoFrame(const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer,
                                   int64_t time_stamp_ns, webrtc::VideoRotation rotation)
    : buffer_(buffer), time_stamp_ns_(time_stamp_ns), rotation_(rotation) {}

WebRtcVideoFrame::~WebRtcVideoFrame() {}

// Drops only this frame's reference to an earlier buffer, so copies made before keep the old
// pixels.
void WebRtcVideoFrame::InitToEmptyBuffer(int w, int h, int64_t time_stamp_ns) {
  buffer_ = webrtc::I420Buffer::Create(w, h);
  time_stamp_ns_ = time_stamp_ns;
  rotation_ = webrtc::kVideoRotation_0;
}

void WebRtcVideoFrame::Init(const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer,
                            int64_t time_stamp_ns, webrtc::VideoRotation rotation) {
  buffer_ = buffer;
  time_stamp_ns_ = time_stamp_ns;
  rotation_ = rotation;
}

// An empty frame reports 0x0, which ConvertToRGBBuffer rejects before it reads the planes.
int WebRtcVideoFrame::width() const { return buffer_ ? buffer_->width() : 0; }
int WebRtcVideoFrame::height() const { return buffer_ ? buffer_->height() : 0; }

const uint8_t* WebRtcVideoFrame::Plane(webrtc::PlaneType type) const {
  return buffer_ ? buffer_->data(type) : nullptr;
}
uint8_t* WebRtcVideoFrame::MutablePlane(webrtc::PlaneType type) {
  return buffer_ ? buffer_->MutableData(type) : nullptr;
}
int32_t WebRtcVideoFrame::Pitch(webrtc::PlaneType type) const {
  return buffer_ ? buffer_->stride(type) : 0;
}

const uint8_t* WebRtcVideoFrame::GetYPlane() const { return Plane(webrtc::kYPlane); }
const uint8_t* WebRtcVideoFrame::GetUPlane() const { return Plane(webrtc::kUPlane); }
const uint8_t* WebRtcVideoFrame::GetVPlane() const { return Plane(webrtc::kVPlane); }
uint8_t* WebRtcVideoFrame::GetYPlane() { return MutablePlane(webrtc::kYPlane); }
uint8_t* WebRtcVideoFrame::GetUPlane() { return MutablePlane(webrtc::kUPlane); }
uint8_t* WebRtcVideoFrame::GetVPlane() { return MutablePlane(webrtc::kVPlane); }
int32_t WebRtcVideoFrame::GetYPitch() const { return Pitch(webrtc::kYPlane); }
int32_t WebRtcVideoFrame::GetUPitch() const { return Pitch(webrtc::kUPlane); }
int32_t WebRtcVideoFrame::GetVPitch() const { return Pitch(webrtc::kVPlane); }

// Returning a counted reference lets the caller keep the pixels after this frame is gone.
rtc::scoped_refptr<webrtc::VideoFrameBuffer> WebRtcVideoFrame::video_frame_buffer() const {
  return buffer_;
}

// The cost does not grow with the picture size, since only the buffer's reference count goes up.
VideoFrame* WebRtcVideoFrame::Copy() const {
  return new WebRtcVideoFrame(buffer_, time_stamp_ns_, rotation_);
}

}  // namespace cricket
