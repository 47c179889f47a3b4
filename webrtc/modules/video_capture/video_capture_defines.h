#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_types.h"
#include "webrtc/common_video/include/video_frame_buffer.h"
#include "webrtc/common_video/rotation.h"

namespace webrtc {

enum RawVideoType {
  kVideoI420 = 0,
  kVideoYV12 = 1,
  kVideoYUY2 = 2,
  kVideoUYVY = 3,
  kVideoIYUV = 4,
  kVideoARGB = 5,
  kVideoRGB24 = 6,
  kVideoRGB565 = 7,
  kVideoARGB4444 = 8,
  kVideoARGB1555 = 9,
  kVideoMJPEG = 10,
  kVideoNV12 = 11,
  kVideoNV21 = 12,
  kVideoBGRA = 13,
  kVideoUnknown = 99
};

const size_t kVideoCaptureUniqueNameLength = 1024;
const size_t kVideoCaptureDeviceNameLength = 256;

struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFPS = 0;
  int32_t expectedCaptureDelay = 0;
  RawVideoType rawType = kVideoUnknown;
  VideoCodecType codecType = kVideoCodecUnknown;
  bool interlaced = false;
};

// Bytes of one frame of a planar 4:2:0 type; chroma rounds up so odd sizes keep their last
// column and row. 0 for other types or sizes that are not positive.
size_t CalcBufferSize(RawVideoType type, int width, int height);

// Receives the frames of a capture module on the module's frame thread.
class VideoCaptureDataCallback {
 public:
  virtual void OnIncomingCapturedFrame(int32_t id,
                                       const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
                                       int64_t capture_time_ns, VideoRotation rotation) = 0;

 protected:
  virtual ~VideoCaptureDataCallback() {}
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_
