#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

// Decodes one packet into interleaved 16-bit samples. One thread at a time (the jitter
// buffer's decoding path).
class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  virtual ~AudioDecoder() {}

  // Returns the samples written (all channels) or -1; never writes more than
  // max_decoded_bytes / 2 samples.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type);

  virtual void Reset() = 0;
  virtual size_t Channels() const = 0;
  virtual int SampleRateHz() const = 0;

 protected:
  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                             size_t max_decoded_samples, int16_t* decoded,
                             SpeechType* speech_type) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_H_
