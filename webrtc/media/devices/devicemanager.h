#ifndef WEBRTC_MEDIA_DEVICES_DEVICEMANAGER_H_
#define WEBRTC_MEDIA_DEVICES_DEVICEMANAGER_H_

#include "webrtc/media/base/device.h"

namespace cricket {

// Enumerates the capture devices of the machine.
class DeviceManagerInterface {
 public:
  virtual ~DeviceManagerInterface() {}
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_DEVICES_DEVICEMANAGER_H_
