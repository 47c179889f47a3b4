/*
 * Gives callers camera modules and device lists without exposing the classes behind them, by
 * forwarding to the implementation in videocapturemodule.
 */
#include "webrtc/modules/video_capture/video_capture_factory.h"

#include "webrtc/modules/video_capture/objc/device_info_objc.h"
#include "webrtc/modules/video_capture/objc/video_capture.h"

namespace webrtc {

rtc::scoped_refptr<VideoCaptureModule> VideoCaptureFactory::Create(int32_t id,
                                                                   const char* unique_id) {
  return videocapturemodule::VideoCaptureIos::Create(id, unique_id);
}

// The id is ignored; each call makes a new list.
VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo(int32_t) {
  return new videocapturemodule::DeviceInfoIos();
}

}  // namespace webrtc
