#ifndef WEBRTC_MEDIA_ENGINE_WEBRTCVIDEOCAPTURER_H_
#define WEBRTC_MEDIA_ENGINE_WEBRTCVIDEOCAPTURER_H_

#include <string>
#include <vector>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/media/base/device.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/modules/video_capture/video_capture.h"

namespace rtc {
class Thread;
}

namespace cricket {

// A camera capturer over one capture module. Start and Stop on one thread (the start thread);
// frames arrive on the module's frame queue and are posted to the start thread, where they go
// out to the sinks. With no kit thread at Start, frames go out on the frame queue itself.
class WebRtcVideoCapturer : public VideoCapturer, public webrtc::VideoCaptureDataCallback {
 public:
  explicit WebRtcVideoCapturer(rtc::Thread* thread);
  ~WebRtcVideoCapturer() override;

  // Opens the camera's module and lists its formats; false when it cannot be opened.
  bool Init(const Device& device);

  CaptureState Start(const VideoFormat& format) override;
  void Stop() override;
  bool IsRunning() override;
  bool IsScreencast() const override { return false; }
  bool GetPreferredFourccs(std::vector<uint32_t>* fourccs) override;

  void OnIncomingCapturedFrame(int32_t id, const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer,
                               int64_t capture_time_ns, webrtc::VideoRotation rotation) override;
  void OnMessage(rtc::Message* msg) override;

  const std::string& device_id() const { return device_.id; }

 private:
  Device device_;
  rtc::scoped_refptr<webrtc::VideoCaptureModule> module_;
  rtc::Thread* start_thread_;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_ENGINE_WEBRTCVIDEOCAPTURER_H_
