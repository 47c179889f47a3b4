/*
 * Checks the byte-level helpers for H.264 and AAC: big-endian numbers, the change from start codes
 * to length prefixes, Exp-Golomb reading, the picture size from an SPS, and the AAC headers.
 * Hand-written bytes give exact expected results, and streams made by the fixtures try the parsers
 * on real encoder output. The H.264 conversion functions take the room in the output buffer and
 * report the length written through the same variable, so it has to be set before a call.
 */
#include "vendors/flv/FlvWrite/bitstream.h"

#include <gtest/gtest.h>

#include "tests/vendors/flv/media_fixtures.h"

namespace {

// An empty result means that the conversion failed or wrote nothing; ok tells the two apart.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& in, bool* ok = nullptr) {
  std::vector<uint8_t> out(AVCParsedSizeBound(static_cast<int>(in.size())));
  int len = static_cast<int>(out.size());
  bool r = AVCParseNalUnits(reinterpret_cast<const char*>(in.data()), static_cast<int>(in.size()),
                            out.data(), &len);
  if (ok) *ok = r;
  out.resize(r ? len : 0);
  return out;
}

// First SPS NAL unit (header byte included) of an Annex-B stream.
std::string FirstSps(const std::vector<uint8_t>& es) {
  // ParseH264Frame converts the stream as well as collecting parameter sets, so it gets full
  // output room even though the SPS is all that is kept.
  std::vector<char> out(AVCParsedSizeBound(static_cast<int>(es.size())));
  int len = static_cast<int>(out.size());
  std::string sps, pps;
  bool idr = false;
  ParseH264Frame(reinterpret_cast<const char*>(es.data()), static_cast<int>(es.size()), out.data(),
                 len, &sps, &pps, idr);
  return sps;
}

}  // namespace

TEST(Bitstream, ByteOrder) {
  uint8_t b[8];
  // The top byte is dropped: 0x12345678 is stored as 34 56 78, and the returned pointer is just
  // past those three bytes.
  EXPECT_EQ(b + 3, UI24ToBytes(b, 0x12345678));
  EXPECT_EQ(0x345678u, BytesToUI24(b));
  UI32ToBytes(b, 0xA1B2C3D4);
  EXPECT_EQ(0xA1, b[0]);
  EXPECT_EQ(0xA1B2C3D4u, BytesToUI32(b));
  EXPECT_EQ(0xA1B2, BytesToUI16(b));
  DoubleToBytes(b, 1.0);
  EXPECT_EQ(0x3F, b[0]);
  EXPECT_EQ(0xF0, b[1]);
  EXPECT_EQ(0, b[7]);
}

TEST(Bitstream, AnnexBToLengthPrefixed) {
  // The two bytes before the first start code are dropped, and start codes of four and three bytes
  // both become a four-byte length.
  const std::vector<uint8_t> in = {9, 9,  0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3,
                                   0, 0,  1, 0x65, 4, 5, 6};
  std::vector<uint8_t> expect = {0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3,
                                 0, 0, 0, 4, 0x65, 4, 5, 6};
  EXPECT_EQ(expect, Convert(in));

  std::vector<char> out(64);
  int len = static_cast<int>(out.size());
  std::string sps, pps;
  bool idr = false;
  ASSERT_TRUE(ParseH264Frame(reinterpret_cast<const char*>(in.data()), in.size(), out.data(), len,
                             &sps, &pps, idr));
  // The parameter sets keep their header byte but carry neither start code nor length. The low
  // five bits of that byte give the type: 0x67 is 7 (SPS), 0x68 is 8 (PPS) and 0x65 is 5 (IDR),
  // which sets idr.
  EXPECT_EQ(std::string("\x67\x01\x02", 3), sps);
  EXPECT_EQ(std::string("\x68\x03", 2), pps);
  EXPECT_TRUE(idr);
  EXPECT_EQ(static_cast<int>(expect.size()), len);

  EXPECT_TRUE(Convert({1, 2, 3, 4, 5, 6, 7, 8, 9}).empty());
  EXPECT_TRUE(Convert({}).empty());
}

