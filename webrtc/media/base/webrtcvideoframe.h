/*
 * Declares a concrete frame that holds a counted reference to its pixels, so they live until the
 * last holder lets go. A default-made frame is empty and becomes readable once one of the two init
 * calls gives it a buffer. The other constructor starts with one.
 */
#ifndef WEBRTC_MEDIA_BASE_WEBRTCVIDEOFRAME_H_
#define WEBRTC_MEDIA_BASE_WEBRTCVIDEOFRAME_H_

#include "webrtc/media/base/videoframe.h"

namespace cricket {

// A frame over a shared I420 buffer. Same threading as VideoFrame.
class WebRtcVideoFrame : public VideoFrame {
 public:
  WebRtcVideoFrame();
  WebRtcVideoFrame(const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer,
                   int64_t time_stamp_ns, webrtc::VideoRotation rotation);
  ~WebRtcVideoFrame() override;

  // A fresh, unshared buffer of w x h (contents undefined) and the time stamp.
  void InitToEmptyBuffer(int w, int h, int64_t time_stamp_ns);
  // Takes a share in the caller's buffer and replaces the time stamp and rotation along with it.
  void Init(const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer, int64_t time_stamp_ns,
            webrtc::VideoRotation rotation);

  int width() const override;
  int height() const override;
  const uint8_t* GetYPlane() const override;
  const uint8_t* GetUPlane() const override;
  const uint8_t* GetVPlane() const override;
  uint8_t* GetYPlane() override;
  uint8_t* GetUPlane() override;
  uint8_t* GetVPlane() override;
  int32_t GetYPitch() const override;
  int32_t GetUPitch() const override;
  int32_t GetVPitch() const override;
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> video_frame_buffer() const override;
  int64_t GetTimeStamp() const override { return time_stamp_ns_; }
  // Affects this frame only; copies keep their own time stamp.
  void SetTimeStamp(int64_t time_stamp) override { time_stamp_ns_ = time_stamp; }
  webrtc::VideoRotation GetVideoRotation() const override { return rotation_; }
  VideoFrame* Copy() const override;

 private:
  // These helpers answer null, or 0 for the pitch, while there is no buffer.
  const uint8_t* Plane(webrtc::PlaneType type) const;
  uint8_t* MutablePlane(webrtc::PlaneType type);
  int32_t Pitch(webrtc::PlaneType type) const;

  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer_;
  int64_t time_stamp_ns_;
  // The turn still to be applied to the pixels, not one already done.
  webrtc::VideoRotation rotation_;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_WEBRTCVIDEOFRAME_H_
