#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_VIDEO_CAPTURE_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_VIDEO_CAPTURE_H_

#include <memory>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/modules/video_capture/video_capture_impl.h"

namespace webrtc {
namespace videocapturemodule {

class RTCVideoCaptureIosObjC;

// The camera module of one camera over its capture object. Start, stop and settings come from
// the owner's thread; frames arrive from the capture object's frame queue.
class VideoCaptureIos : public VideoCaptureImpl {
 public:
  // Null for an empty or over-long id, an unknown camera, or a session that cannot be set up.
  static rtc::scoped_refptr<VideoCaptureModule> Create(int32_t id, const char* unique_id);

  // -1 when the camera is gone or offers no accepted format.
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  bool CaptureStarted() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;

  RTCVideoCaptureIosObjC* capture_object() const { return capture_device_.get(); }

 protected:
  explicit VideoCaptureIos(int32_t id);
  ~VideoCaptureIos() override;

 private:
  std::shared_ptr<RTCVideoCaptureIosObjC> capture_device_;
  bool is_capturing_;
  VideoCaptureCapability capability_;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_VIDEO_CAPTURE_H_