TEST(Bitstream, ConversionHonoursCapacity) {
  // Many tiny units with 3-byte start codes grow by a byte each: the output must not be
  // assumed to fit in the input size plus a constant.
  std::vector<uint8_t> in;
  for (int i = 0; i < 200; ++i) in.insert(in.end(), {0, 0, 1, 0x41});
  std::vector<uint8_t> out = Convert(in);
  EXPECT_EQ(200u * 5, out.size());

  // 800 input bytes + 32 = 832, short of the 1000 needed, so the call must fail rather than write
  // past the end.
  std::vector<uint8_t> small(in.size() + 32);
  int len = static_cast<int>(small.size());
  EXPECT_FALSE(AVCParseNalUnits(reinterpret_cast<const char*>(in.data()), in.size(), small.data(),
                                &len));
}

TEST(Bitstream, StartCodeSearchAtEveryAlignment) {
  for (size_t at = 0; at < 20; ++at) {
    std::vector<char> buf(24, 7);
    buf[at] = 0;
    buf[at + 1] = 0;
    buf[at + 2] = 1;
    EXPECT_EQ(buf.data() + at, AVCFindStartCodeInternal(buf.data(), buf.data() + buf.size())) << at;
  }
  std::vector<char> none(30, 0);
  EXPECT_EQ(none.data() + none.size(), AVCFindStartCode(none.data(), none.data() + none.size()));
}

TEST(Bitstream, ExpGolomb) {
  // 1 | 010 | 011 | 00100 | 00101 -> 0, 1, 2, 3, 4
  uint8_t bits[] = {0xA6, 0x42, 0x80};
  unsigned pos = 0;
  for (unsigned want = 0; want < 5; ++want) EXPECT_EQ(want, Ue(bits, 3, pos));
  EXPECT_EQ(17u, pos);
  pos = 1;
  EXPECT_EQ(1, Se(bits, 3, pos));  // k=1
  EXPECT_EQ(-1, Se(bits, 3, pos)); // k=2

  // All-zero input ends at the buffer's end (ASan checks the reads).
  std::unique_ptr<uint8_t[]> zeros(new uint8_t[2]());
  pos = 0;
  EXPECT_EQ(0u, Ue(zeros.get(), 2, pos));
  EXPECT_LE(pos, 16u);
  // 40 zero bits then a one: more than 31 leading zeros is refused.
  uint8_t long_zero[6] = {0, 0, 0, 0, 0, 0x80};
  pos = 0;
  // A refused code returns 0, the same value as a single 1 bit, so the result alone does not show
  // the error.
  EXPECT_EQ(0u, Ue(long_zero, 6, pos));
}

TEST(Bitstream, SpsPictureSize) {
  const struct { int w, h; const char* extra; int want_w, want_h; } cases[] = {
      {1280, 720, "-profile:v high", 1280, 720},
      {1920, 1080, "-profile:v high", 1920, 1088},
      {176, 144, "-profile:v baseline", 176, 144},
      {322, 242, "-profile:v main", 336, 256},
  };
  // Sizes are whole 16-pixel macroblocks without cropping: 1080 needs 68 rows, 68 * 16 = 1088, and
  // 322 x 242 becomes 21 x 16 blocks, 336 x 256.
  for (const auto& c : cases) {
    std::string name = "sps" + std::to_string(c.w) + "x" + std::to_string(c.h);
    auto es = fixtures::ReadAll(fixtures::MakeH264(name, c.w, c.h, 1, c.extra));
    ASSERT_FALSE(es.empty()) << name;
    std::string sps = FirstSps(es);
    ASSERT_FALSE(sps.empty());
    int w = 0, h = 0;
    EXPECT_TRUE(h264_decode_seq_parameter_set(reinterpret_cast<uint8_t*>(&sps[0]), sps.size(), w, h));
    EXPECT_EQ(c.want_w, w) << name;
    EXPECT_EQ(c.want_h, h) << name;
    // Every truncation parses inside its buffer (heap copy: ASan sees overruns).
    for (size_t n = 0; n < sps.size(); ++n) {
      std::unique_ptr<uint8_t[]> part(new uint8_t[n + 1]);
      memcpy(part.get(), sps.data(), n);
      h264_decode_seq_parameter_set(part.get(), n, w, h);
    }
  }
  uint8_t pps[] = {0x68, 0xCE, 0x38, 0x80};
  int w, h;
  EXPECT_FALSE(h264_decode_seq_parameter_set(pps, sizeof(pps), w, h));
}

