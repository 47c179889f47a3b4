#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_ENCODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_ENCODER_H_

#include <vector>

#include "webrtc/modules/video_coding/include/video_encoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace webrtc {

// H.264 real-time encoding with libavcodec's libx264 (constrained baseline, no B-frames, no
// look-ahead: every frame comes out of the Encode call that took it, as Annex B with the
// parameter sets in front of each key frame). Threading as VideoEncoder.
class H264Encoder : public VideoEncoder {
 public:
  H264Encoder();
  ~H264Encoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     size_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt) override;
  int32_t SetRates(uint32_t bitrate, uint32_t framerate) override;
  const char* ImplementationName() const override { return "libx264"; }

 private:
  int32_t Deliver(const VideoFrame& frame);

  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t frame_count_ = 0;
  EncodedImageCallback* callback_ = nullptr;  // not owned
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_ENCODER_H_
