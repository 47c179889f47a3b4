#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_MP3_AUDIO_ENCODER_MP3_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_MP3_AUDIO_ENCODER_MP3_H_

#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/audio_coding/codecs/audio_decoder.h"
#include "webrtc/modules/audio_coding/codecs/audio_encoder.h"

struct lame_global_struct;
struct hip_global_struct;

namespace webrtc {

// MP3 over LAME: one packet per MP3 frame (1152 samples at 32 kHz, 36 ms), so packets leave
// after 3 or 4 blocks. Used by the send path's thread only.
class AudioEncoderMp3 : public AudioEncoder {
 public:
  explicit AudioEncoderMp3(const CodecInst& codec);
  ~AudioEncoderMp3() override;

  size_t MaxEncodedBytes() const override;
  int SampleRateHz() const override { return codec_.plfreq; }
  size_t NumChannels() const override { return codec_.channels; }
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override { return codec_.rate; }
  EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                             size_t max_encoded_bytes, uint8_t* encoded) override;
  void Reset() override;

  void Close();
  size_t buffered_samples() const { return input_.size(); }

 private:
  void Open();

  lame_global_struct* lame_ = nullptr;
  int frame_size_ = 0;
  int samples_per_10ms_;
  CodecInst codec_;
  std::vector<int16_t> input_;
};

// Decodes one MP3 frame per packet with the hip decoder. Two-channel output is interleaved
// left/right. Used by the jitter buffer's decoding path only.
class AudioDecoderMp3 : public AudioDecoder {
 public:
  AudioDecoderMp3(size_t channels, int sample_rate_hz);
  ~AudioDecoderMp3() override;

  void Reset() override {}
  size_t Channels() const override { return channels_; }
  int SampleRateHz() const override { return sample_rate_hz_; }
  void Close();

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     size_t max_decoded_samples, int16_t* decoded,
                     SpeechType* speech_type) override;

 private:
  hip_global_struct* hip_;
  size_t channels_;
  int sample_rate_hz_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_MP3_AUDIO_ENCODER_MP3_H_
