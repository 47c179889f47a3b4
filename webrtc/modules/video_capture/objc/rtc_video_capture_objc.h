#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_RTC_VIDEO_CAPTURE_OBJC_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_RTC_VIDEO_CAPTURE_OBJC_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/modules/video_capture/objc/capture_device.h"
#include "webrtc/modules/video_capture/objc/dispatcher.h"

typedef struct _GstSample GstSample;
typedef struct _GstElement GstElement;

namespace webrtc {
namespace videocapturemodule {

class VideoCaptureIos;

// The capture object of one camera module: a capture session (a GStreamer pipeline of the
// camera's source, a converter to NV12 and an app sink as the video data output), started and
// stopped on the kit's serial session queue, with frames handed to the owner on a serial frame
// queue of its own. Shared by pointer: every queued task holds the object, so it lives until
// its last task has run. The owner pointer and id are guarded by the owner lock; the running
// and retry flags are changed only on the session queue (and read from any thread),
// will-be-running on the caller's thread.
class RTCVideoCaptureIosObjC : public std::enable_shared_from_this<RTCVideoCaptureIosObjC> {
 public:
  static const char kFrameQueueLabel[];

  // Null when the session cannot be set up.
  static std::shared_ptr<RTCVideoCaptureIosObjC> initWithOwner(VideoCaptureIos* owner,
                                                               int captureId);
  ~RTCVideoCaptureIosObjC();

  void reset();
  rtc::scoped_refptr<VideoCaptureIos> getOwnerWithRef();

  static std::vector<std::shared_ptr<const CaptureDevice>> captureDevices();
  static std::vector<CaptureFormat> supportedFormatsForDevice(const CaptureDevice& device);
  // The accepted format nearest in width plus height; the first wins a tie. Null for none.
  static std::unique_ptr<CaptureFormat> supportedFormatForDevice(const CaptureDevice& device,
                                                                 int width, int height);

  // Both return at once; the work runs on the session queue in call order.
  void startCaptureWithDevice(std::shared_ptr<const CaptureDevice> device,
                              std::shared_ptr<const CaptureFormat> format, int fps);
  void stopCapture();

  void handleCaptureSessionRuntimeError(const std::string& error);
  void handleCaptureSessionDidStartRunning();
  void handleCaptureSessionDidStopRunning();
  void handleFatalError();
  void handleNonFatalError();

  // The sample buffers of the video data output, on the frame queue. Takes the sample.
  void captureOutputDidOutputSampleBuffer(GstSample* sample);
  void captureOutputDidDropSampleBuffer();

  SerialQueue* frameQueue();
  int rotation() const { return rotation_; }
  void setRotation(int rotation) { rotation_ = rotation; }
  GstElement* captureSession() const { return session_; }

  bool isRunning() const { return isRunning_; }
  bool hasRetriedOnFatalError() const { return hasRetriedOnFatalError_; }

 private:
  RTCVideoCaptureIosObjC(VideoCaptureIos* owner, int captureId);

  bool setupCaptureSession();
  bool setupVideoDataOutput();
  void updateDeviceCaptureFormat(std::shared_ptr<const CaptureFormat> format, int fps);
  void reconfigureCaptureSessionInput();
  void updateOrientation();
  void startRunning();
  void stopRunning();
  void removeInputs();
  void onSession(std::function<void(RTCVideoCaptureIosObjC*)> task);

  int captureId_;
  VideoCaptureIos* owner_;
  rtc::CriticalSection owner_lock_;
  GstElement* videoDataOutput_;
  GstElement* session_;
  std::shared_ptr<const CaptureDevice> currentDevice_;
  std::shared_ptr<const CaptureFormat> activeFormat_;
  int activeFps_;
  int rotation_;
  std::atomic<bool> hasRetriedOnFatalError_;
  std::atomic<bool> isRunning_;
  bool willBeRunning_;
  std::vector<uint8_t> buffer_;
  std::unique_ptr<SerialQueue> frameQueue_;
  std::once_flag frameQueueOnce_;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_RTC_VIDEO_CAPTURE_OBJC_H_
