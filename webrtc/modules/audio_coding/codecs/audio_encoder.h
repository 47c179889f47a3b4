#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_ENCODER_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace webrtc {

// An encoder takes 10 ms blocks and gives a packet when it has enough. One thread at a time
// (the channel's send path).
class AudioEncoder {
 public:
  struct EncodedInfo {
    size_t encoded_bytes = 0;
    uint32_t encoded_timestamp = 0;
    int payload_type = 0;
    bool send_even_if_empty = false;
    bool speech = true;
  };
  enum class Application { kSpeech, kAudio };

  virtual ~AudioEncoder() {}

  // audio holds SampleRateHz() / 100 * NumChannels() interleaved samples.
  EncodedInfo Encode(uint32_t rtp_timestamp, const int16_t* audio, size_t max_encoded_bytes,
                     uint8_t* encoded);

  virtual size_t MaxEncodedBytes() const = 0;
  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  virtual int RtpTimestampRateHz() const { return SampleRateHz(); }
  virtual size_t Num10MsFramesInNextPacket() const = 0;
  virtual size_t Max10MsFramesInAPacket() const = 0;
  virtual int GetTargetBitrate() const = 0;
  virtual EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                                     size_t max_encoded_bytes, uint8_t* encoded) = 0;
  virtual void Reset() = 0;
  virtual bool SetFec(bool enable) { return !enable; }
  virtual bool SetDtx(bool enable) { return !enable; }
  virtual bool SetApplication(Application) { return false; }
  virtual void SetMaxPlaybackRate(int) {}
  virtual void SetProjectedPacketLossRate(double) {}
  virtual void SetTargetBitrate(int) {}
};

// Gathers 10 ms blocks until one packet's worth is there, keeping the first block's stamp.
class PacketAssembler {
 public:
  // True once packet_samples (all channels) are gathered.
  bool Add(uint32_t rtp_timestamp, const int16_t* audio, size_t samples, size_t packet_samples) {
    if (buffer_.empty()) timestamp_ = rtp_timestamp;
    buffer_.insert(buffer_.end(), audio, audio + samples);
    return buffer_.size() >= packet_samples;
  }
  const std::vector<int16_t>& samples() const { return buffer_; }
  uint32_t timestamp() const { return timestamp_; }
  void Clear() { buffer_.clear(); }

 private:
  std::vector<int16_t> buffer_;
  uint32_t timestamp_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_ENCODER_H_
