#include <gtest/gtest.h>
#include <string.h>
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

struct Packet {
  char type;  // 'v' or 'a'
  double pts;
  bool key;
  long pos;
};

// The packets ffprobe sees, in file order.
std::vector<Packet> Probe(const std::string& path) {
  std::vector<Packet> out;
  std::istringstream in(RunOutput("ffprobe -v error -show_entries packet=codec_type,pts_time,flags,pos"
                                  " -of csv=p=0 " + path + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string type, pts, pos, flags;
    std::getline(f, type, ',');
    std::getline(f, pts, ',');
    std::getline(f, pos, ',');
    std::getline(f, flags, ',');
    if (type.empty()) continue;
    out.push_back({type[0], atof(pts.c_str()), flags.find('K') != std::string::npos, atol(pos.c_str())});
  }
  return out;
}

bool DecodesClean(const std::string& path) {
  return RunOutput("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1").empty();
}

struct Streams {
  std::vector<std::vector<uint8_t>> video;  // Annex-B access units, 25 fps
  std::vector<std::vector<uint8_t>> audio;  // ADTS frames, 16 kHz mono: 64 ms each
};

const Streams& TestStreams() {
  static Streams s = [] {
    Streams st;
    st.video = fixtures::SplitAccessUnits(ReadAll(
        fixtures::MakeH264("rec", 160, 120, 75, "-g 25 -keyint_min 25 -sc_threshold 0 -bf 0")));
    st.audio = fixtures::SplitAdts(ReadAll(fixtures::MakeAdts("rec16k", 16000, 1, 3.2)));
    return st;
  }();
  return s;
}

enum Content { kNothing = 0, kAudio = 1, kVideo = 2, kBoth = 3 };

// Feeds `seconds` of the test streams with caller timestamps starting at `t0` (ms, non-zero).
void Record(FLVWriter& w, unsigned t0, double seconds, size_t* vi = nullptr, size_t* ai = nullptr,
            int content = kBoth) {
  const Streams& s = TestStreams();
  size_t v = 0, a = 0;
  const unsigned end = static_cast<unsigned>(seconds * 1000);
  while (true) {
    unsigned tv = v * 40, ta = a * 64;
    bool more_v = (content & kVideo) && v < s.video.size() && tv < end;
    bool more_a = (content & kAudio) && a < s.audio.size() && ta < end;
    if (!more_v && !more_a) break;
    if (more_v && (!more_a || tv <= ta)) {
      std::vector<uint8_t> au = s.video[v++];
      ASSERT_EQ(0, w.WriteVideo(au.data(), au.size(), t0 + tv, false));
    } else {
      std::vector<uint8_t> fr = s.audio[a++];
      ASSERT_EQ(0, w.WriteAudio(fr.data(), fr.size(), t0 + ta));
    }
  }
  if (vi) *vi = v;
  if (ai) *ai = a;
}

std::string NewPath(const std::string& name) {
  std::string p = TempDir() + "/" + name + ".flv";
  unlink(p.c_str());
  return p;
}

std::string MakeRecording(const std::string& name, double seconds, bool index = true) {
  std::string path = NewPath(name);
  FLVWriter w(index);
  w.SetAudio(10, 16000, 1, 2);
  EXPECT_TRUE(w.Open(path.c_str(), FLVIO::kNew));
  w.SetVideo(7, 160, 120, 25);
  Record(w, 5000, seconds);
  EXPECT_TRUE(w.Close());
  return path;
}

struct Meta {
  double duration = -1;
  std::vector<double> times, positions;
  std::string keys;
};

Meta ReadMeta(const std::string& path) {
  Meta m;
  std::vector<uint8_t> file = ReadAll(path);
  if (file.size() < 24 || file[13] != 18) return m;
  uint32_t size = BytesToUI24(&file[14]);
  Flash::AS_Bytestream bs(&file[24], size);
  Flash::AS_String name;
  Flash::AS_ECMA_Array arr;
  if (name.Read(bs) != 0 || arr.Read(bs) != 0) return m;
  for (int i = 0; i < arr.GetCount(); ++i) m.keys += arr.GetChild(i)->name() + ",";
  if (auto* d = arr.Find("duration")) m.duration = d->AsDouble();
  auto* kf = arr.Find("keyframes");
  if (!kf) return m;
  auto* t = kf->ASValue()->Find("times")->ASValue();
  auto* p = kf->ASValue()->Find("filepositions")->ASValue();
  for (int i = 0; i < t->GetCount(); ++i) m.times.push_back(t->GetChild(i)->AsDouble());
  for (int i = 0; i < p->GetCount(); ++i) m.positions.push_back(p->GetChild(i)->AsDouble());
  return m;
}

std::vector<long> KeyPositions(const std::vector<Packet>& pk) {
  std::vector<long> out;
  for (const auto& p : pk) if (p.type == 'v' && p.key) out.push_back(p.pos);
  return out;
}

int Count(const std::vector<Packet>& pk, char type) {
  return static_cast<int>(std::count_if(pk.begin(), pk.end(), [&](const Packet& p) { return p.type == type; }));
}

}  // namespace

