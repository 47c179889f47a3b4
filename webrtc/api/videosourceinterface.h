#ifndef WEBRTC_API_VIDEOSOURCEINTERFACE_H_
#define WEBRTC_API_VIDEOSOURCEINTERFACE_H_

#include "webrtc/api/mediastreaminterface.h"
#include "webrtc/media/base/videocapturer.h"

namespace webrtc {

// The source behind a local video track: a capturer it owns, started when the source is made.
class VideoSourceInterface : public rtc::RefCountInterface,
                             public rtc::VideoSourceInterface<cricket::VideoFrame> {
 public:
  virtual cricket::VideoCapturer* GetVideoCapturer() = 0;
  virtual void Stop() = 0;
  virtual void Restart() = 0;

 protected:
  ~VideoSourceInterface() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_API_VIDEOSOURCEINTERFACE_H_
