#ifndef WEBRTC_MODULES_AUDIO_CODING_ACM2_RENT_A_CODEC_H_
#define WEBRTC_MODULES_AUDIO_CODING_ACM2_RENT_A_CODEC_H_

#include <stddef.h>

#include <memory>
#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/audio_coding/codecs/audio_decoder.h"
#include "webrtc/modules/audio_coding/codecs/audio_encoder.h"

namespace webrtc {

// The audio codecs the engine offers, in its preference order ("opus", "mp3", "PCMU", "PCMA",
// "L16" at 8, 16 and 32 kHz). Immutable; any thread.
class ACMCodecDB {
 public:
  static const std::vector<CodecInst>& Database();
  // Index of the entry whose name (case-insensitive), rate and channels match; -1 if none.
  // rate 0 or channels 0 match any.
  static int CodecId(const char* name, int plfreq, size_t channels);
};

namespace acm2 {

// Makes encoders from codec records and decoders from decoder kinds. An instance owns the
// encoder it rented last. One thread at a time per instance; the statics any thread.
class RentACodec {
 public:
  enum class NetEqDecoder {
    kDecoderPCMu = 0,
    kDecoderPCMa,
    kDecoderPCMu_2ch,
    kDecoderPCMa_2ch,
    kDecoderILBC,
    kDecoderISAC,
    kDecoderISACswb,
    kDecoderPCM16B,
    kDecoderPCM16Bwb,
    kDecoderPCM16Bswb32kHz,
    kDecoderPCM16Bswb48kHz,
    kDecoderPCM16B_2ch,
    kDecoderPCM16Bwb_2ch,
    kDecoderPCM16Bswb32kHz_2ch,
    kDecoderPCM16Bswb48kHz_2ch,
    kDecoderPCM16B_5ch,
    kDecoderG722,
    kDecoderG722_2ch,
    kDecoderRED,
    kDecoderAVT,
    kDecoderCNGnb,
    kDecoderCNGwb,
    kDecoderCNGswb32kHz,
    kDecoderCNGswb48kHz,
    kDecoderArbitrary,
    kDecoderOpus,
    kDecoderOpus_2ch,
    kDecoderMp3,
    kDecoderMp3_2ch,
  };

  RentACodec();
  ~RentACodec();

  // Null (with the error line) for a name the table does not know; replaces (deletes) the
  // encoder rented before.
  AudioEncoder* RentEncoder(const CodecInst& codec);
  AudioEncoder* encoder() const { return encoder_.get(); }

  static std::unique_ptr<AudioEncoder> CreateEncoder(const CodecInst& codec);
  static bool CodecSupported(NetEqDecoder kind);
  static int CodecSampleRateHz(NetEqDecoder kind);
  // The decoder kind of a codec record; false when it has none.
  static bool NetEqDecoderFromCodec(const CodecInst& codec, NetEqDecoder* kind);
  // Null for kinds without a decoder here (iLBC, iSAC, G.722, CN, RED, DTMF).
  static std::unique_ptr<AudioDecoder> CreateAudioDecoder(NetEqDecoder kind);

 private:
  std::unique_ptr<AudioEncoder> encoder_;
};

}  // namespace acm2
}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_ACM2_RENT_A_CODEC_H_
