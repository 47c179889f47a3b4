/*
 * Decodes VP8 or VP9 with libvpx and passes each picture to the registered callback as an I420
 * copy. InitDecode must succeed and a callback must be set before Decode, which checks the input,
 * waits for a key frame where one is needed, decodes, and lets DeliverFrames hand out the
 * pictures. Unlike a reordering decoder, it labels pictures with the times of the input just
 * decoded.
 */
#include "webrtc/modules/video_coding/codecs/vpx_decoder.h"

#include <string.h>
#include <vpx/vp8dx.h>

#include "webrtc/modules/video_coding/codecs/i420_copy.h"
#include "webrtc/modules/video_coding/include/video_error_codes.h"

namespace webrtc {

LibvpxDecoder::LibvpxDecoder(VideoCodecType type) : type_(type) { memset(&ctx_, 0, sizeof(ctx_)); }

LibvpxDecoder::~LibvpxDecoder() { Release(); }

int32_t LibvpxDecoder::InitDecode(const VideoCodec* /*codec_settings*/, int32_t number_of_cores) {
  // Closes an earlier context first, so InitDecode may be called again; the registered callback is
  // kept.
  Release();
  cores_ = number_of_cores > 0 ? number_of_cores : 1;
  vpx_codec_dec_cfg_t cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.threads = static_cast<unsigned>(cores_);
  vpx_codec_iface_t* iface = type_ == kVideoCodecVP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
  // On failure open_ stays false, and Decode then answers UNINITIALIZED.
  if (vpx_codec_dec_init(&ctx_, iface, &cfg, 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_MEMORY;
  open_ = true;
  key_frame_required_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                              const RTPFragmentationHeader* /*fragmentation*/,
                              const CodecSpecificInfo* /*codec_specific_info*/,
                              int64_t render_time_ms) {
  if (!open_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (!callback_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // libvpx takes the length as an unsigned int and reads null data of size 0 as a flush request,
  // so such input stops here.
  if (!input_image._buffer || input_image._length == 0 ||
      input_image._length > 0xffffffffu)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // Delta frames before the first key frame only make libvpx report corrupt references.
  // The bitstream says whether it is a key frame; callers' frame types are not trusted.
  if (key_frame_required_) {
    if (!IsKeyFrame(input_image))
      return WEBRTC_VIDEO_CODEC_ERROR;
    key_frame_required_ = false;
  }
  if (vpx_codec_decode(&ctx_, input_image._buffer, static_cast<unsigned>(input_image._length),
                       nullptr, 0) != VPX_CODEC_OK) {
    // After an error the references may be damaged, so delta frames are refused until the next key
    // frame.
    key_frame_required_ = true;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return DeliverFrames(input_image, render_time_ms);
}

bool LibvpxDecoder::IsKeyFrame(const EncodedImage& image) const {
  vpx_codec_stream_info_t info;
  memset(&info, 0, sizeof(info));
  // libvpx checks sz against the size of the structure it expects and refuses to peek if it is too
  // small.
  info.sz = sizeof(info);
  vpx_codec_iface_t* iface = type_ == kVideoCodecVP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
  // Data whose header cannot be parsed counts as not being a key frame.
  if (vpx_codec_peek_stream_info(iface, image._buffer, static_cast<unsigned>(image._length),
                                 &info) != VPX_CODEC_OK)
    return false;
  return info.is_kf != 0;
}

int32_t LibvpxDecoder::DeliverFrames(const EncodedImage& input_image, int64_t render_time_ms) {
  vpx_codec_iter_t iter = nullptr;
  int32_t result = WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  // libvpx advances iter, which must start at null, until no picture is left. If there was none,
  // the result is NO_OUTPUT.
  while (vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter)) {
    if (img->fmt != VPX_IMG_FMT_I420)
      return WEBRTC_VIDEO_CODEC_ERROR;  // 4:4:4 and high bit depth are not shown
    rtc::scoped_refptr<VideoFrameBuffer> buffer = CopyI420Planes(
        static_cast<int>(img->d_w), static_cast<int>(img->d_h), img->planes[VPX_PLANE_Y],
        img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U],
        img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V]);
    if (!buffer)
      return WEBRTC_VIDEO_CODEC_ERROR;
    VideoFrame frame(buffer, input_image._timeStamp, render_time_ms, input_image.rotation_);
    frame.set_ntp_time_ms(input_image.ntp_time_ms_);
    callback_->Decoded(frame);
    result = WEBRTC_VIDEO_CODEC_OK;
  }
  return result;
}

int32_t LibvpxDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxDecoder::Release() {
  // A context is destroyed only while open, so the destructor may follow an explicit Release.
  if (open_)
    vpx_codec_destroy(&ctx_);
  open_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxDecoder::Reset() {
  if (!open_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // Rebuilds the context with the same thread count, after which a key frame is needed again.
  // InitDecode does not read its settings argument, so null will do.
  return InitDecode(nullptr, cores_);
}

}  // namespace webrtc
