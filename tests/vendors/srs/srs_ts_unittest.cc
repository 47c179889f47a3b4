#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/vendors/srs/rtmp_test_util.h"
#include "vendors/srs/kernel/srs_kernel_ts.h"
#include "vendors/srs/libs/srs_librtmp.h"

namespace {

using TsMedia = rtmp_test::MediaSuite;

struct TsStats {
  bool aligned = true;
  bool continuous = true;
  int pat = 0;
  int pmt = 0;
  int pcr = 0;
  std::map<int, int> packets;
};

// Walks the 188-byte packets: sync bytes, continuity counters per PID, PAT/PMT and PCR counts.
TsStats Inspect(const std::string& ts) {
  TsStats st;
  if (ts.size() % 188 != 0) st.aligned = false;
  std::map<int, int> cc;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ts.data() + off);
    if (p[0] != 0x47) st.aligned = false;
    int pid = ((p[1] & 0x1F) << 8) | p[2];
    int afc = (p[3] >> 4) & 3;
    int counter = p[3] & 0x0F;
    if (afc & 1) {
      if (cc.count(pid) && ((cc[pid] + 1) & 0x0F) != counter) st.continuous = false;
      cc[pid] = counter;
    }
    if ((afc & 2) && p[4] > 0 && (p[5] & 0x10)) ++st.pcr;
    if (pid == 0) ++st.pat;
    if (pid == 0x1001) ++st.pmt;
    ++st.packets[pid];
  }
  return st;
}

std::string FlvWithEmptyTagAfter(const std::string& flv, int tags_before) {
  size_t pos = 13;
  for (int i = 0; i < tags_before && pos + 11 <= flv.size(); ++i) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(flv.data() + pos);
    size_t size = (h[1] << 16) | (h[2] << 8) | h[3];
    pos += 11 + size + 4;
  }
  std::string empty_tag("\x09\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x0b", 15);
  return flv.substr(0, pos) + empty_tag + flv.substr(pos);
}

}  // namespace

