/*
 * Lists the cameras known to the capture module and opens a capturer for a chosen one. Each lookup
 * queries the devices afresh, so a Device record kept from earlier may name a camera that has
 * since gone. The usual path is to list or look up a device, then pass its record to
 * CreateVideoCapturer.
 */
#include "webrtc/media/devices/devicemanager.h"

#include <memory>

#include "webrtc/base/thread.h"
#include "webrtc/media/engine/webrtcvideocapturer.h"
#include "webrtc/modules/video_capture/video_capture_factory.h"

namespace cricket {

namespace {

class CameraDeviceManager : public DeviceManagerInterface {
 public:
  bool Init() override { return true; }
  void Terminate() override {}

  bool GetVideoCaptureDevices(std::vector<Device>* devices) override {
    if (!devices)
      return false;
    // Cleared before the query, so a failure leaves an empty list and not stale entries.
    devices->clear();
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
        webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
    if (!info)
      return false;
    const uint32_t n = info->NumberOfDevices();
    for (uint32_t i = 0; i < n; ++i) {
      char name[webrtc::kVideoCaptureDeviceNameLength];
      char id[webrtc::kVideoCaptureUniqueNameLength];
      // A device whose name cannot be read is skipped, so list positions can differ from module
      // indexes.
      if (info->GetDeviceName(i, name, sizeof(name), id, sizeof(id)) == 0)
        devices->emplace_back(name, id);
    }
    return true;
  }

  bool GetVideoCaptureDevice(const std::string& name, Device* out) override {
    std::vector<Device> devices;
    if (!out || !GetVideoCaptureDevices(&devices))
      return false;
    // Names get a full pass before ids, so a name match wins even over an id match on an earlier
    // device.
    for (const Device& d : devices) {
      if (d.name == name) {
        *out = d;
        return true;
      }
    }
    for (const Device& d : devices) {
      if (d.id == name) {
        *out = d;
        return true;
      }
    }
    return false;
  }

  VideoCapturer* CreateVideoCapturer(const Device& device) const override {
    std::unique_ptr<WebRtcVideoCapturer> capturer(new WebRtcVideoCapturer(rtc::Thread::Current()));
    if (!capturer->Init(device))
      return nullptr;
    return capturer.release();
  }
};

}  // namespace

DeviceManagerInterface* DeviceManagerFactory::Create() { return new CameraDeviceManager(); }

}  // namespace cricket
