/*
 * Encodes and decodes Opus at 48 kHz through libopus. The encoder gathers 10 ms blocks of 480
 * samples per channel in packet_ and encodes them as one packet when the last has arrived.
 * Creation failures are logged and leave a null handle; encoding then yields no bytes, decoding
 * returns -1 and the switches return false.
 */
#include "webrtc/modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <opus.h>

#include "webrtc/base/logging.h"

namespace webrtc {

// A pacsize of 960 gives 2 blocks, a 20 ms packet; a value outside 480 to 2880 also gives 2.
// Without a positive rate the bitrate is 32000 for mono and 64000 for stereo.
AudioEncoderOpus::AudioEncoderOpus(const CodecInst& codec)
    : channels_(codec.channels == 2 ? 2 : 1),
      payload_type_(codec.pltype),
      bitrate_(codec.rate > 0 ? codec.rate : (codec.channels == 2 ? 64000 : 32000)),
      frames_per_packet_(codec.pacsize >= 480 && codec.pacsize <= 2880 ? codec.pacsize / 480
                                                                        : 2) {
  int err = 0;
  enc_ = opus_encoder_create(48000, static_cast<int>(channels_), OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK) {
    LOG(LS_ERROR) << "opus_encoder_create failed: " << err;
    enc_ = nullptr;
    return;
  }
  opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate_));
}

AudioEncoderOpus::~AudioEncoderOpus() {
  if (enc_) opus_encoder_destroy(enc_);
}

// An Opus frame takes at most 1275 bytes and 60 ms hold three 20 ms frames; with 7 bytes of
// overhead that is 3832.
size_t AudioEncoderOpus::MaxEncodedBytes() const { return 1275 * 3 + 7; }

AudioEncoder::EncodedInfo AudioEncoderOpus::EncodeInternal(uint32_t rtp_timestamp,
                                                           const int16_t* audio,
                                                           size_t max_encoded_bytes,
                                                           uint8_t* encoded) {
  EncodedInfo info;
  info.payload_type = payload_type_;
  if (!packet_.Add(rtp_timestamp, audio, 480 * channels_, frames_per_packet_ * 480 * channels_) ||
      !enc_)
    return info;
  int n = opus_encode(enc_, packet_.samples().data(), static_cast<int>(frames_per_packet_ * 480),
                      encoded, static_cast<opus_int32>(max_encoded_bytes));
  // Cleared before the error check, so a failed packet is dropped rather than encoded again with
  // later blocks. Clear leaves the time stamp alone, which is why it can still be read below.
  packet_.Clear();
  if (n < 0) {
    LOG(LS_WARNING) << "opus_encode error " << n;
    return info;
  }
  info.encoded_bytes = static_cast<size_t>(n);
  info.encoded_timestamp = packet_.timestamp();
  return info;
}

void AudioEncoderOpus::Reset() {
  packet_.Clear();
  if (enc_) opus_encoder_ctl(enc_, OPUS_RESET_STATE);
}

bool AudioEncoderOpus::SetFec(bool enable) {
  return enc_ && opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(enable ? 1 : 0)) == OPUS_OK;
}

bool AudioEncoderOpus::SetDtx(bool enable) {
  return enc_ && opus_encoder_ctl(enc_, OPUS_SET_DTX(enable ? 1 : 0)) == OPUS_OK;
}

// libopus refuses a different application once encoding has begun, so this returns false then;
// Reset makes a change possible again.
bool AudioEncoderOpus::SetApplication(Application app) {
  int a = app == Application::kSpeech ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
  return enc_ && opus_encoder_ctl(enc_, OPUS_SET_APPLICATION(a)) == OPUS_OK;
}

// Limits the rate to 6000 to 510000 bit/s: a request for 4000 is stored and applied as 6000.
void AudioEncoderOpus::SetTargetBitrate(int bps) {
  if (bps < 6000) bps = 6000;
  if (bps > 510000) bps = 510000;
  bitrate_ = bps;
  if (enc_) opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bps));
}

AudioDecoderOpus::AudioDecoderOpus(size_t channels) : channels_(channels == 2 ? 2 : 1) {
  int err = 0;
  dec_ = opus_decoder_create(48000, static_cast<int>(channels_), &err);
  if (err != OPUS_OK) {
    LOG(LS_ERROR) << "opus_decoder_create failed: " << err;
    dec_ = nullptr;
  }
}

AudioDecoderOpus::~AudioDecoderOpus() {
  if (dec_) opus_decoder_destroy(dec_);
}

void AudioDecoderOpus::Reset() {
  if (dec_) opus_decoder_ctl(dec_, OPUS_RESET_STATE);
}

int AudioDecoderOpus::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int,
                                     size_t max_decoded_samples, int16_t* decoded,
                                     SpeechType* speech_type) {
  if (!dec_) return -1;
  // libopus counts samples per channel, so room for 1920 stereo samples is passed as 960, and the
  // result is multiplied back below. A packet longer than the room is an error, not cut short. The
  // last argument turns off decoding of in-band FEC data.
  int frames = opus_decode(dec_, encoded, static_cast<opus_int32>(encoded_len), decoded,
                           static_cast<int>(max_decoded_samples / channels_), 0);
  if (frames < 0) return -1;
  *speech_type = kSpeech;
  return frames * static_cast<int>(channels_);
}

}  // namespace webrtc
