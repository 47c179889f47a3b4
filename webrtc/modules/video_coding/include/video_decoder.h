#ifndef WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_DECODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_DECODER_H_

#include <stdint.h>

#include "webrtc/common_types.h"
#include "webrtc/video_frame.h"

namespace webrtc {

struct CodecSpecificInfo;
class RTPFragmentationHeader;

// Receives every decoded picture on the thread that called Decode, before Decode returns.
class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() {}
  // The frame's buffer is the receiver's to keep (it is not reused by the decoder).
  virtual int32_t Decoded(VideoFrame& decoded_image) = 0;
  virtual int32_t Decoded(VideoFrame& decoded_image, int64_t /*decode_time_ms*/) {
    return Decoded(decoded_image);
  }
};

// A software video decoder. One thread at a time; the callback runs inside Decode.
class VideoDecoder {
 public:
  enum DecoderType { kH264, kVp8, kVp9, kUnsupportedCodec };

  // A new decoder of the type, owned by the caller, or null when the type is not supported.
  static VideoDecoder* Create(DecoderType codec_type);
  // The type for a codec type, kUnsupportedCodec for the others.
  static DecoderType CodecToDecoderType(VideoCodecType codec_type);

  virtual ~VideoDecoder() {}

  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  // Decodes one whole encoded picture (for H.264 an Annex B access unit, parameter sets
  // included where they change). The picture's _timeStamp becomes the frame's timestamp(),
  // render_time_ms its render time. Returns WEBRTC_VIDEO_CODEC_OK, WEBRTC_VIDEO_CODEC_NO_OUTPUT
  // when the decoder holds the picture back, or an error for bytes it cannot decode.
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codec_specific_info = nullptr,
                         int64_t render_time_ms = -1) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  // Drops decoder state, so the next picture must be a key frame (after a seek).
  virtual int32_t Reset() = 0;
  virtual const char* ImplementationName() const { return "unknown"; }
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_DECODER_H_
