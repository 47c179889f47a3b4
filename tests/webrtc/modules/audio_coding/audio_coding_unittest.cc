/*
 * Tests the audio codec table, the encoders and decoders built from it, the jitter buffer and the
 * push resampler. Codec tests take a table record or a decoder kind, turn it into a codec through
 * RentACodec, and feed tones in blocks of 10 ms. An encoder gathers blocks and returns zero bytes
 * until a packet is ready, so the loops skip empty results before decoding. Decode takes its
 * output capacity in bytes but returns a count of samples.
 */
#include <string.h>

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fixtures/voice/audio_test_util.h"
#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/modules/audio_coding/acm2/rent_a_codec.h"
#include "webrtc/modules/audio_coding/codecs/mp3/audio_encoder_mp3.h"
#include "webrtc/modules/audio_coding/neteq/jitter_buffer.h"

using webrtc::ACMCodecDB;
using webrtc::AudioDecoder;
using webrtc::AudioEncoder;
using webrtc::CodecInst;
using webrtc::acm2::RentACodec;
using Kind = webrtc::acm2::RentACodec::NetEqDecoder;

namespace {

// Looks a record up by name alone: with 0 for rate and channels, "mp3" still finds its record of
// 32000 Hz and one channel. The record is returned as a copy, so a test may change its name or
// channels without touching the table.
CodecInst Codec(const char* name) {
  int id = ACMCodecDB::CodecId(name, 0, 0);
  EXPECT_GE(id, 0) << name;
  return ACMCodecDB::Database()[static_cast<size_t>(id)];
}

}  // namespace

TEST(CodecTable, PreferenceOrderAndMp3Record) {
  const std::vector<CodecInst>& db = ACMCodecDB::Database();
  std::vector<std::string> names;
  for (const CodecInst& c : db) names.push_back(c.plname);
  // The order is part of the check. L16 has three records, so its name alone does not single one
  // out.
  EXPECT_EQ((std::vector<std::string>{"opus", "mp3", "PCMU", "PCMA", "L16", "L16", "L16"}), names);
  CodecInst mp3 = Codec("mp3");
  EXPECT_EQ(123, mp3.pltype);
  EXPECT_EQ(32000, mp3.plfreq);
  // 1152 samples are one MPEG-1 Layer III frame, 36 ms at 32000 Hz.
  EXPECT_EQ(1152, mp3.pacsize);
  EXPECT_EQ(1u, mp3.channels);
  EXPECT_EQ(24000, mp3.rate);
}

TEST(CodecTable, RentEncoderByNameIgnoringCase) {
  RentACodec rent;
  CodecInst mp3 = Codec("mp3");
  strcpy(mp3.plname, "MP3");
  AudioEncoder* first = rent.RentEncoder(mp3);
  ASSERT_NE(nullptr, first);
  EXPECT_NE(nullptr, dynamic_cast<webrtc::AudioEncoderMp3*>(first));
  // Only the name differs from the record that worked, so the refusal must come from the name.
  CodecInst bogus = mp3;
  strcpy(bogus.plname, "iSAC");
  EXPECT_EQ(nullptr, rent.RentEncoder(bogus));
  EXPECT_EQ(first, rent.encoder());  // a failed rent keeps the encoder it had
}

TEST(CodecTable, DecoderKinds) {
  EXPECT_TRUE(RentACodec::CodecSupported(Kind::kDecoderMp3_2ch));
  EXPECT_FALSE(RentACodec::CodecSupported(static_cast<Kind>(29)));
  EXPECT_EQ(32000, RentACodec::CodecSampleRateHz(Kind::kDecoderMp3));
  EXPECT_EQ(32000, RentACodec::CodecSampleRateHz(Kind::kDecoderMp3_2ch));
  std::unique_ptr<AudioDecoder> mono = RentACodec::CreateAudioDecoder(Kind::kDecoderMp3);
  std::unique_ptr<AudioDecoder> stereo = RentACodec::CreateAudioDecoder(Kind::kDecoderMp3_2ch);
  ASSERT_TRUE(mono && stereo);
  EXPECT_EQ(1u, mono->Channels());
  EXPECT_EQ(2u, stereo->Channels());
  EXPECT_EQ(nullptr, RentACodec::CreateAudioDecoder(Kind::kDecoderISAC));
  CodecInst mp3 = Codec("mp3");
  // Two channels still map to kDecoderMp3 and not to kDecoderMp3_2ch: for mp3 the channel count
  // does not choose the decoder kind.
  mp3.channels = 2;
  Kind k;
  ASSERT_TRUE(RentACodec::NetEqDecoderFromCodec(mp3, &k));
  EXPECT_EQ(Kind::kDecoderMp3, k);
}

