/*
 * Builds the list of cameras from two sources: the video devices that GStreamer's monitor reports,
 * and generated test pictures whose number an environment variable sets. Each entry pairs its
 * identity and formats with a piece of GStreamer pipeline text that opens it. ListCaptureDevices
 * initialises GStreamer first, since the monitor and the factory look-up depend on it, and probes
 * again on each call, so nothing is cached here.
 */
#include "webrtc/modules/video_capture/objc/capture_device.h"

#include <stdlib.h>

#include <mutex>

#include <gst/gst.h>

namespace webrtc {
namespace videocapturemodule {

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header gives this one external linkage.
const char kTestCamerasEnv[] = "PELORIN_TEST_CAMERAS";

namespace {

// Also the length of kTestPatterns, so raising it without adding patterns would leave null
// entries.
const int kMaxTestCameras = 8;

// Test patterns that move from frame to frame, so a receiver can tell frames apart; each camera
// has its own picture.
const char* const kTestPatterns[kMaxTestCameras] = {
    "pattern=ball background-color=0xff000000 foreground-color=0xffffffff",
    "pattern=smpte horizontal-speed=4",
    "pattern=ball background-color=0xff0000ff",
    "pattern=pinwheel",
    "pattern=checkers-8 horizontal-speed=2",
    "pattern=spokes",
    "pattern=ball background-color=0xff00ff00",
    "pattern=zone-plate kt=2",
};

// Gives GStreamer format names the four-character spelling used by CaptureFormat, for example
// "NV12" becomes "420v". Unlisted names pass through unchanged, and null gives an empty text.
std::string SubtypeOf(const char* gst_format) {
  const std::string f = gst_format ? gst_format : "";
  if (f == "NV12")
    return "420v";
  if (f == "I420")
    return "y420";
  if (f == "YUY2")
    return "yuvs";
  return f;
}

std::vector<CaptureFormat> TestFormats() {
  const int sizes[][2] = {{320, 240}, {640, 480}, {642, 480}, {1280, 720}};
  std::vector<CaptureFormat> formats;
  for (const auto& s : sizes) {
    CaptureFormat f;
    f.width = s[0];
    f.height = s[1];
    f.max_fps = 30;
    f.subtype = "420v";
    formats.push_back(f);
  }
  return formats;
}

void AddV4l2Devices(std::vector<std::shared_ptr<const CaptureDevice>>* out) {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* item = devices; item; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    GstStructure* props = gst_device_get_properties(device);
    const char* path = props ? gst_structure_get_string(props, "device.path") : nullptr;
    // Without a path there is neither an id nor a source to open, so the device is left out.
    if (path) {
      auto dev = std::make_shared<CaptureDevice>();
      gchar* name = gst_device_get_display_name(device);
      dev->localized_name = name ? name : path;
      g_free(name);
      dev->unique_id = path;
      // The path becomes part of a pipeline description; quoting keeps one with spaces or quotes
      // together as a single value.
      gchar* quoted = g_shell_quote(path);
      dev->source = std::string("v4l2src device=") + quoted;
      g_free(quoted);
      GstCaps* caps = gst_device_get_caps(device);
      for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        int w = 0, h = 0, num = 0, den = 1;
        // Only raw video with a single fixed width and height is listed. Compressed formats, and
        // sizes given as a range or list, fail these reads and are skipped.
        if (!gst_structure_has_name(s, "video/x-raw") || !gst_structure_get_int(s, "width", &w) ||
            !gst_structure_get_int(s, "height", &h))
          continue;
        CaptureFormat f;
        f.width = w;
        f.height = h;
        // Integer division rounds down, so 30000/1001 is listed as 29. A rate that is not one
        // fixed fraction leaves the default of 30.
        if (gst_structure_get_fraction(s, "framerate", &num, &den) && den > 0)
          f.max_fps = num / den;
        f.subtype = SubtypeOf(gst_structure_get_string(s, "format"));
        dev->formats.push_back(f);
      }
      if (caps)
        gst_caps_unref(caps);
      out->push_back(dev);
    }
    if (props)
      gst_structure_free(props);
  }
  // The caller owns both the list and a reference to each device in it, so both are released here.
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
}

// The whole value must be a number: "3" gives 3, while "3x" and "-1" give 0. "20" is cut to 8,
// which keeps the index into kTestPatterns in range.
int TestCameraCount() {
  const char* value = getenv(kTestCamerasEnv);
  if (!value || !*value)
    return 0;
  char* end = nullptr;
  const long n = strtol(value, &end, 10);
  if (*end != 0 || n < 0)
    return 0;
  return n > kMaxTestCameras ? kMaxTestCameras : static_cast<int>(n);
}

}  // namespace

void EnsureGstInit() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::vector<std::shared_ptr<const CaptureDevice>> ListCaptureDevices() {
  EnsureGstInit();
  std::vector<std::shared_ptr<const CaptureDevice>> devices;
  AddV4l2Devices(&devices);
  const int tests = TestCameraCount();
  // The look-up returns a reference that must be released; only whether the element exists matters
  // here.
  GstElementFactory* overlay_factory = gst_element_factory_find("timeoverlay");
  const bool overlay = overlay_factory != nullptr;
  if (overlay_factory)
    gst_object_unref(overlay_factory);
  for (int i = 0; i < tests; ++i) {
    auto dev = std::make_shared<CaptureDevice>();
    dev->localized_name = "Test Camera " + std::to_string(i + 1);
    // Ids depend only on the position, so the first test camera is "test-camera-1" in every
    // listing and can be found again later.
    dev->unique_id = "test-camera-" + std::to_string(i + 1);
    dev->formats = TestFormats();
    // The size and rate stay as placeholders because the format is not chosen until after listing.
    dev->source = std::string("videotestsrc is-live=true ") + kTestPatterns[i] +
                  " ! video/x-raw,width=%W,height=%H,framerate=%F/1";
    // Each frame's time stamp drawn in, where the text overlay is installed, so every frame
    // differs from the one before.
    if (overlay)
      dev->source += " ! timeoverlay time-mode=buffer-time valignment=bottom halignment=right "
                     "font-desc=\"Sans 16\"";
    devices.push_back(dev);
  }
  return devices;
}

}  // namespace videocapturemodule
}  // namespace webrtc
