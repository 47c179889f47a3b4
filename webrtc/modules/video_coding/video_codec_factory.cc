/*
 * Turns a VideoCodecType into a concrete encoder or decoder. A caller first maps the codec type to
 * the interface's own enum with CodecToDecoderType or CodecToEncoderType, then gives that value to
 * Create, which picks the libvpx or H.264 class. A codec outside the three known ones passes
 * through the first step as kUnsupportedCodec and comes out of Create as null, so one null check
 * after Create covers both steps.
 */
#include "webrtc/modules/video_coding/codecs/h264_decoder.h"
#include "webrtc/modules/video_coding/codecs/h264_encoder.h"
#include "webrtc/modules/video_coding/codecs/vpx_decoder.h"
#include "webrtc/modules/video_coding/codecs/vpx_encoder.h"
#include "webrtc/modules/video_coding/include/video_decoder.h"
#include "webrtc/modules/video_coding/include/video_encoder.h"

namespace webrtc {

namespace {
// The encoder and decoder type enums share their names.
template <class Codec>
auto KitType(VideoCodecType codec_type) -> decltype(Codec::kVp8) {
  switch (codec_type) {
    case kVideoCodecVP8:
      return Codec::kVp8;
    case kVideoCodecVP9:
      return Codec::kVp9;
    case kVideoCodecH264:
      return Codec::kH264;
    default:
      return Codec::kUnsupportedCodec;
  }
}
}  // namespace

VideoDecoder* VideoDecoder::Create(DecoderType codec_type) {
  switch (codec_type) {
    // VP8 and VP9 share one class and differ here only in the constructor argument.
    case kVp8:
      return new LibvpxDecoder(kVideoCodecVP8);
    case kVp9:
      return new LibvpxDecoder(kVideoCodecVP9);
    case kH264:
      return new H264Decoder();
    default:
      return nullptr;
  }
}

VideoDecoder::DecoderType VideoDecoder::CodecToDecoderType(VideoCodecType codec_type) {
  return KitType<VideoDecoder>(codec_type);
}

VideoEncoder* VideoEncoder::Create(EncoderType codec_type) {
  switch (codec_type) {
    case kVp8:
      return new LibvpxEncoder(kVideoCodecVP8);
    case kVp9:
      return new LibvpxEncoder(kVideoCodecVP9);
    case kH264:
      return new H264Encoder();
    default:
      return nullptr;
  }
}

VideoEncoder::EncoderType VideoEncoder::CodecToEncoderType(VideoCodecType codec_type) {
  return KitType<VideoEncoder>(codec_type);
}

}  // namespace webrtc
