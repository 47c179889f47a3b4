/*
 * Feeds hand-built H.264 and AAC buffers to the raw-frame calls and compares the FLV tag bodies
 * that come out, mostly byte for byte. A RawContext hands finished bodies to a Recorder, and the
 * assertions index its frames in delivery order. The context remembers parameter sets and the
 * audio configuration between calls, so later writes in a test depend on the earlier ones and
 * can't be reordered freely. The last test sends the same kind of input through a real file and
 * reads the tags back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vendors/srs/rtmp_test_util.h"
#include "vendors/srs/libs/srs_librtmp.h"

namespace {

// The low five bits of the first byte give the NAL unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS),
// 0x65 is 5 (IDR slice) and 0x41 is 1 (other slice). Lengths are passed explicitly because a zero
// byte would otherwise end the string early.
const std::string kSps("\x67\x42\x00\x1e\xab\xcd", 6);
const std::string kPps("\x68\xce\x38\x80", 4);
const std::string kIdr("\x65\x88\x84\x00\x33", 5);
const std::string kSlice("\x41\x9a\x02\x04", 4);
const std::string kStart4("\x00\x00\x00\x01", 4);
const std::string kStart3("\x00\x00\x01", 3);

struct Frame {
  char type;
  uint32_t timestamp;
  std::string payload;
};

// Keeps every payload a RawContext delivers and answers with a chosen result.
class Recorder : public RawListener {
 public:
  // The callback owns `data`, so it copies the bytes before freeing them. The frame is recorded
  // even when `result` is an error.
  int OnGotFrame(char type, uint32_t timestamp, char* data, int size) override {
    frames.push_back({type, timestamp, std::string(data, size)});
    delete[] data;
    return result;
  }
  std::vector<Frame> frames;
  int result = 0;
};

// Builds a 7-byte ADTS header without CRC in front of `raw`. The 13-bit length counts the header
// too and is spread over three bytes: for "abc" it is 10, so h[4] is 10 >> 3 = 1 and h[5] is (2 <<
// 5) | 0x1F = 0x5F. The profile bits hold 1, which is AAC LC, object type 2 minus one.
std::string Adts(int sample_index, int channels, const std::string& raw) {
  int len = static_cast<int>(raw.size()) + 7;
  std::string h(7, '\0');
  h[0] = static_cast<char>(0xFF);
  h[1] = static_cast<char>(0xF1);
  h[2] = static_cast<char>((1 << 6) | (sample_index << 2) | ((channels >> 2) & 1));
  h[3] = static_cast<char>(((channels & 3) << 6) | ((len >> 11) & 3));
  h[4] = static_cast<char>(len >> 3);
  h[5] = static_cast<char>(((len & 7) << 5) | 0x1F);
  h[6] = static_cast<char>(0xFC);
  return h + raw;
}

// Takes `au` by value because the call needs a mutable pointer; tests can then pass temporaries
// and reuse their own buffer unchanged.
int WriteRtmpH264(RawContext* ctx, std::string au, uint32_t dts, uint32_t pts) {
  return srs_raw_write_h264_nalus(ctx, &au[0], static_cast<int>(au.size()), dts, pts);
}

}  // namespace

// Over RTMP every picture is a message; parameter sets only go out as a sequence header and a
// repeated PPS is reported (the last harmless error wins) without stopping the frame.
TEST(RawContextTest, RtmpH264SendsSequenceHeaderOnceAndReportsDuplicates) {
  Recorder rec;
  RawContext ctx(&rec);
  std::string au = kStart4 + kSps + kStart4 + kPps + kStart3 + kIdr;
  EXPECT_EQ(ERROR_SUCCESS, WriteRtmpH264(&ctx, au, 40, 80));
  ASSERT_EQ(2u, rec.frames.size());
  const std::string& sh = rec.frames[0].payload;
  // 0x17 is a key frame (1) in AVC (7); the next byte is 0 for a sequence header and 1 for picture
  // data.
  EXPECT_EQ(0x17, sh[0]);
  EXPECT_EQ(0x00, sh[1]);
  // The decoder configuration starts after the 5-byte tag header: version 1, then profile,
  // compatibility and level copied from SPS bytes 1 to 3, 0xff for 4-byte NAL lengths, 0xe1 for
  // one SPS, and its length 6. The SPS itself therefore starts at 5 + 8 = 13.
  EXPECT_EQ(std::string("\x01\x42\x00\x1e\xff\xe1\x00\x06", 8), sh.substr(5, 8));
  EXPECT_EQ(kSps, sh.substr(13, 6));
  const std::string& key = rec.frames[1].payload;
  // The composition time is pts - dts = 80 - 40 = 0x28, and a 4-byte length replaces the start
  // code whatever its size was.
  EXPECT_EQ(std::string("\x17\x01\x00\x00\x28\x00\x00\x00\x05", 9) + kIdr, key);  // cts 40
  EXPECT_EQ(40u, rec.frames[1].timestamp);

  EXPECT_EQ(ERROR_H264_DUPLICATED_PPS, WriteRtmpH264(&ctx, au, 80, 80));
  ASSERT_EQ(3u, rec.frames.size());
  EXPECT_EQ(0x17, rec.frames[2].payload[0]);
  EXPECT_EQ(0x01, rec.frames[2].payload[1]);

  // A changed SPS sends a new sequence header before the next picture.
  std::string sps2 = kSps;
  // Byte 3 is the level, so this SPS differs from the stored one although its size is the same.
  sps2[3] = 0x1f;
  // No PPS is supplied here: the new sequence header has to use the one kept from the first write.
  EXPECT_EQ(ERROR_SUCCESS, WriteRtmpH264(&ctx, kStart4 + sps2 + kStart4 + kSlice, 120, 120));
  ASSERT_EQ(5u, rec.frames.size());
  EXPECT_EQ(0x00, rec.frames[3].payload[1]);
  EXPECT_EQ(0x27, rec.frames[4].payload[0]);
}

// The NAL units of one picture (an SEI and three slices here) share one message.
TEST(RawContextTest, RtmpH264SendsOneMessagePerPicture) {
  Recorder rec;
  RawContext ctx(&rec);
  const std::string sei("\x06\x05\x01\x80", 4);
  // The second byte begins with the slice's first macroblock number, Exp-Golomb coded: 0x48 gives
  // 1 and 0x28 gives 4, where the 0x88 of kIdr gives 0. These are thus later slices of the same
  // picture.
  const std::string idr2("\x65\x48\x84\x01", 4), idr3("\x65\x28\x84\x02", 4);
  std::string au = kStart4 + kSps + kStart4 + kPps + kStart4 + sei + kStart4 + kIdr + kStart3 + idr2 +
                   kStart3 + idr3;
  EXPECT_EQ(ERROR_SUCCESS, WriteRtmpH264(&ctx, au, 40, 40));
  ASSERT_EQ(2u, rec.frames.size());
  EXPECT_EQ(std::string("\x17\x01\x00\x00\x00", 5) + std::string("\x00\x00\x00\x04", 4) + sei +
                std::string("\x00\x00\x00\x05", 4) + kIdr + std::string("\x00\x00\x00\x04", 4) + idr2 +
                std::string("\x00\x00\x00\x04", 4) + idr3,
            rec.frames[1].payload);

  // Both slices start at macroblock 0, yet one message is expected: slices passed in one call
  // belong together.
  std::string inter = kStart4 + kSlice + kStart3 + kSlice;
  EXPECT_EQ(ERROR_SUCCESS, WriteRtmpH264(&ctx, inter, 80, 80));
  ASSERT_EQ(3u, rec.frames.size());
  EXPECT_EQ(0x27, rec.frames[2].payload[0]);
  EXPECT_EQ(5u + 2 * (4 + kSlice.size()), rec.frames[2].payload.size());

  // Parameter sets alone make no picture message.
  std::string sets = kStart4 + kSps + kStart4 + kPps;
  // Both sets are repeats. The PPS comes last, so its code is the one returned, and the unchanged
  // sets bring no new sequence header either.
  EXPECT_EQ(ERROR_H264_DUPLICATED_PPS, WriteRtmpH264(&ctx, sets, 120, 120));
  EXPECT_EQ(3u, rec.frames.size());
}

TEST(RawContextTest, RtmpH264DropsPicturesBeforeParameterSets) {
  Recorder rec;
  RawContext ctx(&rec);
  EXPECT_EQ(ERROR_H264_DROP_BEFORE_SPS_PPS, WriteRtmpH264(&ctx, kStart4 + kSlice, 0, 0));
  EXPECT_TRUE(rec.frames.empty());
  // Without a start code there is no NAL unit to find, which must be an error and not an empty
  // success.
  std::string junk("\x01\x02\x03", 3);
  EXPECT_NE(ERROR_SUCCESS, WriteRtmpH264(&ctx, junk, 0, 0));
}

// The listener's failure (a socket or file error) reaches the caller.
TEST(RawContextTest, PassesListenerResultOn) {
  Recorder rec;
  rec.result = ERROR_SOCKET_WRITE;
  RawContext ctx(&rec);
  EXPECT_EQ(ERROR_SOCKET_WRITE, WriteRtmpH264(&ctx, kStart4 + kSps + kStart4 + kPps + kStart4 + kIdr, 0, 0));
  std::string adts = Adts(4, 2, "abc");
  // The size 10 is the 7-byte header plus "abc".
  EXPECT_EQ(ERROR_SOCKET_WRITE, srs_raw_write_audio_frame(&ctx, 10, 3, 1, 1, &adts[0], 10, 0));
}

// In FLV files an access unit is one tag that keeps its parameter sets.
TEST(RawContextTest, FlvH264WritesOneTagPerAccessUnit) {
  Recorder rec;
  RawContext ctx(&rec);
  std::string au = kStart4 + kSps + kStart4 + kPps + kStart3 + kIdr;
  EXPECT_EQ(ERROR_SUCCESS, srs_raw_write_h264_frames(&ctx, &au[0], static_cast<int>(au.size()), 0, 0));
  ASSERT_EQ(2u, rec.frames.size());
  EXPECT_EQ(0x00, rec.frames[0].payload[1]);
  std::string body = rec.frames[1].payload;
  EXPECT_EQ(0x17, body[0]);
  // Skipping 5 bytes passes the frame type, packet type and composition time. The SPS and PPS stay
  // in the body even though the sequence header before it already carried them.
  EXPECT_EQ(std::string("\x00\x00\x00\x06", 4) + kSps + std::string("\x00\x00\x00\x04", 4) + kPps +
                std::string("\x00\x00\x00\x05", 4) + kIdr,
            body.substr(5));

  std::string delta = kStart4 + kSlice;
  EXPECT_EQ(ERROR_SUCCESS, srs_raw_write_h264_frames(&ctx, &delta[0], static_cast<int>(delta.size()), 40, 40));
  ASSERT_EQ(3u, rec.frames.size());
  EXPECT_EQ(0x27, rec.frames[2].payload[0]);
}

TEST(RawContextTest, AacSequenceHeaderGoesOutOncePerConfiguration) {
  Recorder rec;
  RawContext ctx(&rec);
  std::string not_adts = "plain pcm";
  // Format 10 is AAC, which is accepted only with ADTS framing.
  EXPECT_EQ(ERROR_AAC_REQUIRED_ADTS, srs_raw_write_audio_frame(&ctx, 10, 3, 1, 1, &not_adts[0], 9, 0));
  EXPECT_TRUE(rec.frames.empty());

  std::string two = Adts(4, 2, "one") + Adts(4, 2, "two!");
  // One buffer may hold several ADTS frames; these are 10 and 11 bytes long, and each goes out
  // without its header.
  EXPECT_EQ(ERROR_SUCCESS, srs_raw_write_audio_frame(&ctx, 10, 3, 1, 1, &two[0], static_cast<int>(two.size()), 23));
  ASSERT_EQ(3u, rec.frames.size());
  // 0xaf packs the arguments: 10 << 4 | 3 << 2 | 1 << 1 | 1. The configuration packs object type 2
  // in 5 bits, rate index 4 in 4 bits and 2 channels in 4 bits, giving 0x12 0x10.
  EXPECT_EQ(std::string("\xaf\x00\x12\x10", 4), rec.frames[0].payload);  // LC, 44.1 kHz, stereo
  EXPECT_EQ(std::string("\xaf\x01", 2) + "one", rec.frames[1].payload);
  EXPECT_EQ(std::string("\xaf\x01", 2) + "two!", rec.frames[2].payload);

  std::string later = Adts(4, 2, "three");
  EXPECT_EQ(ERROR_SUCCESS, srs_raw_write_audio_frame(&ctx, 10, 3, 1, 1, &later[0], static_cast<int>(later.size()), 46));
  EXPECT_EQ(4u, rec.frames.size());

  // 16 kHz mono needs its own AudioSpecificConfig before its frames.
  std::string changed = Adts(8, 1, "mono");
  EXPECT_EQ(ERROR_SUCCESS,
            srs_raw_write_audio_frame(&ctx, 10, 3, 1, 1, &changed[0], static_cast<int>(changed.size()), 69));
  ASSERT_EQ(6u, rec.frames.size());
  // Rate index 8 and one channel give 0x14 0x08. The first byte stays 0xaf because it comes from
  // the call's arguments, not from the ADTS header.
  EXPECT_EQ(std::string("\xaf\x00\x14\x08", 4), rec.frames[4].payload);

  // A cut-off frame is refused.
  std::string cut = Adts(4, 2, "abcdef").substr(0, 10);
  // The header announces 7 + 6 = 13 bytes but only 10 are passed.
  EXPECT_EQ(ERROR_AAC_ADTS_HEADER, srs_raw_write_audio_frame(&ctx, 10, 3, 1, 1, &cut[0], 10, 0));

  // Other formats go out as one raw frame with the given attributes.
  std::string pcm = "pcm!";
  EXPECT_EQ(ERROR_SUCCESS, srs_raw_write_audio_frame(&ctx, 3, 2, 1, 0, &pcm[0], 4, 90));
  // 3 << 4 | 2 << 2 | 1 << 1 | 0 is 0x3a. The AAC packet type byte is absent for other formats.
  EXPECT_EQ(std::string("\x3a", 1) + "pcm!", rec.frames.back().payload);
}

TEST(RawContextTest, AdtsHelpers) {
  std::string f = Adts(4, 2, std::string(100, 'x'));
  EXPECT_TRUE(srs_aac_is_adts(&f[0], static_cast<int>(f.size())));
  EXPECT_EQ(107, srs_aac_adts_frame_size(&f[0], static_cast<int>(f.size())));
  // The header is complete, but the 107 bytes it announces are not all there, so no size is given.
  EXPECT_EQ(-1, srs_aac_adts_frame_size(&f[0], 7));
  std::string g = "xyzxyzxyz";
  EXPECT_FALSE(srs_aac_is_adts(&g[0], 9));
  EXPECT_EQ(-1, srs_aac_adts_frame_size(&g[0], 9));
}

TEST(FlvContextTest, WritesHeaderAndRawFramesThatReadBack) {
  rtmp_test::TempDir dir;
  std::string path = dir.file("raw.flv");
  srs_flv_t flv = srs_flv_open_write(path.c_str());
  ASSERT_NE(nullptr, flv);
  // The flags set only the audio bit, 0x04 in the fifth byte; video tags can be written all the
  // same.
  EXPECT_EQ(ERROR_SUCCESS, srs_flv_write_header2(flv, 1, 0));
  std::string au = kStart4 + kSps + kStart4 + kPps + kStart4 + kIdr;
  // This time needs more than 24 bits, so it reads back correctly only if the tag's extension byte
  // carries the upper 0x01.
  EXPECT_EQ(ERROR_SUCCESS, srs_flv_h264_write_raw_frames(flv, &au[0], static_cast<int>(au.size()), 0x01000010, 0x01000010));
  std::string aac = Adts(4, 2, "abc");
  EXPECT_EQ(ERROR_SUCCESS, srs_flv_audio_write_raw_frame(flv, 10, 3, 1, 1, &aac[0], static_cast<int>(aac.size()), 5));
  srs_flv_close(flv);

  std::string bytes = rtmp_test::ReadFile(path);
  ASSERT_GE(bytes.size(), 13u);
  // The 9-byte file header is followed by a 4-byte previous-tag size of zero.
  EXPECT_EQ(std::string("FLV\x01\x04\x00\x00\x00\x09\x00\x00\x00\x00", 13), bytes.substr(0, 13));

  flv = srs_flv_open_read(path.c_str());
  ASSERT_NE(nullptr, flv);
  char header[9];
  ASSERT_EQ(ERROR_SUCCESS, srs_flv_read_header(flv, header));
  std::vector<std::pair<int, uint32_t>> tags;
  for (;;) {
    char type;
    int32_t size;
    uint32_t time;
    // The end of the file is the normal way out of the loop. Each body has to be read before the
    // next tag header, as the file is read in sequence.
    int ret = srs_flv_read_tag_header(flv, &type, &size, &time);
    if (srs_flv_is_eof(ret)) break;
    ASSERT_EQ(ERROR_SUCCESS, ret);
    std::vector<char> body(static_cast<size_t>(size));
    ASSERT_EQ(ERROR_SUCCESS, srs_flv_read_tag_data(flv, body.data(), size));
    tags.push_back({type, time});
  }
  srs_flv_close(flv);
  // Each write makes two tags with the same time, a sequence header and then the frame. The audio
  // keeps its time of 5 although it follows a much later video time.
  std::vector<std::pair<int, uint32_t>> want = {{9, 0x01000010}, {9, 0x01000010}, {8, 5}, {8, 5}};
  EXPECT_EQ(want, tags);

  EXPECT_EQ(nullptr, srs_flv_open_read(dir.file("missing.flv").c_str()));
  EXPECT_EQ(nullptr, srs_flv_open_write("/nonexistent-dir/x.flv"));
}
