#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_

#include "webrtc/base/refcount.h"
#include "webrtc/modules/video_capture/video_capture_defines.h"

namespace webrtc {

// One opened camera. Start, stop and settings from the owner's thread; frames reach the
// registered callback on the module's own frame thread.
class VideoCaptureModule : public rtc::RefCountInterface {
 public:
  // The cameras of the system, for choosing one by unique id.
  class DeviceInfo {
   public:
    virtual ~DeviceInfo() {}
    virtual uint32_t NumberOfDevices() = 0;
    // Copies the name and unique id of camera `number`, each cut to its buffer; -1 when there
    // is no such camera.
    virtual int32_t GetDeviceName(uint32_t number, char* name, uint32_t name_length,
                                  char* unique_id, uint32_t unique_id_length) = 0;
    virtual int32_t NumberOfCapabilities(const char* unique_id) = 0;
    virtual int32_t GetCapability(const char* unique_id, uint32_t number,
                                  VideoCaptureCapability& capability) = 0;
  };

  virtual void RegisterCaptureDataCallback(VideoCaptureDataCallback* callback) = 0;
  virtual void DeRegisterCaptureDataCallback() = 0;

  // 0 on success, -1 on failure.
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  virtual bool CaptureStarted() = 0;
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;

  virtual int32_t SetCaptureRotation(VideoRotation rotation) = 0;
  virtual const char* CurrentDeviceName() const = 0;

 protected:
  ~VideoCaptureModule() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_H_
