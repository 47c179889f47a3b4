/*
 * Runs the audio send path: 10 ms blocks of PCM go in, and encoded packets come out through a
 * registered callback. RegisterSendCodec must come before Add10MsData, since it creates the
 * encoder whose rate and channel count each block is converted to. An encoder may gather several
 * blocks before it emits a packet, so a successful call need not send anything. The static
 * functions look up records in the ACMCodecDB table.
 */
#include <memory>
#include <vector>

#include "webrtc/base/logging.h"
#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/modules/audio_coding/acm2/rent_a_codec.h"
#include "webrtc/modules/audio_coding/include/audio_coding_module.h"

namespace webrtc {

namespace {

// The send side over the codec table's encoders.
class AudioCodingModuleImpl : public AudioCodingModule {
 public:
  explicit AudioCodingModuleImpl(int id) : id_(id) {}

  // A failure returns before any member changes, so the previous encoder stays in use. On success
  // the output buffer is sized for the new encoder's largest packet and the timestamp starts again
  // from 0.
  int RegisterSendCodec(const CodecInst& send_codec) override {
    std::unique_ptr<AudioEncoder> encoder = acm2::RentACodec::CreateEncoder(send_codec);
    if (!encoder) {
      LOG(LS_ERROR) << "acm " << id_ << ": no encoder for " << send_codec.plname;
      return -1;
    }
    encoder_ = std::move(encoder);
    send_codec_ = send_codec;
    have_codec_ = true;
    encoded_.assign(encoder_->MaxEncodedBytes(), 0);
    timestamp_ = 0;
    return 0;
  }

  int SendCodec(CodecInst* codec) const override {
    if (!have_codec_ || !codec) return -1;
    *codec = send_codec_;
    return 0;
  }

  // The callback is not owned and must outlive its use here. Null stops delivery, while encoding
  // goes on.
  int RegisterTransportCallback(AudioPacketizationCallback* transport) override {
    transport_ = transport;
    return 0;
  }

  // The block must hold exactly 10 ms: 480 samples per channel at 48000 Hz, 441 at 44100 Hz.
  // Returns 0 once the block is encoded, with or without a packet, and -1 when it is refused.
  int Add10MsData(const AudioFrame& frame) override {
    if (!encoder_) return -1;
    const int rate = encoder_->SampleRateHz();
    const size_t channels = encoder_->NumChannels();
    if (frame.sample_rate_hz_ <= 0 ||
        frame.samples_per_channel_ != static_cast<size_t>(frame.sample_rate_hz_ / 100) ||
        (frame.num_channels_ != 1 && frame.num_channels_ != 2))
      return -1;
    const int16_t* audio = frame.data_;
    // Remixing comes before resampling, so the resampler already works with the encoder's channel
    // count.
    if (frame.num_channels_ != channels) {
      // Down to mono by taking the left channel, up to stereo by doubling.
      remixed_.resize(frame.samples_per_channel_ * channels);
      for (size_t i = 0; i < frame.samples_per_channel_; ++i)
        for (size_t c = 0; c < channels; ++c)
          remixed_[i * channels + c] = frame.data_[i * frame.num_channels_];
      audio = remixed_.data();
    }
    if (frame.sample_rate_hz_ != rate) {
      // For example, a 48000 Hz mono block of 480 samples becomes 320 samples for a 32000 Hz
      // encoder.
      resampled_.resize(static_cast<size_t>(rate / 100) * channels);
      if (resampler_.InitializeIfNeeded(frame.sample_rate_hz_, rate, channels) != 0 ||
          resampler_.Resample(audio, frame.samples_per_channel_ * channels, resampled_.data(),
                              resampled_.size()) < 0)
        return -1;
      audio = resampled_.data();
    }
    AudioEncoder::EncodedInfo info =
        encoder_->Encode(timestamp_, audio, encoded_.size(), encoded_.data());
    // Advances for each encoded block, even when no packet came out, so the next packet's time
    // stays right. It counts in the RTP clock, which is asked for separately from the sample rate;
    // a 48000 Hz clock adds 480.
    timestamp_ += static_cast<uint32_t>(encoder_->RtpTimestampRateHz() / 100);
    if (info.encoded_bytes > 0 && transport_)
      transport_->SendData(info.speech ? kAudioFrameSpeech : kAudioFrameCN,
                           static_cast<uint8_t>(info.payload_type), info.encoded_timestamp,
                           encoded_.data(), info.encoded_bytes, nullptr);
    return 0;
  }

 private:
  const int id_;
  std::unique_ptr<AudioEncoder> encoder_;
  CodecInst send_codec_;
  bool have_codec_ = false;
  AudioPacketizationCallback* transport_ = nullptr;
  std::vector<uint8_t> encoded_;
  // The scratch buffers are members so that their memory is reused from block to block.
  std::vector<int16_t> remixed_;
  std::vector<int16_t> resampled_;
  PushResampler<int16_t> resampler_;
  uint32_t timestamp_ = 0;
};

}  // namespace

AudioCodingModule* AudioCodingModule::Create(int id) { return new AudioCodingModuleImpl(id); }

int AudioCodingModule::NumberOfCodecs() { return static_cast<int>(ACMCodecDB::Database().size()); }

// Valid ids run from 0 to NumberOfCodecs() - 1. On failure the caller's record is left untouched.
int AudioCodingModule::Codec(int list_id, CodecInst* codec) {
  const std::vector<CodecInst>& db = ACMCodecDB::Database();
  if (!codec || list_id < 0 || static_cast<size_t>(list_id) >= db.size()) return -1;
  *codec = db[list_id];
  return 0;
}

// Unlike the lookup by index, a failed search overwrites the record with a blank one whose pltype
// is -1. A null name counts as not found.
int AudioCodingModule::Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz,
                             size_t channels) {
  if (!codec) return -1;
  const int id = payload_name ? ACMCodecDB::CodecId(payload_name, sampling_freq_hz, channels) : -1;
  if (id < 0) {
    *codec = CodecInst();
    codec->pltype = -1;
    return -1;
  }
  *codec = ACMCodecDB::Database()[id];
  // Opus is listed in stereo; a mono request gets a mono record.
  if (channels != 0) codec->channels = channels;
  return 0;
}

}  // namespace webrtc
