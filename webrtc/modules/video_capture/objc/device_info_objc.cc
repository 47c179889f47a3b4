/*
 * Answers questions about cameras by index or unique id, taking a new device list from
 * RTCVideoCaptureIosObjC for each one. Nothing is remembered between calls, so an index from an
 * earlier count may be out of range or name another camera if devices have changed.
 */
#include "webrtc/modules/video_capture/objc/device_info_objc.h"

#include <string.h>

#include "webrtc/modules/video_capture/objc/rtc_video_capture_objc.h"

namespace webrtc {
namespace videocapturemodule {

namespace {

// Copies text into a caller buffer, cut to fit and always terminated.
void CopyText(const std::string& text, char* out, uint32_t size) {
  if (!out || size == 0)
    return;
  // One byte is kept for the terminator: with size 4, "camera" becomes "cam".
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

// The shared pointer keeps the device alive after the temporary list is gone. Null means that no
// present camera has this id.
std::shared_ptr<const CaptureDevice> DeviceInfoIosObjC::captureDeviceForUniqueId(
    const std::string& id) {
  for (const auto& device : RTCVideoCaptureIosObjC::captureDevices()) {
    if (device->unique_id == id)
      return device;
  }
  return nullptr;
}

DeviceInfoIos::DeviceInfoIos() {}
DeviceInfoIos::~DeviceInfoIos() {}

uint32_t DeviceInfoIos::NumberOfDevices() {
  return static_cast<uint32_t>(RTCVideoCaptureIosObjC::captureDevices().size());
}

int32_t DeviceInfoIos::GetDeviceName(uint32_t number, char* name, uint32_t name_length,
                                     char* unique_id, uint32_t unique_id_length) {
  // One list serves both copies, so the name and the id belong to the same camera.
  const auto devices = RTCVideoCaptureIosObjC::captureDevices();
  if (number >= devices.size())
    return -1;
  CopyText(devices[number]->localized_name, name, name_length);
  CopyText(devices[number]->unique_id, unique_id, unique_id_length);
  return 0;
}

// Returns -1 for an unknown camera, which differs from 0 for a camera without supported formats.
int32_t DeviceInfoIos::NumberOfCapabilities(const char* unique_id) {
  auto device = DeviceInfoIosObjC::captureDeviceForUniqueId(unique_id ? unique_id : "");
  if (!device)
    return -1;
  return static_cast<int32_t>(RTCVideoCaptureIosObjC::supportedFormatsForDevice(*device).size());
}

int32_t DeviceInfoIos::GetCapability(const char* unique_id, uint32_t number,
                                     VideoCaptureCapability& capability) {
  auto device = DeviceInfoIosObjC::captureDeviceForUniqueId(unique_id ? unique_id : "");
  if (!device)
    return -1;
  // The index counts within the supported formats, as in NumberOfCapabilities, and not within
  // device->formats.
  const auto formats = RTCVideoCaptureIosObjC::supportedFormatsForDevice(*device);
  if (number >= formats.size())
    return -1;
  capability = VideoCaptureCapability();
  capability.width = formats[number].width;
  capability.height = formats[number].height;
  capability.maxFPS = formats[number].max_fps;
  // Reported as NV12 whatever the subtype of the chosen format.
  capability.rawType = kVideoNV12;
  return 0;
}

}  // namespace videocapturemodule
}  // namespace webrtc
