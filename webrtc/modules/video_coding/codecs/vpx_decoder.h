/*
 * Declares a decoder that owns one libvpx context for a codec type fixed at construction.
 * InitDecode opens the context, Decode uses it, and Release or the destructor closes it; Reset
 * closes and reopens it.
 */
#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_VPX_DECODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_VPX_DECODER_H_

#include <vpx/vpx_decoder.h>

#include "webrtc/modules/video_coding/include/video_decoder.h"

namespace webrtc {

// VP8 or VP9 decoding over libvpx. Threading as VideoDecoder: one thread at a time.
class LibvpxDecoder : public VideoDecoder {
 public:
  explicit LibvpxDecoder(VideoCodecType type);
  ~LibvpxDecoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  const char* ImplementationName() const override { return "libvpx"; }

 private:
  bool IsKeyFrame(const EncodedImage& image) const;
  int32_t DeliverFrames(const EncodedImage& input_image, int64_t render_time_ms);

  const VideoCodecType type_;
  vpx_codec_ctx_t ctx_;
  // True only while ctx_ holds an initialised context; it guards both decoding and destruction.
  bool open_ = false;
  int cores_ = 1;
  // Set by InitDecode and after a decoding error; while it is set, Decode refuses delta frames.
  bool key_frame_required_ = true;
  DecodedImageCallback* callback_ = nullptr;  // not owned
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_VPX_DECODER_H_
