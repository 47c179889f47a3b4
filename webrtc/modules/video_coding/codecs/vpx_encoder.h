#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_VPX_ENCODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_VPX_ENCODER_H_

#include <vpx/vpx_encoder.h>

#include <vector>

#include "webrtc/modules/video_coding/include/video_encoder.h"

namespace webrtc {

// VP8 or VP9 real-time encoding over libvpx (constant bit rate, no look-ahead, so every frame
// comes out of the Encode call that took it). Threading as VideoEncoder: one thread at a time.
class LibvpxEncoder : public VideoEncoder {
 public:
  explicit LibvpxEncoder(VideoCodecType type);
  ~LibvpxEncoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     size_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt) override;
  int32_t SetRates(uint32_t bitrate, uint32_t framerate) override;
  const char* ImplementationName() const override { return "libvpx"; }

 private:
  void ApplyControls(const VideoCodec& settings);
  int64_t NextPts(uint32_t timestamp);
  int32_t DeliverPackets(const VideoFrame& frame);

  const VideoCodecType type_;
  vpx_codec_ctx_t ctx_;
  vpx_codec_enc_cfg_t cfg_;
  bool open_ = false;
  int width_ = 0;
  int height_ = 0;
  uint32_t framerate_ = 30;
  int64_t pts_ = 0;
  uint32_t last_timestamp_ = 0;
  bool first_frame_ = true;
  int16_t picture_id_ = 0;
  std::vector<uint8_t> encoded_;
  EncodedImageCallback* callback_ = nullptr;  // not owned
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_VPX_ENCODER_H_
