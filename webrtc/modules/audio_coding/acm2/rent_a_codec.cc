/*
 * Holds the table of codec records and maps such records to encoders, decoder kinds and decoders.
 * A name lookup in ACMCodecDB gives an index into the table, and CreateEncoder builds an encoder
 * from a record. For receiving, NetEqDecoderFromCodec turns a record into a kind, from which
 * CreateAudioDecoder builds the decoder. Codec names are compared without regard to case. Created
 * objects belong to the caller, except that RentEncoder keeps its encoder inside the RentACodec.
 */
#include "webrtc/modules/audio_coding/acm2/rent_a_codec.h"

#include <strings.h>

#include "webrtc/base/logging.h"
#include "webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "webrtc/modules/audio_coding/codecs/mp3/audio_encoder_mp3.h"
#include "webrtc/modules/audio_coding/codecs/opus/audio_encoder_opus.h"

namespace webrtc {

namespace {

// pacsize counts samples per channel and rate is in bits per second. The opus row's 960 samples at
// 48000 Hz make 20 ms, and the mp3 row's 1152 at 32000 Hz make 36 ms.
CodecInst Make(int pt, const char* name, int freq, int pacsize, size_t ch, int rate) {
  CodecInst c;
  c.pltype = pt;
  strncpy(c.plname, name, sizeof(c.plname) - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = ch;
  c.rate = rate;
  return c;
}

bool NameIs(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

// The table is built on the first call and shared from then on, so references into it stay valid.
// A row's position is the id that CodecId returns, and reordering rows changes those ids.
const std::vector<CodecInst>& ACMCodecDB::Database() {
  static const std::vector<CodecInst> db = {
      Make(111, "opus", 48000, 960, 2, 64000), Make(123, "mp3", 32000, 1152, 1, 24000),
      Make(0, "PCMU", 8000, 160, 1, 64000),    Make(8, "PCMA", 8000, 160, 1, 64000),
      Make(107, "L16", 8000, 80, 1, 128000),   Make(108, "L16", 16000, 160, 1, 256000),
      Make(109, "L16", 32000, 320, 1, 512000),
  };
  return db;
}

// Returns the first matching row, with a rate or channel count of 0 matching any value. "L16" with
// 0 and 0 gives index 4, the 8000 Hz row; with 16000 and 1 it gives 5; "mp3" with 2 channels gives
// -1.
int ACMCodecDB::CodecId(const char* name, int plfreq, size_t channels) {
  const std::vector<CodecInst>& db = Database();
  for (size_t i = 0; i < db.size(); ++i) {
    if (!NameIs(db[i].plname, name)) continue;
    if (plfreq != 0 && db[i].plfreq != plfreq) continue;
    // Opus is listed with 2 channels but is sent and received mono as well.
    if (channels != 0 && db[i].channels != channels && !NameIs(name, "opus")) continue;
    return static_cast<int>(i);
  }
  return -1;
}

namespace acm2 {

RentACodec::RentACodec() {}
RentACodec::~RentACodec() {}

// The name picks the encoder class. L16 and mp3 also need a rate that gives a whole number of
// samples in 10 ms: 44100 passes with 441, while 11025 does not. For the other codecs no rate is
// tested here, and the record goes to the encoder's constructor as it is.
std::unique_ptr<AudioEncoder> RentACodec::CreateEncoder(const CodecInst& codec) {
  if (NameIs(codec.plname, "opus")) return std::unique_ptr<AudioEncoder>(new AudioEncoderOpus(codec));
  if (NameIs(codec.plname, "PCMU"))
    return std::unique_ptr<AudioEncoder>(new AudioEncoderPcm(AudioEncoderPcm::kPcmU, codec));
  if (NameIs(codec.plname, "PCMA"))
    return std::unique_ptr<AudioEncoder>(new AudioEncoderPcm(AudioEncoderPcm::kPcmA, codec));
  if (NameIs(codec.plname, "L16") && codec.plfreq > 0 && codec.plfreq % 100 == 0 &&
      codec.plfreq <= 48000)
    return std::unique_ptr<AudioEncoder>(new AudioEncoderPcm(AudioEncoderPcm::kL16, codec));
  if (NameIs(codec.plname, "mp3") && codec.plfreq > 0 && codec.plfreq % 100 == 0)
    return std::unique_ptr<AudioEncoder>(new AudioEncoderMp3(codec));
  LOG(LS_ERROR) << "CreateEncoder" << ": " << "Could not create encoder of type "
                << codec.plname;
  return nullptr;
}

// The returned pointer is borrowed: it stays valid until the next successful call or until this
// object is destroyed. When creation fails, the encoder rented before is kept.
AudioEncoder* RentACodec::RentEncoder(const CodecInst& codec) {
  std::unique_ptr<AudioEncoder> enc = CreateEncoder(codec);
  if (!enc) return nullptr;
  encoder_ = std::move(enc);
  return encoder_.get();
}

// Tests the numeric range from 0 to kDecoderMp3_2ch, so the answer follows the order of the enum,
// and a kind numbered above that one is turned down.
bool RentACodec::CodecSupported(NetEqDecoder kind) {
  int k = static_cast<int>(kind);
  return k >= 0 && k <= static_cast<int>(NetEqDecoder::kDecoderMp3_2ch);
}

// Gives the rate of the decoded audio, which CreateAudioDecoder uses for the L16 kinds. It can
// differ from the RTP clock.
int RentACodec::CodecSampleRateHz(NetEqDecoder kind) {
  switch (kind) {
    case NetEqDecoder::kDecoderPCMu:
    case NetEqDecoder::kDecoderPCMa:
    case NetEqDecoder::kDecoderPCMu_2ch:
    case NetEqDecoder::kDecoderPCMa_2ch:
    case NetEqDecoder::kDecoderILBC:
    case NetEqDecoder::kDecoderPCM16B:
    case NetEqDecoder::kDecoderPCM16B_2ch:
    case NetEqDecoder::kDecoderPCM16B_5ch:
    case NetEqDecoder::kDecoderCNGnb:
    case NetEqDecoder::kDecoderRED:
    case NetEqDecoder::kDecoderAVT:
    case NetEqDecoder::kDecoderArbitrary:
      return 8000;
    case NetEqDecoder::kDecoderISAC:
    case NetEqDecoder::kDecoderPCM16Bwb:
    case NetEqDecoder::kDecoderPCM16Bwb_2ch:
    // G.722 audio is sampled at 16000 Hz even though its RTP clock runs at 8000.
    case NetEqDecoder::kDecoderG722:
    case NetEqDecoder::kDecoderG722_2ch:
    case NetEqDecoder::kDecoderCNGwb:
      return 16000;
    case NetEqDecoder::kDecoderISACswb:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch:
    case NetEqDecoder::kDecoderCNGswb32kHz:
    case NetEqDecoder::kDecoderMp3:
    case NetEqDecoder::kDecoderMp3_2ch:
      return 32000;
    case NetEqDecoder::kDecoderPCM16Bswb48kHz:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz_2ch:
    case NetEqDecoder::kDecoderCNGswb48kHz:
    case NetEqDecoder::kDecoderOpus:
    case NetEqDecoder::kDecoderOpus_2ch:
      return 48000;
  }
  // Reached when the value matches none of the cases, such as an arbitrary integer cast to the
  // enum.
  return -1;
}

// Writes *kind only on success, so the caller must check the result before using it. Only a
// channel count of exactly 2 selects a _2ch kind.
bool RentACodec::NetEqDecoderFromCodec(const CodecInst& c, NetEqDecoder* kind) {
  const bool stereo = c.channels == 2;
  if (NameIs(c.plname, "PCMU")) {
    *kind = stereo ? NetEqDecoder::kDecoderPCMu_2ch : NetEqDecoder::kDecoderPCMu;
  } else if (NameIs(c.plname, "PCMA")) {
    *kind = stereo ? NetEqDecoder::kDecoderPCMa_2ch : NetEqDecoder::kDecoderPCMa;
  } else if (NameIs(c.plname, "opus")) {
    *kind = stereo ? NetEqDecoder::kDecoderOpus_2ch : NetEqDecoder::kDecoderOpus;
  } else if (NameIs(c.plname, "mp3")) {
    // The mono kind for any channel count: the send side encodes what the record says.
    *kind = NetEqDecoder::kDecoderMp3;
  } else if (NameIs(c.plname, "L16")) {
    // L16 is the one name here that needs the rate as well, because each rate has its own kind. A
    // rate such as 44100 has none and fails.
    switch (c.plfreq) {
      case 8000: *kind = stereo ? NetEqDecoder::kDecoderPCM16B_2ch : NetEqDecoder::kDecoderPCM16B; break;
      case 16000: *kind = stereo ? NetEqDecoder::kDecoderPCM16Bwb_2ch : NetEqDecoder::kDecoderPCM16Bwb; break;
      case 32000: *kind = stereo ? NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch : NetEqDecoder::kDecoderPCM16Bswb32kHz; break;
      case 48000: *kind = stereo ? NetEqDecoder::kDecoderPCM16Bswb48kHz_2ch : NetEqDecoder::kDecoderPCM16Bswb48kHz; break;
      default: return false;
    }
  } else {
    return false;
  }
  return true;
}

// Builds a new decoder for the kind, or returns null when there is none. The channel count comes
// from the kind itself, so a caller picks mono or stereo by choosing the kind.
std::unique_ptr<AudioDecoder> RentACodec::CreateAudioDecoder(NetEqDecoder kind) {
  const int rate = CodecSampleRateHz(kind);
  switch (kind) {
    case NetEqDecoder::kDecoderPCMu:
    case NetEqDecoder::kDecoderPCMu_2ch:
      return std::unique_ptr<AudioDecoder>(new AudioDecoderPcm(
          AudioEncoderPcm::kPcmU, 8000, kind == NetEqDecoder::kDecoderPCMu ? 1 : 2));
    case NetEqDecoder::kDecoderPCMa:
    case NetEqDecoder::kDecoderPCMa_2ch:
      return std::unique_ptr<AudioDecoder>(new AudioDecoderPcm(
          AudioEncoderPcm::kPcmA, 8000, kind == NetEqDecoder::kDecoderPCMa ? 1 : 2));
    case NetEqDecoder::kDecoderPCM16B:
    case NetEqDecoder::kDecoderPCM16Bwb:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz:
      // The rate looked up above tells these four kinds apart: kDecoderPCM16Bwb arrives here with
      // 16000.
      return std::unique_ptr<AudioDecoder>(new AudioDecoderPcm(AudioEncoderPcm::kL16, rate, 1));
    case NetEqDecoder::kDecoderPCM16B_2ch:
    case NetEqDecoder::kDecoderPCM16Bwb_2ch:
    case NetEqDecoder::kDecoderPCM16Bswb32kHz_2ch:
    case NetEqDecoder::kDecoderPCM16Bswb48kHz_2ch:
      return std::unique_ptr<AudioDecoder>(new AudioDecoderPcm(AudioEncoderPcm::kL16, rate, 2));
    case NetEqDecoder::kDecoderPCM16B_5ch:
      return std::unique_ptr<AudioDecoder>(new AudioDecoderPcm(AudioEncoderPcm::kL16, rate, 5));
    case NetEqDecoder::kDecoderOpus:
      return std::unique_ptr<AudioDecoder>(new AudioDecoderOpus(1));
    case NetEqDecoder::kDecoderOpus_2ch:
      return std::unique_ptr<AudioDecoder>(new AudioDecoderOpus(2));
    case NetEqDecoder::kDecoderMp3:
      // The fixed 32000 agrees with CodecSampleRateHz and with the mp3 row of the table, so a
      // change to one has to be made in all three.
      return std::unique_ptr<AudioDecoder>(new AudioDecoderMp3(1, 32000));
    case NetEqDecoder::kDecoderMp3_2ch:
      return std::unique_ptr<AudioDecoder>(new AudioDecoderMp3(2, 32000));
    // Kinds such as iLBC, G.722 and comfort noise end here, although CodecSampleRateHz reports a
    // rate for them; a known rate does not mean that a decoder exists.
    default:
      return nullptr;
  }
}

}  // namespace acm2
}  // namespace webrtc