TEST(FlvWriter, IndexedRecordingIsReadByFfprobe) {
  ASSERT_EQ(75u, TestStreams().video.size());
  std::string path = MakeRecording("indexed", 3.0);
  std::vector<uint8_t> file = ReadAll(path);
  ASSERT_GT(file.size(), 13u);
  EXPECT_EQ(0x05, file[4]);
  EXPECT_EQ(18, file[13]);  // metadata first

  auto pk = Probe(path);
  EXPECT_EQ(75, Count(pk, 'v'));
  EXPECT_EQ(47, Count(pk, 'a'));  // ceil(3000 / 64)
  EXPECT_TRUE(DecodesClean(path));

  Meta m = ReadMeta(path);
  EXPECT_NEAR(3.008, m.duration, 0.0005);
  // The video rate as ffprobe reads it back from the metadata matches the payload written.
  double bit_rate = atof(RunOutput("ffprobe -v error -select_streams v -show_entries "
                                   "stream=bit_rate -of csv=p=0 " + path).c_str());
  double payload = 0;
  for (size_t p = 13; p + 15 < file.size(); p += 11 + BytesToUI24(&file[p + 1]) + 4) {
    if (file[p] == 9 && file[p + 12] == 1) payload += BytesToUI24(&file[p + 1]) - 5;
  }
  EXPECT_NEAR(payload * 8 / 3.008, bit_rate, payload * 8 / 3.008 * 0.001);
  ASSERT_EQ(3u, m.times.size());
  EXPECT_EQ((std::vector<double>{0, 1, 2}), m.times);
  std::vector<long> keys = KeyPositions(pk);
  ASSERT_EQ(3u, keys.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(keys[i], static_cast<long>(m.positions[i])) << i;
    EXPECT_EQ(9, file[keys[i]]);
    EXPECT_EQ(0x17, file[keys[i] + 11]);
  }
  EXPECT_EQ(0u, m.keys.find("duration,hasVideo,width,height,framerate,videocodecid,videodatarate,"
                            "hasAudio,audiocodecid,audiosamplerate,audiosamplesize,stereo,keyframes,"));
  // AAC at 16 kHz carries rate bits 0: 0xA2 for mono.
  bool seen_audio = false;
  for (size_t p = 13; p + 15 < file.size(); p += 11 + BytesToUI24(&file[p + 1]) + 4) {
    if (file[p] == 8) {
      EXPECT_EQ(0xA2, file[p + 11]);
      EXPECT_EQ(0, file[p + 12]) << "the first audio tag is the sequence header";
      seen_audio = true;
      break;
    }
  }
  EXPECT_TRUE(seen_audio);
}

TEST(FlvWriter, UnindexedRecordingWritesMetadataFirst) {
  std::string path = MakeRecording("plain", 1.0, false);
  Meta m = ReadMeta(path);
  EXPECT_NEAR(1.024, m.duration, 0.0005);  // the last 64 ms audio frame ends the media
  EXPECT_NE(std::string::npos, m.keys.find("hasKeyframes"));
  EXPECT_EQ(std::string::npos, m.keys.find("keyframes,"));
  EXPECT_EQ(25, Count(Probe(path), 'v'));
  EXPECT_TRUE(DecodesClean(path));
}