TEST(Mp3Encoder, PacketsFollowTheFrameSize) {
  webrtc::AudioEncoderMp3 enc(Codec("mp3"));
  EXPECT_EQ(1152u, enc.MaxEncodedBytes());
  // A block is 320 samples at 32000 Hz, and 1152 / 320 = 3.6 rounds up to 4.
  EXPECT_EQ(4u, enc.Max10MsFramesInAPacket());
  EXPECT_EQ(24000, enc.GetTargetBitrate());
  std::vector<int16_t> tone = voice_test::Tone(440, 32000, 320 * 40);
  std::vector<uint8_t> out(1152);
  std::vector<size_t> packet_blocks;
  std::vector<uint32_t> stamps;
  const uint32_t base = 1000;
  for (size_t b = 0; b < 40; ++b) {
    AudioEncoder::EncodedInfo info =
        enc.Encode(base + 320 * b, &tone[320 * b], out.size(), out.data());
    // Three blocks make 960 samples, short of 1152, so they stay buffered and no packet comes out.
    if (b < 3) {
      EXPECT_EQ(0u, info.encoded_bytes) << b;
      EXPECT_EQ((b + 1) * 320, enc.buffered_samples());
    }
    if (b == 3) {
      EXPECT_EQ(128u, enc.buffered_samples());  // 1280 - 1152 kept
    }
    if (info.encoded_bytes > 0) {
      packet_blocks.push_back(b);
      stamps.push_back(info.encoded_timestamp);
    }
  }
  // 40 blocks are 12800 samples, or 11 whole frames; at least 4 of them must have come out as
  // packets for the step check to mean something.
  ASSERT_GE(stamps.size(), 4u);
  // Each packet is stamped with its frame's first sample: steps of exactly 1152.
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(1152u, stamps[i] - stamps[i - 1]);
  // The stamps lie on the frame grid that starts at base, even if the first packet does not belong
  // to the first frame.
  EXPECT_EQ(0u, (stamps.back() - base) % 1152);
}

TEST(Mp3Encoder, FramesInNextPacket) {
  webrtc::AudioEncoderMp3 enc(Codec("mp3"));
  std::vector<int16_t> block(320, 0);
  std::vector<uint8_t> out(1152);
  EXPECT_EQ(4u, enc.Num10MsFramesInNextPacket());
  // The timestamp stays 0 because only the buffer level matters here.
  for (int b = 0; b < 4; ++b) enc.Encode(0, block.data(), out.size(), out.data());
  // 1280 - 1152 = 128 kept.
  EXPECT_EQ(128u, enc.buffered_samples());
  EXPECT_EQ(4u, enc.Num10MsFramesInNextPacket());
  for (int b = 0; b < 4; ++b) enc.Encode(0, block.data(), out.size(), out.data());
  EXPECT_EQ(256u, enc.buffered_samples());
  // The count covers only what is still missing. With 128 buffered, 1024 / 320 = 3.2 rounds up to
  // 4; with 256 buffered, 896 / 320 = 2.8 rounds up to 3.
  EXPECT_EQ(3u, enc.Num10MsFramesInNextPacket());
}

