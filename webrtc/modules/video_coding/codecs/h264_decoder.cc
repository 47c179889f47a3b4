/*
 * Feeds H.264 data to libavcodec and passes each finished picture to the registered callback as an
 * I420 copy. InitDecode must succeed and a callback must be set before Decode, which sends one
 * packet and lets ReceiveFrames collect the pictures that are ready, with DeliverFrame converting
 * each. Pictures may leave in another order than their packets entered, so the time stamp travels
 * as the pts while the other times wait in pending_ under a slot number.
 */
#include "webrtc/modules/video_coding/codecs/h264_decoder.h"

#include <limits.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "webrtc/modules/video_coding/codecs/i420_copy.h"
#include "webrtc/modules/video_coding/include/video_error_codes.h"

namespace webrtc {

H264Decoder::H264Decoder() {}

H264Decoder::~H264Decoder() { Release(); }

int32_t H264Decoder::InitDecode(const VideoCodec* /*codec_settings*/, int32_t number_of_cores) {
  Release();
  cores_ = number_of_cores > 0 ? number_of_cores : 1;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec)
    return WEBRTC_VIDEO_CODEC_ERROR;
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // Release copes with a partly allocated set, because the libav free functions accept null
  // pointers.
  if (!context_ || !frame_ || !packet_) {
    Release();
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  // Slice threads only: frame threads would hold pictures back by one per thread.
  context_->thread_count = cores_;
  context_->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Release();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Decoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                            const RTPFragmentationHeader* /*fragmentation*/,
                            const CodecSpecificInfo* /*codec_specific_info*/,
                            int64_t render_time_ms) {
  if (!context_ || !callback_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  const bool drain = !input_image._buffer || input_image._length == 0;
  // av_new_packet takes an int and adds the padding to it, so the sum has to stay within INT_MAX.
  if (!drain && input_image._length > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  int ret;
  if (drain) {
    ret = avcodec_send_packet(context_, nullptr);
  } else {
    // libavcodec reads up to the padding past the end, so the bytes are copied into a padded
    // packet rather than passed in place.
    av_packet_unref(packet_);
    if (av_new_packet(packet_, static_cast<int>(input_image._length)) < 0)
      return WEBRTC_VIDEO_CODEC_MEMORY;
    memcpy(packet_->data, input_image._buffer, input_image._length);
    packet_->pts = input_image._timeStamp;
    // The other times travel with the picture through reordering by their slot.
    pending_[next_slot_].ntp_time_ms = input_image.ntp_time_ms_;
    pending_[next_slot_].render_time_ms = render_time_ms;
    // libavcodec copies this value to the picture decoded from the packet sent next. Slots form a
    // ring in which 63 is followed by 0, so a picture has to come out before the 64th packet after
    // its own, which overwrites its times.
    context_->reordered_opaque = next_slot_;
    next_slot_ = (next_slot_ + 1) % kPendingSlots;
    ret = avcodec_send_packet(context_, packet_);
  }
  if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
    return WEBRTC_VIDEO_CODEC_ERROR;
  int32_t result = ReceiveFrames();
  // After the null packet libavcodec refuses input until it is flushed. The flush follows
  // ReceiveFrames because it discards pictures not yet fetched.
  if (drain)
    avcodec_flush_buffers(context_);
  return result;
}

// A packet can yield no picture, one or several, so this reads until libavcodec wants input
// (EAGAIN) or is drained (EOF). No picture gives NO_OUTPUT, at least one gives OK, and a failure
// ends the loop at once.
int32_t H264Decoder::ReceiveFrames() {
  int32_t result = WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  for (;;) {
    int ret = avcodec_receive_frame(context_, frame_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      return result;
    if (ret < 0)
      return WEBRTC_VIDEO_CODEC_ERROR;
    int32_t delivered = DeliverFrame();
    av_frame_unref(frame_);
    if (delivered != WEBRTC_VIDEO_CODEC_OK)
      return delivered;
    result = WEBRTC_VIDEO_CODEC_OK;
  }
}

int32_t H264Decoder::DeliverFrame() {
  if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P)
    return WEBRTC_VIDEO_CODEC_ERROR;  // 4:2:2, 4:4:4 and high bit depth are not shown
  rtc::scoped_refptr<VideoFrameBuffer> buffer =
      CopyI420Planes(frame_->width, frame_->height, frame_->data[0], frame_->linesize[0],
                     frame_->data[1], frame_->linesize[1], frame_->data[2], frame_->linesize[2]);
  if (!buffer)
    return WEBRTC_VIDEO_CODEC_ERROR;
  int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
  int64_t slot = frame_->reordered_opaque;
  // A slot outside 0 to 63 falls back to the PendingTimes defaults: NTP time 0 and render time -1.
  PendingTimes times = slot >= 0 && slot < kPendingSlots ? pending_[slot] : PendingTimes();
  VideoFrame frame(buffer, static_cast<uint32_t>(pts), times.render_time_ms, kVideoRotation_0);
  frame.set_ntp_time_ms(times.ntp_time_ms);
  callback_->Decoded(frame);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Decoder::Release() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Decoder::Reset() {
  if (!context_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // Drops held pictures and references but keeps the context open, so no new InitDecode is needed.
  avcodec_flush_buffers(context_);
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
