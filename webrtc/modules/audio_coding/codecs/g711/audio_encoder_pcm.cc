/*
 * Turns 16-bit samples into G.711 or big-endian linear bytes and back, one sample at a time. The
 * encoder gathers 10 ms blocks in packet_ and converts them together once the last block of a
 * packet arrives; calls before that return zero bytes. The decoder keeps nothing between packets.
 */
#include "webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"

#include "webrtc/common_audio/g711.h"

namespace webrtc {

AudioEncoderPcm::AudioEncoderPcm(Kind kind, const CodecInst& codec)
    : kind_(kind),
      rate_(kind == kL16 ? codec.plfreq : 8000),
      channels_(codec.channels == 0 ? 1 : codec.channels),
      payload_type_(codec.pltype) {
  // The packet length in 10 ms blocks is held between 1 and 6: a pacsize of 160 at 8000 Hz is 160
  // / 80 = 2, while a pacsize shorter than one block gives 1.
  size_t per10 = static_cast<size_t>(rate_ / 100);
  size_t frames = per10 ? static_cast<size_t>(codec.pacsize) / per10 : 0;
  frames_per_packet_ = frames == 0 ? 1 : (frames > 6 ? 6 : frames);
}

size_t AudioEncoderPcm::MaxEncodedBytes() const {
  return frames_per_packet_ * static_cast<size_t>(rate_ / 100) * channels_ *
         (kind_ == kL16 ? 2 : 1);
}

int AudioEncoderPcm::GetTargetBitrate() const {
  return rate_ * static_cast<int>(channels_) * (kind_ == kL16 ? 16 : 8);
}

AudioEncoder::EncodedInfo AudioEncoderPcm::EncodeInternal(uint32_t rtp_timestamp,
                                                          const int16_t* audio,
                                                          size_t max_encoded_bytes,
                                                          uint8_t* encoded) {
  EncodedInfo info;
  info.payload_type = payload_type_;
  const size_t block = static_cast<size_t>(rate_ / 100) * channels_;
  if (!packet_.Add(rtp_timestamp, audio, block, frames_per_packet_ * block)) return info;
  const std::vector<int16_t>& samples = packet_.samples();
  const size_t need = samples.size() * (kind_ == kL16 ? 2 : 1);
  // A packet that does not fit is dropped whole: encoded_bytes stays 0 and the samples are still
  // cleared below, so the next packet starts with a fresh time stamp.
  if (need <= max_encoded_bytes) {
    for (size_t i = 0; i < samples.size(); ++i) {
      int16_t s = samples[i];
      if (kind_ == kL16) {
        // High byte first: -2 is 0xFFFE and is written as 0xFF, 0xFE.
        encoded[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        encoded[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
      } else {
        encoded[i] = kind_ == kPcmU ? LinearToMuLaw(s) : LinearToALaw(s);
      }
    }
    info.encoded_bytes = need;
    info.encoded_timestamp = packet_.timestamp();
  }
  packet_.Clear();
  return info;
}

int AudioDecoderPcm::DecodeInternal(const uint8_t* encoded, size_t encoded_len, int,
                                    size_t max_decoded_samples, int16_t* decoded,
                                    SpeechType* speech_type) {
  size_t n = kind_ == AudioEncoderPcm::kL16 ? encoded_len / 2 : encoded_len;
  if (n > max_decoded_samples) n = max_decoded_samples;
  // A trailing partial set of channels is cut off, so 5 samples in stereo become 4.
  n -= n % channels_;
  for (size_t i = 0; i < n; ++i) {
    if (kind_ == AudioEncoderPcm::kL16)
      decoded[i] = static_cast<int16_t>((encoded[2 * i] << 8) | encoded[2 * i + 1]);
    else if (kind_ == AudioEncoderPcm::kPcmU)
      decoded[i] = MuLawToLinear(encoded[i]);
    else
      decoded[i] = ALawToLinear(encoded[i]);
  }
  *speech_type = kSpeech;
  return static_cast<int>(n);
}

}  // namespace webrtc
