/*
 * Encodes I420 frames as VP8 or VP9 with libvpx and gives the callback at most one image per
 * frame. InitEncode fills cfg_, opens the context and applies the codec controls. Encode then
 * wraps the frame's planes, takes a rising time stamp from NextPts, encodes, and lets
 * DeliverPackets gather the output into encoded_. cfg_ is kept because SetRates changes it and
 * submits it again while the encoder runs.
 */
#include "webrtc/modules/video_coding/codecs/vpx_encoder.h"

#include <string.h>
#include <vpx/vp8cx.h>

#include <algorithm>

#include "webrtc/modules/video_coding/include/video_codec_interface.h"
#include "webrtc/modules/video_coding/include/video_error_codes.h"

namespace webrtc {

namespace {
const uint32_t kRtpClock = 90000;
const int kDefaultKeyFrameInterval = 3000;

vpx_codec_iface_t* Interface(VideoCodecType type) {
  return type == kVideoCodecVP9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
}
}  // namespace

LibvpxEncoder::LibvpxEncoder(VideoCodecType type) : type_(type) {
  memset(&ctx_, 0, sizeof(ctx_));
  memset(&cfg_, 0, sizeof(cfg_));
}

LibvpxEncoder::~LibvpxEncoder() { Release(); }

int32_t LibvpxEncoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                  size_t /*max_payload_size*/) {
  if (!settings || settings->width < 2 || settings->height < 2)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  Release();
  // Starts from libvpx's defaults for the codec, so fields not set below keep valid values.
  if (vpx_codec_enc_config_default(Interface(type_), &cfg_, 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  width_ = settings->width;
  height_ = settings->height;
  framerate_ = settings->maxFramerate ? settings->maxFramerate : 30;
  cfg_.g_w = static_cast<unsigned>(width_);
  cfg_.g_h = static_cast<unsigned>(height_);
  cfg_.g_timebase.num = 1;
  // Time is counted in 90 kHz ticks, the unit NextPts and the frame duration use.
  cfg_.g_timebase.den = static_cast<int>(kRtpClock);
  cfg_.g_threads = static_cast<unsigned>(std::max(1, std::min(number_of_cores, 8)));
  // Without look-ahead, output belongs to the frame just passed in, which is what lets
  // DeliverPackets copy that frame's times.
  cfg_.g_lag_in_frames = 0;
  cfg_.g_error_resilient = 0;
  cfg_.rc_end_usage = VPX_CBR;
  unsigned bitrate = settings->targetBitrate ? settings->targetBitrate : settings->startBitrate;
  cfg_.rc_target_bitrate = bitrate ? bitrate : 300;
  cfg_.rc_min_quantizer = 2;
  // libvpx quantizers run from 0 to 63. A qpMax of 63 is kept, while 0 or 64 gives 56.
  cfg_.rc_max_quantizer = settings->qpMax && settings->qpMax < 64 ? settings->qpMax : 56;
  cfg_.rc_undershoot_pct = 100;
  cfg_.rc_overshoot_pct = 15;
  // The buffer sizes are in milliseconds of data at the target rate: 1000 at 300 kbit/s is 300
  // kbit.
  cfg_.rc_buf_initial_sz = 500;
  cfg_.rc_buf_optimal_sz = 600;
  cfg_.rc_buf_sz = 1000;
  int interval = type_ == kVideoCodecVP9 ? settings->codecSpecific.VP9.keyFrameInterval
                                          : settings->codecSpecific.VP8.keyFrameInterval;
  cfg_.kf_mode = VPX_KF_AUTO;
  cfg_.kf_max_dist = static_cast<unsigned>(interval > 0 ? interval : kDefaultKeyFrameInterval);
  if (vpx_codec_enc_init(&ctx_, Interface(type_), &cfg_, 0) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  open_ = true;
  // Controls act on an open context, so they can only follow vpx_codec_enc_init.
  ApplyControls(*settings);
  first_frame_ = true;
  pts_ = 0;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Sets the tuning that is not part of cfg_. VP8 and VP9 know different controls, hence the
// branches; both get a speed setting, where a larger magnitude trades quality for speed, and a
// hint for screen content.
void LibvpxEncoder::ApplyControls(const VideoCodec& settings) {
  const bool screen = settings.mode == kScreensharing;
  if (type_ == kVideoCodecVP9) {
    vpx_codec_control(&ctx_, VP8E_SET_CPUUSED, 7);
    vpx_codec_control(&ctx_, VP9E_SET_AQ_MODE, 3);
    vpx_codec_control(&ctx_, VP9E_SET_ROW_MT, 1);
    vpx_codec_control(&ctx_, VP9E_SET_TUNE_CONTENT, screen ? VP9E_CONTENT_SCREEN
                                                           : VP9E_CONTENT_DEFAULT);
  } else {
    vpx_codec_control(&ctx_, VP8E_SET_CPUUSED, -6);
    vpx_codec_control(&ctx_, VP8E_SET_NOISE_SENSITIVITY,
                      settings.codecSpecific.VP8.denoisingOn ? 1 : 0);
    vpx_codec_control(&ctx_, VP8E_SET_SCREEN_CONTENT_MODE, screen ? 1 : 0);
  }
  vpx_codec_control(&ctx_, VP8E_SET_STATIC_THRESHOLD, 1);
}

int32_t LibvpxEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxEncoder::Release() {
  if (open_)
    vpx_codec_destroy(&ctx_);
  open_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

// libvpx needs rising time stamps; the frames' 90 kHz stamps may repeat or wrap, so only their
// forward steps are used, and a frame interval stands in for the rest.
int64_t LibvpxEncoder::NextPts(uint32_t timestamp) {
  if (first_frame_) {
    first_frame_ = false;
  } else {
    // Unsigned subtraction survives the wrap: from 4294966000 to 1704 the step is 3000.
    uint32_t step = timestamp - last_timestamp_;
    // A step back by 3000 shows up as 4294964296, far above the limit of 900000 ticks (ten
    // seconds). Such a step, or a repeat, is replaced by one frame interval, 3000 ticks at 30 fps.
    if (step == 0 || step > 10 * kRtpClock)
      step = kRtpClock / framerate_;
    pts_ += step;
  }
  last_timestamp_ = timestamp;
  return pts_;
}

int32_t LibvpxEncoder::Encode(const VideoFrame& frame,
                              const CodecSpecificInfo* /*codec_specific_info*/,
                              const std::vector<FrameType>* frame_types) {
  if (!open_ || !callback_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  const rtc::scoped_refptr<VideoFrameBuffer>& buffer = frame.video_frame_buffer();
  if (!buffer)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // The encoder was configured for one size, so a frame of another size is refused until
  // InitEncode is called with it.
  if (buffer->width() != width_ || buffer->height() != height_)
    return WEBRTC_VIDEO_CODEC_ERR_SIZE;
  vpx_image_t img;
  // vpx_img_wrap derives the planes from one contiguous block. The frame's planes may lie apart or
  // have padded rows, so pointers and strides are overwritten below. The wrapper owns no pixels
  // and needs no freeing.
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(width_),
               static_cast<unsigned>(height_), 1, const_cast<uint8_t*>(buffer->data(kYPlane)));
  img.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(buffer->data(kYPlane));
  img.planes[VPX_PLANE_U] = const_cast<uint8_t*>(buffer->data(kUPlane));
  img.planes[VPX_PLANE_V] = const_cast<uint8_t*>(buffer->data(kVPlane));
  img.stride[VPX_PLANE_Y] = buffer->stride(kYPlane);
  img.stride[VPX_PLANE_U] = buffer->stride(kUPlane);
  img.stride[VPX_PLANE_V] = buffer->stride(kVPlane);
  vpx_enc_frame_flags_t flags = 0;
  if (frame_types &&
      std::find(frame_types->begin(), frame_types->end(), kVideoFrameKey) != frame_types->end())
    flags |= VPX_EFLAG_FORCE_KF;
  // Called after the checks, so a refused frame does not advance the clock.
  int64_t pts = NextPts(frame.timestamp());
  unsigned long duration = kRtpClock / framerate_;
  if (vpx_codec_encode(&ctx_, &img, pts, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
    return WEBRTC_VIDEO_CODEC_ERROR;
  return DeliverPackets(frame);
}

// Joins the frame packets of one encode call into encoded_ and sends them as a single image. Other
// packet kinds, such as statistics, are skipped, and the image is a key frame if one of its
// packets is.
int32_t LibvpxEncoder::DeliverPackets(const VideoFrame& frame) {
  vpx_codec_iter_t iter = nullptr;
  encoded_.clear();
  bool key = false;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx_, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
      continue;
    const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
    encoded_.insert(encoded_.end(), data, data + pkt->data.frame.sz);
    key = key || (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  // A dropped frame is a success without a callback, and it uses up no picture id.
  if (encoded_.empty())
    return WEBRTC_VIDEO_CODEC_OK;  // the rate control dropped the frame
  EncodedImage image(encoded_.data(), encoded_.size(), encoded_.size());
  image._encodedWidth = static_cast<uint32_t>(width_);
  image._encodedHeight = static_cast<uint32_t>(height_);
  image._timeStamp = frame.timestamp();
  image.capture_time_ms_ = frame.render_time_ms();
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.rotation_ = frame.rotation();
  image._frameType = key ? kVideoFrameKey : kVideoFrameDelta;
  image._completeFrame = true;
  int qp = -1;
  // Reads the quantizer on the 0 to 63 scale; if libvpx cannot tell, image.qp_ is left as
  // constructed.
  if (vpx_codec_control(&ctx_, VP8E_GET_LAST_QUANTIZER_64, &qp) == VPX_CODEC_OK)
    image.qp_ = qp;

  CodecSpecificInfo info;
  memset(&info, 0, sizeof(info));
  info.codecType = type_;
  if (type_ == kVideoCodecVP9) {
    info.codecSpecific.VP9.interPicPredicted = !key;
    info.codecSpecific.VP9.pictureId = picture_id_;
    info.codecSpecific.VP9.endOfPicture = true;
  } else {
    info.codecSpecific.VP8.pictureId = picture_id_;
    info.codecSpecific.VP8.keyIdx = -1;
  }
  // Picture ids have 15 bits, so 32767 is followed by 0. InitEncode does not restart them.
  picture_id_ = static_cast<int16_t>((picture_id_ + 1) & 0x7fff);

  size_t offset = 0;
  size_t length = encoded_.size();
  RTPFragmentationHeader fragmentation;
  fragmentation.fragmentationVectorSize = 1;
  fragmentation.fragmentationOffset = &offset;
  fragmentation.fragmentationLength = &length;
  // The image was built on encoded_, which the next Encode that reaches DeliverPackets clears and
  // refills.
  callback_->Encoded(image, &info, &fragmentation);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxEncoder::SetChannelParameters(uint32_t /*packet_loss*/, int64_t /*rtt*/) {
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxEncoder::SetRates(uint32_t bitrate, uint32_t framerate) {
  if (!open_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // Changes the frame duration and the substitute step in NextPts. Zero is ignored, which keeps
  // the divisions by framerate_ valid.
  if (framerate > 0)
    framerate_ = framerate;
  // A bitrate of 0 keeps the current one, though a new frame rate has already been taken over.
  if (bitrate == 0)
    return WEBRTC_VIDEO_CODEC_OK;
  cfg_.rc_target_bitrate = bitrate;
  return vpx_codec_enc_config_set(&ctx_, &cfg_) == VPX_CODEC_OK ? WEBRTC_VIDEO_CODEC_OK
                                                                 : WEBRTC_VIDEO_CODEC_ERROR;
}

}  // namespace webrtc
