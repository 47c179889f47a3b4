#ifndef WEBRTC_MODULES_VIDEO_CODING_CODEC_DATABASE_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODEC_DATABASE_H_

#include "webrtc/common_types.h"

namespace webrtc {

// Default settings of the video codecs. Stateless.
class VCMCodecDataBase {
 public:
  // Fills settings with the defaults of the type (352x288, 30 fps, 300 kbit/s start). Returns
  // false, leaving settings zeroed, for a type that has none.
  static bool Codec(VideoCodecType codec_type, VideoCodec* settings);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODEC_DATABASE_H_
