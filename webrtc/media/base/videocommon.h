/*
 * Defines the pixel-format codes, capture states and capture format that the camera and frame code
 * pass around. A format stores its rate as nanoseconds per frame, and the static helpers convert
 * between that and frames per second. Equality compares the stored interval exactly, whereas the
 * pixel-rate comparison goes through the truncated whole-number rate, so two unequal formats can
 * have the same pixel rate.
 */
#ifndef WEBRTC_MEDIA_BASE_VIDEOCOMMON_H_
#define WEBRTC_MEDIA_BASE_VIDEOCOMMON_H_

#include <stdint.h>

#include <string>

namespace cricket {

// 'I', '4', '2', '0' are 0x49, 0x34, 0x32, 0x30 and give 0x30323449. Casting before the shift
// keeps the arithmetic unsigned.
#define FOURCC(a, b, c, d)                                                   \
  ((static_cast<uint32_t>(a)) | (static_cast<uint32_t>(b) << 8) |           \
   (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24))

// Pixel formats by their four-character codes (byte order in memory, first letter lowest).
enum FourCC {
  FOURCC_I420 = FOURCC('I', '4', '2', '0'),
  FOURCC_YV12 = FOURCC('Y', 'V', '1', '2'),
  FOURCC_NV12 = FOURCC('N', 'V', '1', '2'),
  FOURCC_NV21 = FOURCC('N', 'V', '2', '1'),
  FOURCC_YUY2 = FOURCC('Y', 'U', 'Y', '2'),
  FOURCC_UYVY = FOURCC('U', 'Y', 'V', 'Y'),
  FOURCC_ARGB = FOURCC('A', 'R', 'G', 'B'),
  FOURCC_BGRA = FOURCC('B', 'G', 'R', 'A'),
  FOURCC_ABGR = FOURCC('A', 'B', 'G', 'R'),
  FOURCC_24BG = FOURCC('2', '4', 'B', 'G'),
  FOURCC_RAW = FOURCC('r', 'a', 'w', ' '),
  FOURCC_RGB3 = FOURCC('R', 'G', 'B', '3'),
  FOURCC_MJPG = FOURCC('M', 'J', 'P', 'G'),
  // No four printable letters produce this value, so it cannot collide with a code spelled in
  // text.
  FOURCC_ANY = 0xFFFFFFFF,
};

// The letters of a four-character code.
std::string GetFourccName(uint32_t fourcc);

enum CaptureState {
  CS_STOPPED = 0,
  CS_STARTING = 1,
  CS_RUNNING = 2,
  CS_PAUSED = 3,
  CS_FAILED = 4,
  CS_NO_DEVICE = 5,
};

const int64_t kNumNanosecsPerSec = 1000000000;
const int64_t kNumNanosecsPerMillisec = 1000000;

// A capture format: size, frame interval in nanoseconds and pixel format.
struct VideoFormat {
  static const int64_t kMinimumInterval = kNumNanosecsPerSec / 10000;  // 10k fps

  VideoFormat() : width(0), height(0), interval(0), fourcc(0) {}
  VideoFormat(int w, int h, int64_t interval_ns, uint32_t cc)
      : width(w), height(h), interval(interval_ns), fourcc(cc) {}

  // Truncates: 30 fps gives 33333333 ns. A rate of zero or less gives the shortest interval,
  // 100000 ns, rather than dividing by it.
  static int64_t FpsToInterval(int fps) {
    return fps > 0 ? kNumNanosecsPerSec / fps : kMinimumInterval;
  }
  // Truncates too: 33366700 ns, about 29.97 fps, reads as 29, and an interval above one second
  // reads as 0.
  static int IntervalToFps(int64_t interval) {
    return interval > 0 ? static_cast<int>(kNumNanosecsPerSec / interval) : 0;
  }
  static float IntervalToFpsFloat(int64_t interval) {
    return interval > 0 ? static_cast<float>(kNumNanosecsPerSec) / interval : 0.f;
  }

  int framerate() const { return IntervalToFps(interval); }
  bool IsSize0x0() const { return width == 0 && height == 0; }
  // Widening the width first keeps the product out of int range trouble; 640x480 at 30 fps is
  // 9216000 pixels per second.
  bool IsPixelRateLess(const VideoFormat& other) const {
    return static_cast<int64_t>(width) * height * framerate() <
           static_cast<int64_t>(other.width) * other.height * other.framerate();
  }
  bool operator==(const VideoFormat& o) const {
    return width == o.width && height == o.height && interval == o.interval && fourcc == o.fourcc;
  }
  bool operator!=(const VideoFormat& o) const { return !(*this == o); }

  // "I420 640x480x30"; the code is left out when it is not printable.
  std::string ToString() const;

  int width;
  int height;
  int64_t interval;
  uint32_t fourcc;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_VIDEOCOMMON_H_
