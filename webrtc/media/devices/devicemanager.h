#ifndef WEBRTC_MEDIA_DEVICES_DEVICEMANAGER_H_
#define WEBRTC_MEDIA_DEVICES_DEVICEMANAGER_H_

#include <string>
#include <vector>

#include "webrtc/media/base/device.h"

namespace cricket {

class VideoCapturer;

// Lists cameras and makes capturers for them. Any thread; it keeps no state between calls.
class DeviceManagerInterface {
 public:
  virtual ~DeviceManagerInterface() {}

  virtual bool Init() = 0;
  virtual void Terminate() = 0;

  // Every present camera, in a stable order.
  virtual bool GetVideoCaptureDevices(std::vector<Device>* devices) = 0;
  // The camera named `name` (by name, else by unique id); false when none is present.
  virtual bool GetVideoCaptureDevice(const std::string& name, Device* out) = 0;
  // A capturer made on the calling thread, or null when the camera cannot be opened; the
  // caller owns it.
  virtual VideoCapturer* CreateVideoCapturer(const Device& device) const = 0;
};

class DeviceManagerFactory {
 public:
  // A new manager; the caller owns it and calls Init().
  static DeviceManagerInterface* Create();
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_DEVICES_DEVICEMANAGER_H_
