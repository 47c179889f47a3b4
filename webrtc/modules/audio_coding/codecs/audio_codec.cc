/*
 * Wraps the codecs' virtual EncodeInternal and DecodeInternal in shared limit checks, so a result
 * larger than the caller's buffer is not passed on as a valid length.
 */
#include "webrtc/modules/audio_coding/codecs/audio_decoder.h"
#include "webrtc/modules/audio_coding/codecs/audio_encoder.h"

namespace webrtc {

AudioEncoder::EncodedInfo AudioEncoder::Encode(uint32_t rtp_timestamp, const int16_t* audio,
                                               size_t max_encoded_bytes, uint8_t* encoded) {
  EncodedInfo info = EncodeInternal(rtp_timestamp, audio, max_encoded_bytes, encoded);
  // An oversized packet is reported as empty; the other fields of info stay as the codec set them.
  if (info.encoded_bytes > max_encoded_bytes) info.encoded_bytes = 0;
  return info;
}

int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                         size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  if (!encoded || !decoded) return -1;
  SpeechType type = kSpeech;
  // The byte limit becomes a count of 16-bit samples over all channels: 1920 bytes allow 960.
  int n = DecodeInternal(encoded, encoded_len, sample_rate_hz, max_decoded_bytes / 2, decoded,
                         &type);
  if (speech_type) *speech_type = type;
  if (n > static_cast<int>(max_decoded_bytes / 2)) return -1;
  return n;
}

}  // namespace webrtc
