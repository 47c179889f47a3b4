#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_DECODER_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_DECODER_H_

#include "webrtc/modules/video_coding/include/video_decoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace webrtc {

// H.264 decoding over libavcodec. Pictures come out in display order, so one Decode may deliver
// none or an earlier picture; an EncodedImage without bytes drains the pictures held back (end
// of stream) and leaves the decoder ready for more. Threading as VideoDecoder.
class H264Decoder : public VideoDecoder {
 public:
  H264Decoder();
  ~H264Decoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  const char* ImplementationName() const override { return "FFmpeg"; }

 private:
  int32_t ReceiveFrames();
  int32_t DeliverFrame();

  // Times of pictures inside the decoder, found again by a slot number that travels with the
  // picture through reordering.
  struct PendingTimes {
    int64_t ntp_time_ms = 0;
    int64_t render_time_ms = -1;
  };
  static const int kPendingSlots = 64;

  PendingTimes pending_[kPendingSlots];
  int next_slot_ = 0;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int cores_ = 1;
  DecodedImageCallback* callback_ = nullptr;  // not owned
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_DECODER_H_
