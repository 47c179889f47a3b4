/*
 * Checks the FLV reading side of FLVWriter against files made by ffmpeg, with ffprobe's packet
 * times as the independent reference. A test opens a file with kRead, pulls tags with ReadTag and
 * passes them to ParseTag, which classifies the tag and sets the payload offset. Other tests seek
 * by time, feed in damaged bytes, or build a new file by indexing or joining and then read it
 * back. The generated inputs are cached in the temp directory and shared between tests, so a test
 * that alters a file works on its own copy.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "tests/vendors/flv/media_fixtures.h"
#include "vendors/flv/FlvWrite/amf0.h"
#include "vendors/flv/FlvWrite/flv_writer.h"

using fixtures::ReadAll;
using fixtures::RunOutput;
using fixtures::TempDir;

namespace {

// An ffmpeg-made FLV: 4 s of 160x120 H.264 at 25 fps (key frame every second) and 16 kHz AAC.
std::string FfmpegFlv(bool indexed, const std::string& streams = "-map 0:v -map 1:a") {
  // An existing file of this name is reused, so the name has to vary with both arguments. Without
  // the hash, a video-only request could be handed the audio-only file.
  std::string name = std::string(indexed ? "ff_indexed" : "ff_plain") +
                     std::to_string(std::hash<std::string>()(streams) % 1000);
  std::string path = TempDir() + "/" + name + ".flv";
  if (access(path.c_str(), F_OK) != 0) {
    fixtures::Run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                  "sine=frequency=440:sample_rate=16000 -t 4 " + streams +
                  " -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 "
                  "-pix_fmt yuv420p -c:a aac -b:a 32k " +
                  (indexed ? "-flvflags add_keyframe_index " : "") + path);
  }
  return path;
}

// Key-frame times (ms) that ffprobe reports.
std::vector<unsigned> ProbeKeyTimes(const std::string& path) {
  // A key packet's line looks like "1.080000,K__": atof stops at the comma, and adding 0.5 before
  // the cast rounds 1080.0 to 1080 instead of risking 1079.
  std::vector<unsigned> out;
  std::string csv = RunOutput("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags "
                              "-of csv=p=0 " + path);
  size_t pos = 0;
  while (pos < csv.size()) {
    size_t eol = csv.find('\n', pos);
    std::string line = csv.substr(pos, eol - pos);
    if (line.find('K') != std::string::npos) out.push_back(static_cast<unsigned>(atof(line.c_str()) * 1000 + 0.5));
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  return out;
}

struct Kinds {
  int seq = 0, audio = 0, inter = 0, key = 0, other = 0;
};

// Reads from the current position to the end of the file. The offset starts at 0 again for each
// tag because ParseTag sets it per tag. Parsing also updates the reader's own format fields, which
// callers can check afterwards.
Kinds ReadAllTags(FLVWriter& r, bool rewrite) {
  Kinds k;
  FlvTag tag;
  while (r.ReadTag(tag)) {
    int offset = 0;
    unsigned ts = 0;
    switch (r.ParseTag(tag, offset, rewrite, &ts)) {
      case 0: ++k.seq; break;
      case 1: ++k.audio; break;
      case 2: ++k.inter; break;
      case 3: ++k.key; break;
      default: ++k.other;
    }
  }
  return k;
}

}  // namespace

TEST(FlvReader, OpensFfmpegFilesAndTakesMetadata) {
  for (bool indexed : {true, false}) {
    std::string path = FfmpegFlv(indexed);
    FLVWriter r(false);
    ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead)) << path;
    EXPECT_EQ(160, r.width_);
    EXPECT_EQ(120, r.height_);
    EXPECT_NEAR(4000u, r.duration_, 100u);
    std::vector<unsigned> keys = ProbeKeyTimes(path);
    int frames = atoi(RunOutput("ffprobe -v error -select_streams v -count_packets -show_entries "
                                "stream=nb_read_packets -of csv=p=0 " + path).c_str());
    EXPECT_GE(frames, 100);
    // Checked before any tag is read, so these entries can only come from Open. A file without an
    // index leaves the table empty.
    EXPECT_EQ(indexed ? keys.size() : 0u, r.keyframes_.size());
    Kinds k = ReadAllTags(r, true);
    // ffmpeg ends the stream with an AVC end-of-sequence tag, which carries the key bit.
    EXPECT_EQ(frames + 1, k.inter + k.key);
    EXPECT_EQ(static_cast<int>(keys.size()) + 1, k.key);
    // AAC packs 1024 samples in a frame, 64 ms at 16 kHz, so 4 s gives about 62 frames; 60 leaves
    // some slack.
    EXPECT_GE(k.audio, 60);
    // For the plain file Open leaves both codec fields at 0, as HeaderFlagsMarkCodecs shows. The
    // values 7 (AVC) and 10 (AAC) appear once tags are parsed, so these checks must follow
    // ReadAllTags.
    EXPECT_EQ(7, r.video_codec_);
    EXPECT_EQ(10, r.audio_codec_);
    EXPECT_EQ(16000, r.sample_rate_);
    EXPECT_EQ(1, r.channels_);
    EXPECT_TRUE(r.hasSeqVideo());
    uint8_t nal[256];
    int n = r.MakeSeqNal(nal, sizeof(nal));
    EXPECT_GT(n, 8);
    // Four start-code bytes come first, then the SPS header: the low five bits of 0x67 are 7, the
    // SPS type.
    EXPECT_EQ(0x67, nal[4] & 0x7F);
    // A buffer that is too small gives 0 rather than a partial parameter set.
    EXPECT_EQ(0, r.MakeSeqNal(nal, 8));
    EXPECT_TRUE(r.Close());
  }
}

TEST(FlvReader, HeaderFlagsMarkCodecs) {
  const struct { const char* streams; int video, audio; } cases[] = {
      {"-map 0:v", 0, -1}, {"-map 1:a", -1, 0}, {"-map 0:v -map 1:a", 0, 0}};
  for (const auto& c : cases) {
    std::string path = FfmpegFlv(false, c.streams);
    FLVWriter r(false);
    ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead)) << c.streams;
    // Metadata does not name codecs here; only the header flags.
    EXPECT_EQ(c.video, r.video_codec_) << c.streams;
    EXPECT_EQ(c.audio, r.audio_codec_) << c.streams;
  }
}

TEST(FlvReader, SeekByTime) {
  for (bool indexed : {true, false}) {
    std::string path = FfmpegFlv(indexed);
    std::vector<unsigned> keys = ProbeKeyTimes(path);
    ASSERT_GE(keys.size(), 4u);
    FLVWriter r(false);
    ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead));
    // Key frames are about a second apart, and a seek must take the one at or before the time, not
    // the nearest: 1800 is closer to the key near 2000 but gives key 1. Going from 3900 to 1800
    // also covers seeking backwards.
    const struct { unsigned ms; size_t key; } cases[] = {
        {1500, 1}, {2999, 2}, {3900, 3}, {1800, 1}};
    for (const auto& c : cases) {
      int64 got = r.SeekTag(c.ms, 1);
      FlvTag tag;
      ASSERT_TRUE(r.ReadTag(tag));
      std::string what = "seek " + std::to_string(c.ms) + (indexed ? " indexed" : " scan");
      EXPECT_EQ(keys[c.key], tag.GetTimeStamp()) << what;
      EXPECT_EQ(9, tag.GetType()) << what;
      // The upper four bits of the first body byte are the frame type: 0x17 (key, AVC) has bit
      // 0x10 set, 0x27 (inter, AVC) does not.
      EXPECT_TRUE(tag.GetData()[0] & 0x10) << what << " lands on a key frame";
      // An index entry reports its own time, which may be a little before its tag's.
      if (indexed) EXPECT_NEAR(static_cast<double>(keys[c.key]), got, 100) << what;
      else EXPECT_EQ(static_cast<int64>(keys[c.key]), got) << what;
    }
    // Before the first key frame: back to the first tag.
    EXPECT_EQ(0, r.SeekTag(0, 1));
    FlvTag first;
    ASSERT_TRUE(r.ReadTag(first));
    // With an index the earliest target is the first video tag; a scan goes back to the metadata
    // tag, type 18.
    EXPECT_EQ(indexed ? 9 : 18, first.GetType());
    // Without the key-frame flag a scan lands on the tag at (or just before) the time.
    if (!indexed) {
      int64 t = r.SeekTag(1500, 0);
      EXPECT_LE(t, 1500);
      EXPECT_GT(t, 1400);
    }
  }
}

TEST(FlvReader, RewriteGivesDecoderInput) {
  std::string path = FfmpegFlv(true);
  FLVWriter r(false);
  ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead));
  FlvTag tag;
  bool video_done = false, audio_done = false;
  while (r.ReadTag(tag) && !(video_done && audio_done)) {
    int offset = 0;
    int kind = r.ParseTag(tag, offset, 1, nullptr);
    int len = 0;
    // Must follow ParseTag, which sets the offset where the rewritten payload begins.
    uint8_t* p = tag.GetPayLoad(offset, len);
    if (kind == 3 && !video_done) {
      ASSERT_TRUE(p);
      EXPECT_EQ(0, p[0]);
      EXPECT_EQ(0, p[1]);
      EXPECT_EQ(0, p[2]);
      EXPECT_EQ(1, p[3]);
      int again = 0;
      // Parsing the already rewritten tag again, now without rewriting, must still classify it as
      // a key frame.
      EXPECT_EQ(3, r.ParseTag(tag, again, 0, nullptr));
      video_done = true;
    }
    if (kind == 1 && !audio_done) {
      ASSERT_TRUE(p);
      ASSERT_EQ(10, offset);
      int rate = 0, ch = 0, profile = 0;
      EXPECT_TRUE(parseAdtsHeader(p, len, &rate, &ch, &profile));
      EXPECT_EQ(16000, rate);
      // The ADTS frame length is 13 bits spread over three bytes and includes the header. For 205
      // the bytes give 0, 25 and 5: 25 << 3 | 5 = 205.
      unsigned frame_len = (p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5;
      EXPECT_EQ(static_cast<unsigned>(len), frame_len);
      // The two AAC bytes at the start of the FLV body are dropped and a 7-byte ADTS header takes
      // their place.
      EXPECT_EQ(tag.GetDataSize() - 2 + 7, frame_len);
      audio_done = true;
    }
  }
  // Keeps the test from passing when a kind of tag never turned up, since the checks above would
  // then not have run.
  EXPECT_TRUE(video_done && audio_done);
}

TEST(FlvReader, DamagedFilesEndReadingInsideTheFile) {
  std::vector<uint8_t> good = ReadAll(FfmpegFlv(false));
  ASSERT_GT(good.size(), 2000u);
  // A zero in "at" or "cut" means that change is not made. Offset 14 is the top byte of the first
  // tag's data size (9 header bytes, a 4-byte size, then the type at 13), so 0x7F claims over 8
  // million bytes.
  const struct { const char* what; size_t at; uint8_t value; size_t cut; } cases[] = {
      {"truncated mid-tag", 0, 0, 1500},
      {"data size beyond the file", 14, 0x7F, 0},
      {"last previous-tag size too big", 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    if (c.cut) bad.resize(c.cut);
    if (c.at) bad[c.at] = c.value;
    // The label selects this damage, so rewording it would turn the case into a test of an intact
    // file. The last four bytes hold the previous-tag size, high byte first.
    if (std::string(c.what).find("previous") != std::string::npos) {
      bad[bad.size() - 4] = 0x7F;
    }
    std::string path = TempDir() + "/damaged.flv";
    ASSERT_TRUE(fixtures::WriteAll(path, bad));
    FLVWriter r(false);
    ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead)) << c.what;
    FlvTag tag;
    int tags = 0;
    while (r.ReadTag(tag)) {
      ++tags;
      EXPECT_LE(static_cast<size_t>(tag.GetDataSize()), bad.size()) << c.what;
    }
    // Only the cut file must yield tags; in the second case the very first tag is the damaged one.
    if (c.cut) {
      EXPECT_GT(tags, 0);
    }
    // Where these land is not checked; seeking in a damaged file just has to return and leave the
    // reader closable.
    r.SeekTag(2000, 1);
    r.SeekTag(0, 0);
    EXPECT_TRUE(r.Close());
  }
}

TEST(FlvReader, ReadOnlyOpenLeavesFileAlone) {
  std::string src = FfmpegFlv(true);
  std::string path = TempDir() + "/readonly.flv";
  // A copy, because the chmod below would otherwise hit the cached file other tests use.
  ASSERT_TRUE(fixtures::WriteAll(path, ReadAll(src)));
  ASSERT_EQ(0, chmod(path.c_str(), 0444));
  {
    // Indexing is switched on here on purpose: even then, closing a file opened with kRead must
    // not rewrite it.
    FLVWriter r(true);
    ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead));
    ReadAllTags(r, true);
    EXPECT_TRUE(r.Close());
  }
  EXPECT_EQ(ReadAll(src), ReadAll(path));
  // The descriptor was opened without write access.
  FLVIO io;
  ASSERT_TRUE(io.Open(path.c_str(), FLVIO::kRead));
  EXPECT_FALSE(io.writable());
  EXPECT_EQ(0, io.Write("x", 1));
}

TEST(FlvReader, AddKeyFrameIndexesACopy) {
  std::string src = FfmpegFlv(false);
  std::string dst = TempDir() + "/reindexed.flv";
  unlink(dst.c_str());
  // The last argument permits indexing a file that already has an index. Passing true shows that
  // the refusal comes from source and target being the same file.
  EXPECT_FALSE(FLVWriter::AddKeyFrame(src.c_str(), src.c_str(), true)) << "refuses its own source";
  ASSERT_TRUE(FLVWriter::AddKeyFrame(src.c_str(), dst.c_str(), false));
  EXPECT_FALSE(FLVWriter::AddKeyFrame(dst.c_str(), (dst + "2").c_str(), false)) << "already indexed";
  EXPECT_TRUE(FLVWriter::AddKeyFrame(dst.c_str(), (dst + "2").c_str(), true));

  FLVWriter r(false);
  ASSERT_TRUE(r.Open(dst.c_str(), FLVIO::kRead));
  // Four entries, although ReadAllTags counts five key tags in such a stream: the end-of-sequence
  // tag is not indexed.
  ASSERT_EQ(4u, r.keyframes_.size());
  std::vector<uint8_t> file = ReadAll(dst);
  std::vector<unsigned> keys = ProbeKeyTimes(dst);
  size_t i = 0;
  for (const auto& kf : r.keyframes_) {
    ASSERT_LT(static_cast<size_t>(kf.second + 12), file.size());
    // An entry maps a time to the offset of the tag's type byte; the body starts 11 bytes later.
    EXPECT_EQ(9, file[kf.second]);
    EXPECT_EQ(0x17, file[kf.second + 11]);
    EXPECT_EQ(keys[i++], kf.first);
  }
  EXPECT_TRUE(RunOutput("ffmpeg -nostdin -v error -i " + dst + " -f null - 2>&1").empty());
  // The same file as a different name is still the same file.
  std::string link = TempDir() + "/link.flv";
  unlink(link.c_str());
  ASSERT_EQ(0, symlink(dst.c_str(), link.c_str()));
  EXPECT_FALSE(FLVWriter::AddKeyFrame(dst.c_str(), link.c_str(), true));
  // The refused call must not have truncated the target through the link.
  EXPECT_EQ(file, ReadAll(dst));
}

TEST(FlvReader, AddFlvAndAddSpace) {
  std::string path = TempDir() + "/joined.flv";
  unlink(path.c_str());
  std::string part = FfmpegFlv(true);
  // Where the part's newest frame starts and where its media ends, as ffprobe sees them (ms).
  unsigned part_last = 0, part_end = 0;
  std::istringstream csv(RunOutput("ffprobe -v error -show_entries packet=pts_time,duration_time "
                                   "-of csv=p=0 " + part));
  for (std::string line; std::getline(csv, line);) {
    double pts = 0, dur = 0;
    // Packets without a numeric duration are skipped.
    if (sscanf(line.c_str(), "%lf,%lf", &pts, &dur) != 2) continue;
    part_last = std::max(part_last, static_cast<unsigned>(lround(pts * 1000)));
    part_end = std::max(part_end, static_cast<unsigned>(lround((pts + dur) * 1000)));
  }
  ASSERT_GT(part_end, 3900u);
  FLVWriter w(true);
  ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kNew));
  ASSERT_TRUE(w.AddFlv(part.c_str(), 0));
  unsigned first_end = w.duration_;
  ASSERT_TRUE(w.AddFlv(part.c_str(), 500));
  EXPECT_EQ(8u, w.keyframes_.size());
  // The first copy's keys all lie at or before its end, so the first key after it belongs to the
  // second copy.
  auto second = w.keyframes_.upper_bound(first_end);
  ASSERT_NE(w.keyframes_.end(), second);
  const unsigned first_key = ProbeKeyTimes(part)[0];  // the part's first key frame, after t0 = 0
  // The second copy starts the gap after the end of the first one's media.
  EXPECT_EQ(part_end + 500 + first_key, second->first);
  // 640 ms is exactly ten 64 ms frames, so no rounding enters the result.
  unsigned added = w.AddSpace(640);
  EXPECT_EQ(640u, added);  // 16 kHz AAC: 64 ms frames
  // The silence follows the newest frame of either stream.
  EXPECT_EQ(part_end + 500 + part_last + 640, w.duration_);
  ASSERT_TRUE(w.Close());

  std::vector<unsigned> keys = ProbeKeyTimes(path);
  ASSERT_EQ(8u, keys.size());
  // Each copy has four key frames, so index 4 is the second copy's first, this time as ffprobe
  // reads it from the closed file.
  EXPECT_EQ(part_end + 500 + first_key, keys[4]);
  EXPECT_TRUE(RunOutput("ffmpeg -nostdin -v error -i " + path + " -map 0:v -f null - 2>&1").empty());
}
