/*
 * Declares an encoder that buffers 10 ms blocks into packets of fixed length, and a decoder
 * without history that reverses the conversion. Both choose the sample format by the same Kind.
 */
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/audio_coding/codecs/audio_decoder.h"
#include "webrtc/modules/audio_coding/codecs/audio_encoder.h"

namespace webrtc {

// Sample-by-sample codecs: G.711 mu-law ("PCMU"), A-law ("PCMA") and big-endian linear
// 16-bit ("L16"). A packet is codec.pacsize samples per channel (whole 10 ms blocks).
// One thread at a time.
class AudioEncoderPcm : public AudioEncoder {
 public:
  enum Kind { kPcmU, kPcmA, kL16 };
  AudioEncoderPcm(Kind kind, const CodecInst& codec);

  size_t MaxEncodedBytes() const override;
  int SampleRateHz() const override { return rate_; }
  size_t NumChannels() const override { return channels_; }
  size_t Num10MsFramesInNextPacket() const override { return frames_per_packet_; }
  // The packet length is fixed at construction, so the maximum equals the nominal length.
  size_t Max10MsFramesInAPacket() const override { return frames_per_packet_; }
  int GetTargetBitrate() const override;
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;
  // Drops the blocks of an unfinished packet; the next block then sets a new time stamp.
  void Reset() override { packet_.Clear(); }

 private:
  Kind kind_;
  // Samples per second and channel; 8000 for both G.711 kinds, whatever the codec record says.
  int rate_;
  size_t channels_;
  int payload_type_;
  // From 1 to 6, so a packet lasts 10 to 60 ms.
  size_t frames_per_packet_;
  PacketAssembler packet_;
};

class AudioDecoderPcm : public AudioDecoder {
 public:
  // channels must be at least 1, because DecodeInternal takes a remainder by it.
  AudioDecoderPcm(AudioEncoderPcm::Kind kind, int rate, size_t channels)
      : kind_(kind), rate_(rate), channels_(channels) {}

  // Each packet decodes on its own, so there is no state to clear.
  void Reset() override {}
  size_t Channels() const override { return channels_; }
  int SampleRateHz() const override { return rate_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     size_t max_decoded_samples, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  AudioEncoderPcm::Kind kind_;
  int rate_;
  size_t channels_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_