TEST(FlvWriter, AppendContinuesTimeAndIndex) {
  std::string path = MakeRecording("append", 2.0);
  {
    FLVWriter w(true);
    w.SetAudio(10, 16000, 1, 2);
    ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kAppend));
    EXPECT_EQ(0, w.SetVideo(7, 160, 120, 25));
    Record(w, 90000, 1.0);  // a new session's clock
    EXPECT_TRUE(w.Close());
  }
  auto pk = Probe(path);
  EXPECT_EQ(75, Count(pk, 'v'));
  double last = -1;
  for (const auto& p : pk) {
    if (p.type != 'v') continue;
    EXPECT_GE(p.pts, last);
    last = p.pts;
  }
  // The old part's last audio frame (1.984 s) ends at 2.048 s: the appended part starts there.
  EXPECT_NEAR(2.048 + 0.96, last, 0.0005);
  Meta m = ReadMeta(path);
  ASSERT_EQ(3u, m.times.size());
  EXPECT_NEAR(2.048, m.times[2], 0.0005);
  std::vector<long> keys = KeyPositions(pk);
  ASSERT_EQ(3u, keys.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(keys[i], static_cast<long>(m.positions[i]));
  EXPECT_NEAR(3.072, m.duration, 0.0005);
  EXPECT_TRUE(DecodesClean(path));
  struct stat st;
  EXPECT_NE(0, stat((path + ".meta-tmp").c_str(), &st)) << "no temp file left behind";
}

TEST(FlvWriter, AppendRefusesOtherFiles) {
  std::string path = NewPath("notflv");
  std::vector<uint8_t> text(500, 'x');
  ASSERT_TRUE(fixtures::WriteAll(path, text));
  FLVWriter w(true);
  EXPECT_FALSE(w.Open(path.c_str(), FLVIO::kAppend));
  EXPECT_EQ(text, ReadAll(path));

  // An empty file is a new recording.
  ASSERT_TRUE(fixtures::WriteAll(path, {}));
  EXPECT_TRUE(w.Open(path.c_str(), FLVIO::kAppend));
  EXPECT_TRUE(w.Close());
  EXPECT_EQ('F', ReadAll(path)[0]);
}

TEST(FlvWriter, FullDiskFailsTheRecording) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  FLVWriter w(true);
  w.SetAudio(10, 16000, 1, 2);
  ASSERT_TRUE(w.Open("/dev/full", FLVIO::kNew));
  w.SetVideo(7, 160, 120, 25);
  int failures = 0;
  const Streams& s = TestStreams();
  for (size_t i = 0; i < s.video.size(); ++i) {
    std::vector<uint8_t> au = s.video[i];
    if (w.WriteVideo(au.data(), au.size(), 1000 + i * 40, false) != 0) ++failures;
  }
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(w.write_failed());
  EXPECT_FALSE(w.Close());
}