TEST(Bitstream, AacDescriptions) {
  EXPECT_EQ(4, GetSoundSampleIndex(44100));
  // 44000 is not a standard AAC rate and yields 7, the index of 22050, not an error.
  EXPECT_EQ(7, GetSoundSampleIndex(44000));
  EXPECT_EQ(13, GetSoundSampleIndex(0));
  EXPECT_EQ(-1, GetAAcSampleRate(16));
  EXPECT_EQ(8000, GetAAcSampleRate(11));

  uint8_t adts[8] = {};
  // The length field counts the header too: 100 + 7 = 107. Its upper bits give 107 >> 3 = 0x0D,
  // and the low three, 3 << 5 with 0x1F below, give 0x7F.
  genAdtsHeader(adts, 100, 16000, 1, 2);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xF1, 0x60, 0x40, 0x0D, 0x7F, 0xFC}),
            std::vector<uint8_t>(adts, adts + 7));
  int rate = 0, ch = 0, profile = 0;
  EXPECT_TRUE(parseAdtsHeader(adts, 8, &rate, &ch, &profile));
  EXPECT_EQ(16000, rate);
  EXPECT_EQ(1, ch);
  EXPECT_EQ(2, profile);
  // The header itself takes seven bytes, but the parser asks for at least eight.
  EXPECT_FALSE(parseAdtsHeader(adts, 7, &rate, &ch, &profile));
  // 0xF9 differs from 0xF1 in the ID bit, which marks MPEG-2.
  uint8_t mpeg2[8] = {0xFF, 0xF9, 0x60, 0x40, 0x0D, 0x7F, 0xFC, 0};
  EXPECT_FALSE(parseAdtsHeader(mpeg2, 8, &rate, &ch, &profile));
  EXPECT_FALSE(HasAdtsHeader(adts, 7));
  EXPECT_TRUE(HasAdtsHeader(adts, 8));

  const struct { int rate, ch, profile; } ascs[] = {{44100, 2, 2}, {16000, 1, 2}, {48000, 6, 5}};
  for (const auto& c : ascs) {
    char asc[2];
    EXPECT_EQ(2, genAacDecInfo(asc, c.rate, c.ch, c.profile));
    int r = 0, n = 0, p = 0;
    getAacDecInfo(reinterpret_cast<uint8_t*>(asc), &r, &n, &p);
    EXPECT_EQ(c.rate, r);
    EXPECT_EQ(c.ch, n);
    EXPECT_EQ(c.profile, p);
  }
  uint8_t one = 0x12;
  EXPECT_EQ(0, getAacDecInfo(&one, 1, &rate, &ch, &profile));
  char asc[2];
  // Five bits of type 2, four of rate index 4 and four of channel count 2 make 00010 0100 0010
  // 000, which is 0x12 0x10.
  genAacDecInfo(asc, 44100, 2, 2);
  EXPECT_EQ(0x12, static_cast<uint8_t>(asc[0]));
  EXPECT_EQ(0x10, static_cast<uint8_t>(asc[1]));

  // ffmpeg's ADTS frames parse to what it was told.
  auto frames = fixtures::SplitAdts(fixtures::ReadAll(fixtures::MakeAdts("tone22", 22050, 2, 0.5)));
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(parseAdtsHeader(frames[0].data(), frames[0].size(), &rate, &ch, &profile));
  EXPECT_EQ(22050, rate);
  EXPECT_EQ(2, ch);
  EXPECT_EQ(2, profile);
}
