/*
 * Encodes I420 frames with libx264 and hands the packets to the registered callback before Encode
 * returns. InitEncode opens the context and sets up a reusable picture_; Encode points that
 * picture at the frame's planes and sends it, and Deliver fetches the result. Deliver labels
 * packets with the times of the frame just sent, which relies on the setup without B-frames or
 * look-ahead. Release leaves the callback registered, so another InitEncode is enough to go on.
 */
#include "webrtc/modules/video_coding/codecs/h264_encoder.h"

#include <string.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "webrtc/modules/video_coding/include/video_codec_interface.h"
#include "webrtc/modules/video_coding/include/video_error_codes.h"

namespace webrtc {

namespace {
const int kDefaultKeyFrameInterval = 3000;
}  // namespace

H264Encoder::H264Encoder() {}

H264Encoder::~H264Encoder() { Release(); }

int32_t H264Encoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                                size_t /*max_payload_size*/) {
  // 4:2:0 chroma has half the luma size in both directions, hence the even dimensions.
  if (!settings || settings->width < 2 || settings->height < 2 || (settings->width & 1) ||
      (settings->height & 1))
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  Release();
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec)
    return WEBRTC_VIDEO_CODEC_ERROR;
  context_ = avcodec_alloc_context3(codec);
  picture_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !picture_ || !packet_) {
    Release();
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  const int fps = settings->maxFramerate ? settings->maxFramerate : 30;
  // In kbit/s: the target rate if set, else the start rate, else 300, which becomes a bit_rate of
  // 300000 bit/s.
  const unsigned kbps = settings->targetBitrate ? settings->targetBitrate
                                                : (settings->startBitrate ? settings->startBitrate : 300);
  context_->width = settings->width;
  context_->height = settings->height;
  context_->pix_fmt = AV_PIX_FMT_YUV420P;
  context_->time_base = AVRational{1, fps};
  context_->framerate = AVRational{fps, 1};
  context_->bit_rate = static_cast<int64_t>(kbps) * 1000;
  context_->rc_max_rate = context_->bit_rate;
  // The buffer holds one second at the initial rate. Together with a maximum equal to the target,
  // it bounds bursts such as large key frames.
  context_->rc_buffer_size = static_cast<int>(context_->bit_rate);
  // B-frames would make packets leave later and in another order than the frames came in, and
  // Deliver would then attach the wrong times.
  context_->max_b_frames = 0;
  int interval = settings->codecSpecific.H264.keyFrameInterval;
  context_->gop_size = interval > 0 ? interval : kDefaultKeyFrameInterval;
  // Kept within 1 to 8, so 16 cores give 8 threads. A count of 0 becomes 1, since libavcodec reads
  // 0 as automatic.
  context_->thread_count = std::max(1, std::min(number_of_cores, 8));
  context_->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
  // These private options take effect in avcodec_open2, so they have to be set before it.
  av_opt_set(context_->priv_data, "preset", "veryfast", 0);
  av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
  // Parameter sets in front of every key frame, so any key frame starts a decodable stream.
  av_opt_set(context_->priv_data, "x264-params", "repeat-headers=1", 0);
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Release();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // picture_ gets no buffers of its own: only the layout is set here, and Encode fills in the
  // plane pointers.
  picture_->format = AV_PIX_FMT_YUV420P;
  picture_->width = settings->width;
  picture_->height = settings->height;
  frame_count_ = 0;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Encoder::Release() {
  avcodec_free_context(&context_);
  av_frame_free(&picture_);
  av_packet_free(&packet_);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Encoder::Encode(const VideoFrame& frame,
                            const CodecSpecificInfo* /*codec_specific_info*/,
                            const std::vector<FrameType>* frame_types) {
  if (!context_ || !callback_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  const rtc::scoped_refptr<VideoFrameBuffer>& buffer = frame.video_frame_buffer();
  if (!buffer)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // The open context has a fixed size, so a new frame size needs another InitEncode.
  if (buffer->width() != context_->width || buffer->height() != context_->height)
    return WEBRTC_VIDEO_CODEC_ERR_SIZE;
  // The frame's planes are read in place; the encoder copies what it keeps.
  const PlaneType planes[3] = {kYPlane, kUPlane, kVPlane};
  for (int i = 0; i < 3; ++i) {
    // No buffer reference is attached to picture_, so av_frame_free leaves these borrowed planes
    // alone.
    picture_->data[i] = const_cast<uint8_t*>(buffer->data(planes[i]));
    picture_->linesize[i] = buffer->stride(planes[i]);
  }
  // Counts frames in units of 1/fps instead of using the frame's time stamp, so the pts rises even
  // when stamps repeat. At 30 fps, pts 30 stands for one second.
  picture_->pts = frame_count_++;
  const bool key = frame_types && std::find(frame_types->begin(), frame_types->end(),
                                            kVideoFrameKey) != frame_types->end();
  // NONE leaves the picture type to libx264, which still inserts a key frame once gop_size is
  // reached.
  picture_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  picture_->key_frame = key ? 1 : 0;
  if (avcodec_send_frame(context_, picture_) < 0)
    return WEBRTC_VIDEO_CODEC_ERROR;
  return Deliver(frame);
}

int32_t H264Encoder::Deliver(const VideoFrame& frame) {
  for (;;) {
    // EAGAIN is the normal way out: the packets have been fetched and the encoder wants another
    // frame.
    int ret = avcodec_receive_packet(context_, packet_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      return WEBRTC_VIDEO_CODEC_OK;
    if (ret < 0)
      return WEBRTC_VIDEO_CODEC_ERROR;
    EncodedImage image(packet_->data, static_cast<size_t>(packet_->size),
                       static_cast<size_t>(packet_->size));
    image._encodedWidth = static_cast<uint32_t>(context_->width);
    image._encodedHeight = static_cast<uint32_t>(context_->height);
    image._timeStamp = frame.timestamp();
    image.capture_time_ms_ = frame.render_time_ms();
    image.ntp_time_ms_ = frame.ntp_time_ms();
    image.rotation_ = frame.rotation();
    image._frameType = (packet_->flags & AV_PKT_FLAG_KEY) ? kVideoFrameKey : kVideoFrameDelta;
    image._completeFrame = true;
    CodecSpecificInfo info;
    memset(&info, 0, sizeof(info));
    info.codecType = kVideoCodecH264;
    size_t offset = 0;
    size_t length = image._length;
    RTPFragmentationHeader fragmentation;
    fragmentation.fragmentationVectorSize = 1;
    fragmentation.fragmentationOffset = &offset;
    fragmentation.fragmentationLength = &length;
    callback_->Encoded(image, &info, &fragmentation);
    // The image was built on packet_'s bytes, so they are released only after the callback has
    // returned.
    av_packet_unref(packet_);
  }
}

int32_t H264Encoder::SetChannelParameters(uint32_t /*packet_loss*/, int64_t /*rtt*/) {
  return WEBRTC_VIDEO_CODEC_OK;
}

// The bitrate is in kbit/s, so 500 is stored as 500000. A value of 0 keeps the current rate and
// still returns OK.
int32_t H264Encoder::SetRates(uint32_t bitrate, uint32_t /*framerate*/) {
  if (!context_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (bitrate > 0) {
    // libx264 takes a new rate between frames through the context's fields.
    context_->bit_rate = static_cast<int64_t>(bitrate) * 1000;
    context_->rc_max_rate = context_->bit_rate;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