TEST(FlvWriter, ParameterSetsAndFormatChanges) {
  std::string path = NewPath("changes");
  FLVWriter w(false);
  w.SetAudio(10, 16000, 1, 2);
  ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kNew));
  EXPECT_EQ(0, w.SetVideo(7, 160, 120, 25));
  EXPECT_EQ(-1, w.SetVideo(7, 320, 240, 30));
  EXPECT_EQ(160, w.width_);

  // A slice before any SPS/PPS is dropped.
  const Streams& s = TestStreams();
  std::vector<uint8_t> inter = s.video[1];
  EXPECT_EQ(0, w.WriteVideo(inter.data(), inter.size(), 1000, false));
  EXPECT_EQ(0, w.video_frames_);
  std::vector<uint8_t> key = s.video[0];
  EXPECT_EQ(0, w.WriteVideo(key.data(), key.size(), 1040, false));
  EXPECT_EQ(1, w.video_frames_);

  std::vector<uint8_t> a16 = s.audio[0];
  EXPECT_EQ(0, w.WriteAudio(a16.data(), a16.size(), 1050));
  auto stereo = fixtures::SplitAdts(ReadAll(fixtures::MakeAdts("tone44", 44100, 2, 0.2)));
  ASSERT_FALSE(stereo.empty());
  EXPECT_EQ(0, w.WriteAudio(stereo[0].data(), stereo[0].size(), 1100));
  // A timestamp past 24 bits goes to the extension byte.
  EXPECT_EQ(0, w.WriteAudio(stereo[1].data(), stereo[1].size(), 1000 + 0x1234567));
  ASSERT_TRUE(w.Close());

  FLVWriter r(false);
  ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead));
  FlvTag tag;
  std::vector<std::pair<int, int>> audio;  // first two body bytes of audio tags
  unsigned last_ts = 0;
  int video_seq = 0;
  while (r.ReadTag(tag)) {
    if (tag.GetType() == 8) audio.push_back({tag.GetData()[0], tag.GetData()[1]});
    if (tag.GetType() == 9 && tag.GetData()[1] == 0) ++video_seq;
    last_ts = tag.GetTimeStamp();
  }
  EXPECT_EQ(1, video_seq);
  ASSERT_EQ(5u, audio.size());
  EXPECT_EQ(std::make_pair(0xA2, 0), audio[0]);
  EXPECT_EQ(std::make_pair(0xA2, 1), audio[1]);
  EXPECT_EQ(std::make_pair(0xAF, 0), audio[2]);
  EXPECT_EQ(std::make_pair(0xAF, 1), audio[3]);
  EXPECT_EQ(0x1234567u, last_ts);
}

TEST(FlvWriter, ThreeByteStartCodesGrowTheFrame) {
  // An access unit of many small NAL units with 3-byte start codes converts to more bytes than
  // it had; the writer must size its buffer from the input (ASan checks).
  std::string path = NewPath("growth");
  FLVWriter w(false);
  ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kNew));
  w.SetVideo(7, 160, 120, 25);
  std::vector<uint8_t> key = TestStreams().video[0];
  ASSERT_EQ(0, w.WriteVideo(key.data(), key.size(), 1000, false));
  int64 before = w.video_bytes_;
  std::vector<uint8_t> many;
  for (int i = 0; i < 100; ++i) many.insert(many.end(), {0, 0, 1, 0x06, 0x05, 0x01, 0x80});
  EXPECT_EQ(0, w.WriteVideo(many.data(), many.size(), 1040, false));
  EXPECT_EQ(2, w.video_frames_);
  EXPECT_EQ(100 * 8, w.video_bytes_ - before);
  EXPECT_TRUE(w.Close());
}

// If the metadata cannot be put in front (here: the sibling the new copy goes to cannot be
// created), the recording is reported as failed and the file on disk is left whole.
TEST(FlvWriter, FailedMetadataRewriteKeepsTheFile) {
  std::string path = NewPath("interrupted");
  std::string tmp = path + ".meta-tmp";
  rmdir(tmp.c_str());
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  FLVWriter w(true);
  w.SetAudio(10, 16000, 1, 2);
  ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kNew));
  w.SetVideo(7, 160, 120, 25);
  Record(w, 5000, 1.0);
  EXPECT_FALSE(w.Close());
  rmdir(tmp.c_str());
  std::vector<uint8_t> file = ReadAll(path);
  ASSERT_GT(file.size(), 13u);
  EXPECT_EQ(0, memcmp(file.data(), "FLV", 3));
  EXPECT_NE(18, file[13]) << "still the file as recorded, without metadata";
  EXPECT_EQ(25, Count(Probe(path), 'v'));
  EXPECT_TRUE(DecodesClean(path));
}

namespace {

// ffprobe's view of a whole file: the container's duration and every packet.
struct Probed {
  double duration = -1;
  std::vector<Packet> packets;
};

Probed ProbeFile(const std::string& path) {
  Probed p;
  std::string d = RunOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + path +
                            " 2>/dev/null");
  if (!d.empty() && d[0] != 'N') p.duration = atof(d.c_str());
  p.packets = Probe(path);
  return p;
}

// Every stream's packet times rise strictly; returns the newest time.
double ExpectRisingTimes(const std::vector<Packet>& packets) {
  double newest = 0;
  for (char type : {'v', 'a'}) {
    double last = -1;
    for (const Packet& pk : packets) {
      if (pk.type != type) continue;
      EXPECT_GT(pk.pts, last) << type;
      last = pk.pts;
    }
    newest = std::max(newest, last);
  }
  return newest;
}

