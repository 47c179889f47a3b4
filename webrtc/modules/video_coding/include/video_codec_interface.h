#ifndef WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
#define WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_

#include <stdint.h>

#include "webrtc/common_types.h"
#include "webrtc/modules/video_coding/include/video_error_codes.h"

namespace webrtc {

struct CodecSpecificInfoVP8 {
  bool nonReference;
  int16_t pictureId;  // -1 when not used
  int8_t simulcastIdx;
  uint8_t temporalIdx;
  bool layerSync;
  int keyIdx;
};

struct CodecSpecificInfoVP9 {
  bool interPicPredicted;  // false for a key frame
  bool flexibleMode;
  int16_t pictureId;
  uint8_t temporalIdx;
  uint8_t spatialIdx;
  bool endOfPicture;
};

struct CodecSpecificInfoH264 {
  uint8_t simulcastIdx;
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoVP8 VP8;
  CodecSpecificInfoVP9 VP9;
  CodecSpecificInfoH264 H264;
};

// What an encoder tells about one image beside its bytes; plain data.
struct CodecSpecificInfo {
  VideoCodecType codecType;
  CodecSpecificInfoUnion codecSpecific;
};

// Where one fragment (an H.264 NAL unit, a VP8/VP9 frame) lies in an encoded image.
class RTPFragmentationHeader {
 public:
  uint16_t fragmentationVectorSize = 0;
  const size_t* fragmentationOffset = nullptr;
  const size_t* fragmentationLength = nullptr;
};

}  // namespace webrtc

#include "webrtc/modules/video_coding/include/video_decoder.h"
#include "webrtc/modules/video_coding/include/video_encoder.h"

#endif  // WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
