#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_CAPTURE_DEVICE_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_CAPTURE_DEVICE_H_

#include <memory>
#include <string>
#include <vector>

namespace webrtc {
namespace videocapturemodule {

// One format a camera offers: size, the highest frame rate, and the media subtype as its
// four-character text ("420v", "f420", "y420", "yuvs", or others that are not taken).
struct CaptureFormat {
  int width = 0;
  int height = 0;
  int max_fps = 30;
  std::string subtype;
};

// A camera as the capture session sees it. Real cameras come from GStreamer's device monitor
// (v4l2); test cameras are test-pattern sources, listed only when PELORIN_TEST_CAMERAS gives
// their number. Immutable once listed.
struct CaptureDevice {
  std::string unique_id;
  std::string localized_name;
  std::vector<CaptureFormat> formats;
  // The GStreamer source description, with "%W", "%H" and "%F" for width, height and rate.
  std::string source;
};

// The environment variable naming how many test cameras to list (1 to 8).
extern const char kTestCamerasEnv[];

// Every camera now present, in a stable order: real ones first, then the test cameras.
std::vector<std::shared_ptr<const CaptureDevice>> ListCaptureDevices();

// Initialises GStreamer once per process.
void EnsureGstInit();

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_CAPTURE_DEVICE_H_