struct CloseCase {
  bool index;
  int first;       // streams of the new recording
  bool written;    // the new recording gets 1 s of them, or is closed at once
  bool append;     // reopened for append afterwards
  int appended;    // streams of the appended second; kNothing closes at once
};

std::string Describe(const CloseCase& c) {
  static const char* kNames[] = {"nothing", "audio", "video", "both"};
  std::string s = std::string(c.index ? "indexed " : "unindexed ") + kNames[c.first] +
                  (c.written ? " written" : " closed at once");
  if (c.append) s += std::string(", appended ") + kNames[c.appended];
  return s;
}

// Frames one fed second gives (25 fps video, 64 ms audio frames) and where it ends.
struct Part {
  int video = 0, audio = 0;
  unsigned end = 0;
};

Part FedSecond(int content, unsigned start) {
  Part p;
  if (content & kVideo) p.video = 25, p.end = start + 1000;
  if (content & kAudio) p.audio = 16, p.end = start + 1024;
  return p;
}

// Every close path keeps every tag: a metadata rewrite of the same size (audio only, an append
// without new key frames, a close right after an append) once cut the file after the metadata.
void RunCloseGrid(bool index) {
  std::vector<CloseCase> cases;
  for (int content : {kAudio, kVideo, kBoth}) {
    cases.push_back({index, content, false, false, kNothing});
    cases.push_back({index, content, true, false, kNothing});
    cases.push_back({index, content, true, true, kNothing});
    if (content != kAudio) cases.push_back({index, content, true, true, kAudio});
    cases.push_back({index, content, true, true, content});
  }
  int n = 0;
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    std::string path = NewPath(std::string(index ? "grid-i" : "grid-u") + std::to_string(n++));
    Part first, second;
    {
      FLVWriter w(c.index);
      if (c.first & kAudio) w.SetAudio(10, 16000, 1, 2);
      ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kNew));
      if (c.first & kVideo) w.SetVideo(7, 160, 120, 25);
      if (c.written) {
        Record(w, 5000, 1.0, nullptr, nullptr, c.first);
        first = FedSecond(c.first, 0);
      }
      EXPECT_TRUE(w.Close());
    }
    if (c.append) {
      FLVWriter w(c.index);
      if (c.appended & kAudio) w.SetAudio(10, 16000, 1, 2);
      ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kAppend));
      if (c.appended & kVideo) EXPECT_EQ(0, w.SetVideo(7, 160, 120, 25));
      Record(w, 70000, 1.0, nullptr, nullptr, c.appended);
      second = FedSecond(c.appended, first.end);
      EXPECT_TRUE(w.Close());
    }
    unsigned end = second.end ? second.end : first.end;
    Probed p = ProbeFile(path);
    EXPECT_EQ(first.video + second.video, Count(p.packets, 'v'));
    EXPECT_EQ(first.audio + second.audio, Count(p.packets, 'a'));
    if (end > 0) EXPECT_NEAR(end / 1000.0, p.duration, 0.0015);
    Meta m = ReadMeta(path);
    EXPECT_NEAR(end / 1000.0, m.duration, 0.0005);
    // Each stream's times rise strictly: the appended second starts after the old one.
    ExpectRisingTimes(p.packets);
    if (second.video) {
      double first_new = -1;
      for (const Packet& pk : p.packets) {
        if (pk.type == 'v' && pk.pts >= first.end / 1000.0 - 0.0005) {
          first_new = pk.pts;
          break;
        }
      }
      EXPECT_NEAR(first.end / 1000.0, first_new, 0.0005);
    }
    std::vector<uint8_t> file = ReadAll(path);
    ASSERT_GT(file.size(), 13u);
    int streams = c.first | (c.append ? c.appended : 0);
    EXPECT_EQ((streams & kVideo ? 0x01 : 0) | (streams & kAudio ? 0x04 : 0), file[4]);
    if (c.index) {
      std::vector<long> keys = KeyPositions(p.packets);
      ASSERT_EQ(keys.size(), m.positions.size());
      for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], static_cast<long>(m.positions[i]));
    }
    if (first.video + second.video + first.audio + second.audio > 0) {
      EXPECT_TRUE(DecodesClean(path));
    }
  }
}

}  // namespace

