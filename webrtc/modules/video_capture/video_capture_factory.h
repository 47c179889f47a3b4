#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_FACTORY_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_FACTORY_H_

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/modules/video_capture/video_capture.h"

namespace webrtc {

class VideoCaptureFactory {
 public:
  // The module of the camera with this unique id, or null.
  static rtc::scoped_refptr<VideoCaptureModule> Create(int32_t id, const char* unique_id);
  // A device list; the caller owns it.
  static VideoCaptureModule::DeviceInfo* CreateDeviceInfo(int32_t id);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_FACTORY_H_
