#ifndef WEBRTC_MEDIA_BASE_DEVICE_H_
#define WEBRTC_MEDIA_BASE_DEVICE_H_

#include <string>

namespace cricket {

// A capture device: its name for people and its unique id for the capture module.
struct Device {
  Device() {}
  Device(const std::string& name, const std::string& id) : name(name), id(id) {}

  std::string name;
  std::string id;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_DEVICE_H_
