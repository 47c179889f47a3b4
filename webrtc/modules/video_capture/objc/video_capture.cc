/*
 * Adapts one camera's capture object to the capture module interface. Create checks the id and
 * builds the capture object, StartCapture looks the camera up again and picks the nearest format,
 * and the capture object then feeds frames into the base class from its own queue.
 */
#include "webrtc/modules/video_capture/objc/video_capture.h"

#include <string.h>

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/modules/video_capture/objc/device_info_objc.h"
#include "webrtc/modules/video_capture/objc/rtc_video_capture_objc.h"

namespace webrtc {
namespace videocapturemodule {

// CaptureSettings reports these defaults, apart from the raw type, until the first StartCapture.
VideoCaptureIos::VideoCaptureIos(int32_t id)
    : VideoCaptureImpl(id), is_capturing_(false) {
  capability_.width = 640;
  capability_.height = 480;
  capability_.maxFPS = 30;
  capability_.expectedCaptureDelay = 0;
  capability_.rawType = kVideoUnknown;
  capability_.codecType = kVideoCodecUnknown;
  capability_.interlaced = false;
}

VideoCaptureIos::~VideoCaptureIos() {
  // Null when Create could not set up the session.
  if (!capture_device_)
    return;
  // The queued stop holds the capture object, which can therefore outlive this module.
  if (is_capturing_)
    capture_device_->stopCapture();
  // Frames still in flight find no owner from here on.
  capture_device_->reset();
}

rtc::scoped_refptr<VideoCaptureModule> VideoCaptureIos::Create(int32_t id, const char* unique_id) {
  if (!unique_id || !*unique_id)
    return nullptr;
  if (strlen(unique_id) > kVideoCaptureUniqueNameLength)
    return nullptr;
  if (!DeviceInfoIosObjC::captureDeviceForUniqueId(unique_id))
    return nullptr;
  rtc::scoped_refptr<VideoCaptureIos> module(new rtc::RefCountedObject<VideoCaptureIos>(id));
  module->device_name_ = unique_id;
  module->capture_device_ = RTCVideoCaptureIosObjC::initWithOwner(module.get(), id);
  if (!module->capture_device_)
    return nullptr;
  return module;
}

int32_t VideoCaptureIos::StartCapture(const VideoCaptureCapability& capability) {
  // Stored before the checks, so CaptureSettings reports the latest request even if the start
  // fails.
  capability_ = capability;
  std::shared_ptr<const CaptureDevice> device =
      DeviceInfoIosObjC::captureDeviceForUniqueId(device_name_);
  if (!device) {
    LOG(LS_ERROR) << "StartCapture: camera gone " << device_name_;
    return -1;
  }
  std::shared_ptr<const CaptureFormat> format(RTCVideoCaptureIosObjC::supportedFormatForDevice(
      *device, capability.width, capability.height));
  if (!format) {
    LOG(LS_ERROR) << "StartCapture: no format for " << capability.width << "x"
                  << capability.height;
    return -1;
  }
  // This only queues the start: a return of 0 means it was accepted, and a later pipeline failure
  // shows up in the log.
  capture_device_->startCaptureWithDevice(device, format, capability.maxFPS);
  is_capturing_ = true;
  return 0;
}

int32_t VideoCaptureIos::StopCapture() {
  capture_device_->stopCapture();
  is_capturing_ = false;
  return 0;
}

bool VideoCaptureIos::CaptureStarted() { return is_capturing_; }

int32_t VideoCaptureIos::CaptureSettings(VideoCaptureCapability& settings) {
  settings = capability_;
  // Frames are delivered as NV12 whatever type was requested.
  settings.rawType = kVideoNV12;
  return 0;
}

}  // namespace videocapturemodule
}  // namespace webrtc