TEST_F(TsMedia, Flv2tsOutputIsAcceptedByFfprobe) {
  std::string ts = dir_->file("out.ts");
  ASSERT_EQ(ERROR_SUCCESS, srs_flv2ts(media_->flv.c_str(), ts.c_str()));

  TsStats st = Inspect(rtmp_test::ReadFile(ts));
  EXPECT_TRUE(st.aligned);
  EXPECT_TRUE(st.continuous);
  EXPECT_EQ(1, st.pat);
  EXPECT_EQ(1, st.pmt);
  EXPECT_GE(st.pcr, 2);  // one per key frame

  EXPECT_EQ("h264,50\n", rtmp_test::Probe(ts, "v", "stream=codec_name,nb_read_packets"));
  std::string audio = rtmp_test::Probe(ts, "a", "stream=codec_name,sample_rate,channels,nb_read_packets");
  std::string want_audio = rtmp_test::Probe(media_->flv, "a", "stream=codec_name,sample_rate,channels,nb_read_packets");
  EXPECT_EQ(want_audio, audio);
  // Decodes end to end without errors.
  int status = 0;
  std::string errors = rtmp_test::Run("ffmpeg -nostdin -v error -i '" + ts + "' -f null - 2>&1", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ("", errors);
  // Video times follow the FLV's (1.4 s start offset of MPEG-TS aside, none is added here).
  std::string pts = rtmp_test::Probe(ts, "v", "packet=pts_time");
  EXPECT_EQ(0u, pts.find("0.000000\n0.040000\n0.080000\n")) << pts.substr(0, 80);
}

// An empty tag holds nothing; the conversion goes on with the tags after it.
TEST_F(TsMedia, Flv2tsSkipsEmptyTag) {
  std::string flv = dir_->file("empty-tag.flv");
  rtmp_test::WriteFile(flv, FlvWithEmptyTagAfter(rtmp_test::ReadFile(media_->flv), 10));
  std::string ts = dir_->file("empty-tag.ts");
  ASSERT_EQ(ERROR_SUCCESS, srs_flv2ts(flv.c_str(), ts.c_str()));
  EXPECT_EQ("h264,50\n", rtmp_test::Probe(ts, "v", "stream=codec_name,nb_read_packets"));
}

// An audio-only or video-only file gives a program of that one stream, even when the FLV
// header's flags claim both: a declared stream that never comes leaves readers without its
// codec parameters.
TEST_F(TsMedia, Flv2tsDeclaresOnlyTheStreamsPresent) {
  struct Case {
    const char* drop;  // ffmpeg option that leaves one stream out
    const char* kept;  // ffprobe's codec_type of the one that stays
  };
  for (const Case& c : {Case{"-an", "video"}, Case{"-vn", "audio"}}) {
    SCOPED_TRACE(c.kept);
    std::string flv = dir_->file(std::string(c.kept) + "-only.flv");
    int status = 1;
    rtmp_test::Run("ffmpeg -nostdin -v error -y -i '" + media_->flv + "' -c copy " + c.drop + " '" + flv + "'",
                   &status);
    ASSERT_EQ(0, status);
    std::string bytes = rtmp_test::ReadFile(flv);
    ASSERT_GT(bytes.size(), 13u);
    bytes[4] = 0x05;
    rtmp_test::WriteFile(flv, bytes);
    std::string ts = dir_->file(std::string(c.kept) + "-only.ts");
    ASSERT_EQ(ERROR_SUCCESS, srs_flv2ts(flv.c_str(), ts.c_str()));
    EXPECT_EQ("1\n", rtmp_test::Run("ffprobe -v error -show_entries format=nb_streams -of csv=p=0 '" + ts +
                                    "' 2>&1"));
    EXPECT_EQ(std::string(c.kept) + "\n", rtmp_test::Probe(ts, std::string(1, c.kept[0]), "stream=codec_type"));
    EXPECT_EQ("", rtmp_test::Run("ffmpeg -nostdin -v error -i '" + ts + "' -f null - 2>&1"));
  }
}

TEST_F(TsMedia, Flv2tsRefusesWhatIsNotFlv) {
  std::string ts = dir_->file("bad.ts");
  EXPECT_EQ(ERROR_SYSTEM_FILE_OPENE, srs_flv2ts(dir_->file("missing.flv").c_str(), ts.c_str()));
  EXPECT_EQ(ERROR_KERNEL_FLV_HEADER, srs_flv2ts(media_->h264.c_str(), ts.c_str()));
  std::string header_only = dir_->file("short.flv");
  rtmp_test::WriteFile(header_only, "FLV\x01");
  EXPECT_NE(ERROR_SUCCESS, srs_flv2ts(header_only.c_str(), ts.c_str()));
}

// PES packing across packet boundaries: a payload of every size near 184 bytes comes out in
// whole packets with stuffing, and the PTS survives.
TEST(SrsTsMuxerTest, PacksPesOfAnySize) {
  rtmp_test::TempDir dir;
  SrsFileWriter writer;
  SrsTsContext context;
  SrsTSMuxer muxer(&writer, &context, SrsCodecAudioAAC, SrsCodecVideoAVC);
  ASSERT_EQ(ERROR_SUCCESS, muxer.open(dir.file("sizes.ts")));
  for (int size = 150; size < 400; ++size) {
    SrsTsMessage msg;
    msg.sid = SRS_TS_PES_AUDIO;
    msg.dts = msg.pts = 90 * size;
    std::string payload(size, static_cast<char>(size));
    msg.payload.append(payload.data(), size);
    ASSERT_EQ(ERROR_SUCCESS, muxer.write_audio(&msg));
  }
  SrsTsMessage empty;
  empty.sid = SRS_TS_PES_VIDEO;
  EXPECT_EQ(ERROR_TS_MESSAGE, muxer.write_video(&empty));
  muxer.close();
  std::string ts = rtmp_test::ReadFile(dir.file("sizes.ts"));
  TsStats st = Inspect(ts);
  EXPECT_TRUE(st.aligned);
  EXPECT_TRUE(st.continuous);

  // Reassemble the audio PES payloads and check each one's length and PTS.
  std::vector<std::string> pes;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ts.data() + off);
    if ((((p[1] & 0x1F) << 8) | p[2]) != 0x101) continue;
    size_t start = 4;
    if (p[3] & 0x20) start += 1 + p[4];
    if (p[1] & 0x40) pes.emplace_back();
    pes.back().append(ts.data() + off + start, 188 - start);
  }
  ASSERT_EQ(250u, pes.size());
  for (int i = 0; i < 250; ++i) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(pes[i].data());
    int size = 150 + i;
    ASSERT_EQ(static_cast<size_t>(14 + size), pes[i].size()) << size;
    EXPECT_EQ(size + 8, (h[4] << 8) | h[5]);
    int64_t pts = (static_cast<int64_t>((h[9] >> 1) & 7) << 30) | (h[10] << 22) | ((h[11] >> 1) << 15) |
                  (h[12] << 7) | (h[13] >> 1);
    EXPECT_EQ(90 * size, pts);
  }
}