// Encode a tone, decode every packet, and check what comes out: the tone's frequency for all
// codecs, and near-equality for the waveform codecs.
TEST(CodecRoundTrip, ToneSurvivesEveryCodec) {
  struct Case {
    const char* name;
    int rate;
    double max_error_ratio;  // rms(error) / rms(signal); < 0 = not compared sample by sample
  } cases[] = {{"opus", 48000, -1}, {"mp3", 32000, -1}, {"PCMU", 8000, 0.05},
               {"PCMA", 8000, 0.05}, {"L16", 16000, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecInst codec = Codec(c.name);
    // Rate and channel count pick the 16000 Hz mono record among the three named L16.
    if (strcmp(c.name, "L16") == 0) codec = ACMCodecDB::Database()[ACMCodecDB::CodecId("L16", 16000, 1)];
    // The tone has a single channel, so the encoder must be mono whatever the record says.
    codec.channels = 1;
    std::unique_ptr<AudioEncoder> enc = RentACodec::CreateEncoder(codec);
    ASSERT_TRUE(enc);
    ASSERT_EQ(c.rate, enc->SampleRateHz());
    Kind kind;
    ASSERT_TRUE(RentACodec::NetEqDecoderFromCodec(codec, &kind));
    std::unique_ptr<AudioDecoder> dec = RentACodec::CreateAudioDecoder(kind);
    ASSERT_TRUE(dec);
    // Samples in 10 ms: 480 at 48000 Hz, 80 at 8000 Hz. The 100 blocks make one second.
    const size_t per10 = static_cast<size_t>(c.rate / 100);
    std::vector<int16_t> in = voice_test::Tone(700, c.rate, per10 * 100);
    std::vector<int16_t> out;
    std::vector<uint8_t> packet(8000);
    std::vector<int16_t> decoded(11520);
    for (size_t b = 0; b < 100; ++b) {
      AudioEncoder::EncodedInfo info = enc->Encode(0, &in[per10 * b], packet.size(), packet.data());
      if (!info.encoded_bytes) continue;
      AudioDecoder::SpeechType type;
      int n = dec->Decode(packet.data(), info.encoded_bytes, c.rate, decoded.size() * 2,
                          decoded.data(), &type);
      if (n > 0) out.insert(out.end(), decoded.begin(), decoded.begin() + n);
    }
    // Codecs with a delay may return less than went in, so only half the length is required here.
    ASSERT_GT(out.size(), in.size() / 2);
    // Measures the second half only, which keeps a codec's start-up out of the frequency and
    // level.
    std::vector<int16_t> tail(out.end() - static_cast<long>(out.size() / 2), out.end());
    EXPECT_NEAR(700, voice_test::DominantFrequency(tail, c.rate), 10);
    EXPECT_GT(voice_test::Rms(tail), 4000);
    if (c.max_error_ratio >= 0) {
      // The comparison goes index by index with no shift, so these codecs must return as many
      // samples as they took, without delay.
      ASSERT_EQ(in.size(), out.size());
      double err = 0;
      for (size_t i = 0; i < in.size(); ++i) err += (in[i] - out[i]) * double(in[i] - out[i]);
      // For L16 the ratio is 0, which leaves only 1e-9 of room: the samples must match exactly.
      // The G.711 codecs may be off by 5 percent of the signal's level.
      EXPECT_LE(sqrt(err / in.size()), c.max_error_ratio * voice_test::Rms(in) + 1e-9);
    }
  }
}

TEST(Mp3Decoder, OutputBoundedByCallerCapacity) {
  std::unique_ptr<AudioEncoder> enc = RentACodec::CreateEncoder(Codec("mp3"));
  std::unique_ptr<AudioDecoder> dec = RentACodec::CreateAudioDecoder(Kind::kDecoderMp3);
  std::vector<int16_t> in = voice_test::Tone(500, 32000, 320 * 60);
  std::vector<uint8_t> packet(1152);
  // Guard samples after a 100-sample window must stay untouched.
  std::vector<int16_t> decoded(1152 + 16, 0x5A5A);
  int decoded_frames = 0;
  for (size_t b = 0; b < 60; ++b) {
    AudioEncoder::EncodedInfo info = enc->Encode(0, &in[320 * b], packet.size(), packet.data());
    if (!info.encoded_bytes) continue;
    AudioDecoder::SpeechType type;
    // 200 is a size in bytes, room for 100 samples, while a whole frame decodes to 1152.
    int n = dec->Decode(packet.data(), info.encoded_bytes, 32000, 200, decoded.data(), &type);
    if (n > 0) {
      ++decoded_frames;
      EXPECT_LE(n, 100);
    }
    for (size_t i = 100; i < decoded.size(); ++i) ASSERT_EQ(0x5A5A, decoded[i]);
  }
  EXPECT_GT(decoded_frames, 0);
  // Garbage is an error, not a crash.
  uint8_t junk[64];
  // Bytes of 0xFF look like a frame sync, but the header fields after it are then invalid. A fresh
  // decoder is used so that nothing kept from the earlier packets plays a part.
  memset(junk, 0xFF, sizeof(junk));
  AudioDecoder::SpeechType type;
  std::unique_ptr<AudioDecoder> fresh = RentACodec::CreateAudioDecoder(Kind::kDecoderMp3);
  EXPECT_EQ(-1, fresh->Decode(junk, sizeof(junk), 32000, 2304, decoded.data(), &type));
}

TEST(JitterBuffer, ReordersDropsLateAndDuplicatesAcrossWrap) {
  webrtc::JitterBuffer jb(2, 10);
  auto packet = [](uint16_t seq) {
    webrtc::JitterBuffer::Packet p;
    p.sequence_number = seq;
    p.payload.assign(1, static_cast<uint8_t>(seq));
    return p;
  };
  webrtc::JitterBuffer::Packet out;
  // Sequence numbers wrap at 16 bits, so 65535, 0 and 1 are neighbours. They go in as 65535, 1, 0
  // and must come out in order.
  EXPECT_TRUE(jb.Insert(packet(65535)));
  EXPECT_FALSE(jb.Pop(&out));  // still buffering: one packet of two
  EXPECT_TRUE(jb.Insert(packet(1)));
  EXPECT_TRUE(jb.Insert(packet(0)));
  EXPECT_FALSE(jb.Insert(packet(0)));  // duplicate
  std::vector<uint16_t> order;
  while (jb.Pop(&out)) order.push_back(out.sequence_number);
  EXPECT_EQ((std::vector<uint16_t>{65535, 0, 1}), order);
  // As a plain number 65534 is larger than 1, the last one played; only a comparison that allows
  // for the wrap sees it as older.
  EXPECT_FALSE(jb.Insert(packet(65534)));  // older than what was played
  EXPECT_TRUE(jb.Insert(packet(4)));
  EXPECT_TRUE(jb.Insert(packet(5)));
  // Playback steps over the gap after 1 and goes on with 4.
  ASSERT_TRUE(jb.Pop(&out));
  EXPECT_EQ(4, out.sequence_number);
  EXPECT_EQ(2u, jb.lost());  // 2 and 3 never came
}

TEST(PushResampler, ConvertsRateAndRejectsBadBlocks) {
  webrtc::PushResampler<int16_t> r;
  // 10 ms is 480 samples in and 160 out. One resampler serves all 100 blocks, and the frequency is
  // measured on the joined output.
  ASSERT_EQ(0, r.InitializeIfNeeded(48000, 16000, 1));
  std::vector<int16_t> in = voice_test::Tone(1000, 48000, 48000);
  std::vector<int16_t> out;
  int16_t block[160];
  for (size_t b = 0; b < 100; ++b) {
    ASSERT_EQ(160, r.Resample(&in[480 * b], 480, block, 160));
    out.insert(out.end(), block, block + 160);
  }
  EXPECT_NEAR(1000, voice_test::DominantFrequency(out, 16000), 5);
  // One input sample too few, room for one output sample too few, and a rate of 0 each give -1.
  EXPECT_EQ(-1, r.Resample(in.data(), 479, block, 160));
  EXPECT_EQ(-1, r.Resample(in.data(), 480, block, 159));
  EXPECT_EQ(-1, r.InitializeIfNeeded(0, 16000, 1));
}
