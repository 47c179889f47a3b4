/*
 * Wraps libopus as an encoder and a decoder behind the generic audio codec interfaces. Each object
 * holds a raw codec state pointer that starts null, and both report a fixed rate of 48 kHz
 * whatever the caller asks for. The encoder's packet length and bitrate are kept as members, so
 * the getters answer without touching the codec.
 */
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/audio_coding/codecs/audio_decoder.h"
#include "webrtc/modules/audio_coding/codecs/audio_encoder.h"

// Forward declarations at global scope, where the C library's types live, spare includers the Opus
// headers.
struct OpusEncoder;
struct OpusDecoder;

namespace webrtc {

// Opus at 48 kHz, packets of codec.pacsize samples (10-60 ms). One thread at a time.
class AudioEncoderOpus : public AudioEncoder {
 public:
  explicit AudioEncoderOpus(const CodecInst& codec);
  ~AudioEncoderOpus() override;

  // A constructor cannot return an error, so test this before encoding.
  bool ok() const { return enc_ != nullptr; }
  size_t MaxEncodedBytes() const override;
  int SampleRateHz() const override { return 48000; }
  size_t NumChannels() const override { return channels_; }
  // Counted in 10 ms blocks, so a 20 ms packet is 2. The next packet and the largest one share
  // this value.
  size_t Num10MsFramesInNextPacket() const override { return frames_per_packet_; }
  size_t Max10MsFramesInAPacket() const override { return frames_per_packet_; }
  int GetTargetBitrate() const override { return bitrate_; }
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;
  void Reset() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool SetApplication(Application app) override;
  void SetTargetBitrate(int bps) override;

 private:
  OpusEncoder* enc_ = nullptr;
  size_t channels_;
  int payload_type_;
  int bitrate_;
  size_t frames_per_packet_;
  PacketAssembler packet_;
};

class AudioDecoderOpus : public AudioDecoder {
 public:
  explicit AudioDecoderOpus(size_t channels);
  ~AudioDecoderOpus() override;

  void Reset() override;
  size_t Channels() const override { return channels_; }
  int SampleRateHz() const override { return 48000; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     size_t max_decoded_samples, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  OpusDecoder* dec_ = nullptr;
  size_t channels_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