TEST(FlvWriter, EveryClosePathKeepsEveryTagIndexed) { RunCloseGrid(true); }
TEST(FlvWriter, EveryClosePathKeepsEveryTagUnindexed) { RunCloseGrid(false); }

namespace {

// Offsets of the tag headers of a well-formed FLV file image, in file order.
std::vector<size_t> TagOffsets(const std::vector<uint8_t>& file) {
  std::vector<size_t> out;
  for (size_t p = 13; p + 11 <= file.size(); p += 11 + BytesToUI24(&file[p + 1]) + 4) {
    out.push_back(p);
  }
  return out;
}

// What a recorder that indexes at close leaves behind when it dies mid-tag: no metadata and a
// partial last tag. Returns the number of whole audio and video tags kept.
void MakeCrashCut(const std::string& path, int* whole_video, int* whole_audio,
                  unsigned* last_ts) {
  std::string closed = MakeRecording("crash-src", 2.0);
  std::vector<uint8_t> file = ReadAll(closed);
  ASSERT_EQ(18, file[13]);
  size_t meta_end = 13 + 11 + BytesToUI24(&file[14]) + 4;
  file.erase(file.begin() + 13, file.begin() + meta_end);
  std::vector<size_t> tags = TagOffsets(file);
  ASSERT_GT(tags.size(), 10u);
  size_t cut_tag = tags[tags.size() - 3];
  *whole_video = *whole_audio = 0;
  for (size_t i = 0; i + 3 < tags.size(); ++i) {
    const uint8_t* t = &file[tags[i]];
    bool seq = t[12] == 0;  // AVC and AAC sequence headers
    if (t[0] == 9 && !seq) ++*whole_video;
    if (t[0] == 8 && !seq) ++*whole_audio;
    *last_ts = BytesToUI24(t + 4) | t[7] << 24;
  }
  file.resize(cut_tag + 11 + BytesToUI24(&file[cut_tag + 1]) / 2);
  ASSERT_TRUE(fixtures::WriteAll(path, file));
}

}  // namespace

// A file cut off mid-tag: the reader takes its duration from the last whole tag, and appending
// drops the partial tag and continues after the last whole one.
TEST(FlvWriter, AppendAfterCrashDropsThePartialTag) {
  std::string path = NewPath("crash");
  int video = 0, audio = 0;
  unsigned last_ts = 0;
  MakeCrashCut(path, &video, &audio, &last_ts);
  ASSERT_GT(last_ts, 1500u);
  {
    FLVWriter r(false);
    ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead));
    EXPECT_EQ(last_ts, r.duration_);
  }
  {
    FLVWriter w(true);
    w.SetAudio(10, 16000, 1, 2);
    ASSERT_TRUE(w.Open(path.c_str(), FLVIO::kAppend));
    w.SetVideo(7, 160, 120, 25);
    Record(w, 30000, 1.0);
    EXPECT_TRUE(w.Close());
  }
  Probed p = ProbeFile(path);
  EXPECT_EQ(video + 25, Count(p.packets, 'v'));
  EXPECT_EQ(audio + 16, Count(p.packets, 'a'));
  double newest = ExpectRisingTimes(p.packets);
  EXPECT_GT(newest, last_ts / 1000.0 + 0.96);
  EXPECT_TRUE(DecodesClean(path));

  // Our own reader reaches the appended part too.
  FLVWriter r(false);
  ASSERT_TRUE(r.Open(path.c_str(), FLVIO::kRead));
  FlvTag tag;
  int media = 0;
  unsigned reached = 0;
  while (r.ReadTag(tag)) {
    if ((tag.GetType() == 8 || tag.GetType() == 9) && tag.GetData()[1] != 0) ++media;
    reached = std::max(reached, tag.GetTimeStamp());
  }
  EXPECT_EQ(video + audio + 41, media);
  EXPECT_NEAR(newest, reached / 1000.0, 0.0005);
}
