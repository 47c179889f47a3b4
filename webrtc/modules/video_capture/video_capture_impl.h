#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_

#include <string>

#include "webrtc/base/criticalsection.h"
#include "webrtc/modules/video_capture/video_capture.h"

namespace webrtc {
namespace videocapturemodule {

// Frame intake shared by the platform modules: converts each raw frame to I420 and hands it to
// the callback. The callback pointer and rotation are guarded by one lock, held while the
// callback runs, so DeRegisterCaptureDataCallback waits for a frame in progress.
class VideoCaptureImpl : public VideoCaptureModule {
 public:
  void RegisterCaptureDataCallback(VideoCaptureDataCallback* callback) override;
  void DeRegisterCaptureDataCallback() override;
  int32_t SetCaptureRotation(VideoRotation rotation) override;
  const char* CurrentDeviceName() const override { return device_name_.c_str(); }

  // One raw frame; `length` must match the capability's type and size exactly (I420 and NV12
  // are taken). capture_time 0 stamps the frame now. -1 for a frame that is refused.
  int32_t IncomingFrame(uint8_t* data, size_t length, const VideoCaptureCapability& frame_info,
                        int64_t capture_time = 0);

  int32_t id() const { return id_; }

 protected:
  explicit VideoCaptureImpl(int32_t id);
  ~VideoCaptureImpl() override;

  std::string device_name_;

 private:
  const int32_t id_;
  rtc::CriticalSection callback_lock_;
  VideoCaptureDataCallback* callback_;
  VideoRotation rotation_;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_IMPL_H_
