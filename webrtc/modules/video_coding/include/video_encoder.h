#ifndef WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_ENCODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/video_frame.h"

namespace webrtc {

struct CodecSpecificInfo;
class RTPFragmentationHeader;

// Receives every encoded image on the thread that called Encode, before Encode returns.
class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() {}
  // The image's bytes are valid only during the call. Returns 0 or a negative error.
  virtual int32_t Encoded(const EncodedImage& encoded_image,
                          const CodecSpecificInfo* codec_specific_info,
                          const RTPFragmentationHeader* fragmentation) = 0;
};

// A software video encoder. One thread at a time; the callback runs inside Encode.
class VideoEncoder {
 public:
  enum EncoderType { kH264, kVp8, kVp9, kUnsupportedCodec };

  // A new encoder of the type, owned by the caller, or null when the type is not supported.
  static VideoEncoder* Create(EncoderType codec_type);
  // The type for a codec type, kUnsupportedCodec for the others.
  static EncoderType CodecToEncoderType(VideoCodecType codec_type);

  virtual ~VideoEncoder() {}

  // Opens the encoder for the settings' size, frame rate and bit rates; may be called again to
  // change them. max_payload_size is the largest packet the caller sends (unused by frame-based
  // encoders). Returns WEBRTC_VIDEO_CODEC_OK or an error.
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             size_t max_payload_size) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  // Encodes one frame of the initialised size; a kVideoFrameKey in frame_types asks for a key
  // frame. The frame's timestamp() and render_time_ms() travel to the encoded image.
  virtual int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                         const std::vector<FrameType>* frame_types) = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt) = 0;
  // New target bit rate (kbit/s) and frame rate.
  virtual int32_t SetRates(uint32_t bitrate, uint32_t framerate) = 0;
  virtual const char* ImplementationName() const { return "unknown"; }
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_ENCODER_H_
