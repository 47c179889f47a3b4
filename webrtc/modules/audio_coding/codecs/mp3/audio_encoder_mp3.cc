/*
 * Encodes PCM to MP3 with LAME and decodes it with LAME's hip decoder. Since an MP3 frame is not a
 * whole number of 10 ms blocks, the encoder queues samples in input_, encodes one frame when
 * enough are there and carries the rest over to the next packet. Both classes hold a LAME handle
 * that is null after a failed setup or Close, and check it before coding.
 */
#include "webrtc/modules/audio_coding/codecs/mp3/audio_encoder_mp3.h"

#include <lame/lame.h>

#include <algorithm>

#include "webrtc/base/logging.h"

namespace webrtc {

// samples_per_10ms_ is computed from the parameter because it is declared before codec_, which is
// not yet built at that point.
AudioEncoderMp3::AudioEncoderMp3(const CodecInst& codec)
    : samples_per_10ms_(codec.plfreq / 100), codec_(codec) {
  // Must come before any encoding, as the queue length is divided by the channel count.
  if (codec_.channels == 0) codec_.channels = 1;
  Open();
}

AudioEncoderMp3::~AudioEncoderMp3() { Close(); }

void AudioEncoderMp3::Open() {
  lame_ = lame_init();
  if (!lame_) return;
  lame_set_num_channels(lame_, static_cast<int>(codec_.channels));
  lame_set_in_samplerate(lame_, codec_.plfreq);
  lame_set_out_samplerate(lame_, codec_.plfreq);
  if (codec_.channels == 1) lame_set_mode(lame_, MONO);
  lame_set_brate(lame_, codec_.rate / 1000);
  lame_set_quality(lame_, 5);
  lame_set_error_protection(lame_, 1);
  // LAME applies the settings above here, so they must precede this call and the frame size can
  // only be read after it.
  if (lame_init_params(lame_) < 0) {
    LOG(LS_WARNING) << "ERROR while setting internal parameters";
    lame_close(lame_);
    lame_ = nullptr;
    return;
  }
  frame_size_ = lame_get_framesize(lame_);
  samples_per_10ms_ = codec_.plfreq / 100;
  LOG(LS_INFO) << "lame_init_params framesize " << frame_size_;
  lame_print_config(lame_);
}

void AudioEncoderMp3::Close() {
  LOG(LS_INFO) << "Close" << ": ";
  if (lame_) lame_close(lame_);
  lame_ = nullptr;
  frame_size_ = 0;
}

void AudioEncoderMp3::Reset() { LOG(LS_INFO) << "Reset" << ": "; }

size_t AudioEncoderMp3::MaxEncodedBytes() const { return static_cast<size_t>(frame_size_); }

// Rounds up the blocks still needed for a frame. With 1152-sample frames and 320-sample blocks, an
// empty queue needs 4; the 128 samples left over then leave 1024 missing, again 4, and the next
// 256 left over need only 3.
size_t AudioEncoderMp3::Num10MsFramesInNextPacket() const {
  if (samples_per_10ms_ <= 0) return 1;
  int missing = frame_size_ - static_cast<int>(input_.size() / codec_.channels);
  if (missing <= 0) return 1;
  return static_cast<size_t>((missing + samples_per_10ms_ - 1) / samples_per_10ms_);
}

size_t AudioEncoderMp3::Max10MsFramesInAPacket() const {
  if (samples_per_10ms_ <= 0) return 1;
  return static_cast<size_t>((frame_size_ + samples_per_10ms_ - 1) / samples_per_10ms_);
}

AudioEncoder::EncodedInfo AudioEncoderMp3::EncodeInternal(uint32_t rtp_timestamp,
                                                          const int16_t* audio,
                                                          size_t max_encoded_bytes,
                                                          uint8_t* encoded) {
  EncodedInfo info;
  info.payload_type = codec_.pltype;
  // The packet's time stamp is that of its first sample, which may sit in an earlier block.
  const uint32_t front_timestamp =
      rtp_timestamp - static_cast<uint32_t>(input_.size() / codec_.channels);
  // Queued only after front_timestamp is taken, which relies on the old queue length: with 128
  // samples waiting and a block stamped 1280, the packet is stamped 1152.
  input_.insert(input_.end(), audio,
                audio + static_cast<size_t>(samples_per_10ms_) * codec_.channels);
  const size_t frame_samples = static_cast<size_t>(frame_size_) * codec_.channels;
  if (!lame_ || frame_samples == 0 || input_.size() < frame_samples) return info;
  int n;
  // The cap keeps the size within int for LAME's signed parameter.
  const int mp3buf_size = static_cast<int>(std::min<size_t>(max_encoded_bytes, 1 << 20));
  if (codec_.channels == 1) {
    n = lame_encode_buffer(lame_, input_.data(), nullptr, frame_size_, encoded, mp3buf_size);
  } else {
    // The length is per channel here too, though input_ holds frame_size_ * 2 samples.
    n = lame_encode_buffer_interleaved(lame_, input_.data(), frame_size_, encoded,
                                       mp3buf_size);
  }
  // LAME may return 0 while it is still holding samples back, so this branch covers more than
  // failures. No bytes are reported, yet the frame is removed from the queue below, which keeps
  // later time stamps in step.
  if (n <= 0) {
    LOG(LS_WARNING) << "encode " << frame_size_ << ", error " << n;
  } else {
    info.encoded_bytes = static_cast<size_t>(n);
  }
  info.encoded_timestamp = front_timestamp;
  input_.erase(input_.begin(), input_.begin() + static_cast<long>(frame_samples));
  return info;
}

AudioDecoderMp3::AudioDecoderMp3(size_t channels, int sample_rate_hz)
    : hip_(hip_decode_init()), channels_(channels == 2 ? 2 : 1), sample_rate_hz_(sample_rate_hz) {}

AudioDecoderMp3::~AudioDecoderMp3() { Close(); }

void AudioDecoderMp3::Close() {
  if (hip_) hip_decode_exit(hip_);
  hip_ = nullptr;
}

int AudioDecoderMp3::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int,
                                    size_t max_decoded_samples, int16_t* decoded,
                                    SpeechType* speech_type) {
  if (!hip_) return -1;
  short left[1152];
  short right[1152];
  mp3data_struct info = {};
  int n = hip_decode1_headers(hip_, const_cast<unsigned char*>(encoded), encoded_len, left,
                              right, &info);
  // Zero means that hip needs more data before it can output a frame; the caller gets -1 for that
  // as well as for an error.
  if (n <= 0) {
    LOG(LS_INFO) << "hip_decode " << encoded_len << ", return " << n;
    return -1;
  }
  if (n > 1152) n = 1152;
  size_t frames = static_cast<size_t>(n);
  // Only what the caller has room for is copied.
  if (frames * channels_ > max_decoded_samples) frames = max_decoded_samples / channels_;
  for (size_t i = 0; i < frames; ++i) {
    if (channels_ == 1) {
      decoded[i] = left[i];
    } else {
      decoded[2 * i] = left[i];
      // A mono stream played on a two-channel decoder has its one channel copied to both sides.
      decoded[2 * i + 1] = info.stereo == 2 ? right[i] : left[i];
    }
  }
  *speech_type = kSpeech;
  return static_cast<int>(frames * channels_);
}

}  // namespace webrtc
