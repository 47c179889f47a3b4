#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_DEVICE_INFO_OBJC_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_DEVICE_INFO_OBJC_H_

#include <memory>
#include <string>
#include <vector>

#include "webrtc/modules/video_capture/objc/capture_device.h"
#include "webrtc/modules/video_capture/video_capture.h"

namespace webrtc {
namespace videocapturemodule {

// Look-ups over the present cameras; stateless, any thread.
class DeviceInfoIosObjC {
 public:
  static std::shared_ptr<const CaptureDevice> captureDeviceForUniqueId(const std::string& id);
};

// The kit's device list over the present cameras; each call lists them afresh. One thread at a
// time.
class DeviceInfoIos : public VideoCaptureModule::DeviceInfo {
 public:
  DeviceInfoIos();
  ~DeviceInfoIos() override;

  uint32_t NumberOfDevices() override;
  int32_t GetDeviceName(uint32_t number, char* name, uint32_t name_length, char* unique_id,
                        uint32_t unique_id_length) override;
  int32_t NumberOfCapabilities(const char* unique_id) override;
  int32_t GetCapability(const char* unique_id, uint32_t number,
                        VideoCaptureCapability& capability) override;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_DEVICE_INFO_OBJC_H_
