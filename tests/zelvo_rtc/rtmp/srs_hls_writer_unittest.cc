#include "zelvo_rtc/srs_hls_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vendors/srs/rtmp_test_util.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int CountLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  size_t pos = 0;
  while ((pos = text.find(prefix, pos)) != std::string::npos) {
    if (pos == 0 || text[pos - 1] == '\n') ++n;
    pos += prefix.size();
  }
  return n;
}

std::vector<double> Durations(const std::string& m3u8) {
  std::vector<double> out;
  size_t pos = 0;
  while ((pos = m3u8.find("#EXTINF:", pos)) != std::string::npos) {
    pos += 8;
    out.push_back(atof(m3u8.c_str() + pos));
  }
  return out;
}

// First PCR (in 90 kHz units) and first video PTS of a segment.
void FirstPcrAndPts(const std::string& ts, int64_t* pcr, int64_t* pts) {
  *pcr = *pts = -1;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ts.data() + off);
    int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid != 0x100) continue;
    size_t start = 4;
    if (p[3] & 0x20) {
      if (*pcr < 0 && p[4] >= 7 && (p[5] & 0x10)) {
        *pcr = (static_cast<int64_t>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
      }
      start += 1 + p[4];
    }
    if (*pts < 0 && (p[1] & 0x40)) {
      const unsigned char* h = p + start;
      *pts = (static_cast<int64_t>((h[9] >> 1) & 7) << 30) | (h[10] << 22) | ((h[11] >> 1) << 15) | (h[12] << 7) |
             (h[13] >> 1);
    }
    if (*pcr >= 0 && *pts >= 0) return;
  }
}

class HlsTest : public rtmp_test::MediaSuite {
 protected:
  // Audio frames of the test media, repeated, with times continuing past its end.
  void WriteAudioFor(SrsHlsWriter* hls, int ms) {
    for (int i = 0;; ++i) {
      unsigned ts = static_cast<unsigned>(i * 1024 * 1000 / 44100) + 10;
      if (static_cast<int>(ts) > ms) break;
      std::string f = audio_[i % audio_.size()];
      ASSERT_EQ(0, hls->WriteAudio(&f[0], static_cast<int>(f.size()), ts));
    }
  }
  std::string Playlist() { return rtmp_test::ReadFile(work_.file("live.m3u8")); }
  rtmp_test::TempDir work_;
};

}  // namespace

// A real stream cut at key frames: every segment starts with one, the playlist only ends at
// Close, and ffmpeg plays the whole list through with continuous times.
TEST_F(HlsTest, SegmentsRealStreamAtKeyFrames) {
  SrsHlsWriter hls;
  ASSERT_TRUE(hls.Open(work_.path().c_str(), "live", -1, 500));
  size_t v = 0, a = 0;
  std::vector<int> video_results;
  while (v < video_.size() || a < audio_.size()) {
    unsigned vts = static_cast<unsigned>(v * 40 + 100);
    unsigned ats = static_cast<unsigned>(a * 1024 * 1000 / 44100 + 100);
    if (v < video_.size() && (a >= audio_.size() || vts <= ats)) {
      std::string au = video_[v++];
      video_results.push_back(hls.WriteVideo(&au[0], static_cast<int>(au.size()), vts, rtmp_test::IsKeyUnit(au)));
    } else {
      std::string f = audio_[a++];
      ASSERT_EQ(0, hls.WriteAudio(&f[0], static_cast<int>(f.size()), ats));
    }
  }
  // Key frames every second with 0.5 s segments: frames after the cut point stay in their
  // segment (result 1) until the next key frame opens a new one.
  EXPECT_EQ(0, video_results[0]);
  EXPECT_EQ(0, video_results[25]);
  EXPECT_EQ(1, video_results[20]);
  std::string open_list = Playlist();
  EXPECT_NE(std::string::npos, open_list.find("#EXTINF:"));
  EXPECT_EQ(std::string::npos, open_list.find("#EXT-X-ENDLIST"));
  hls.Close();

  std::string m3u8 = Playlist();
  EXPECT_EQ(0u, m3u8.find("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-ALLOW-CACHE:YES\n#EXT-X-MEDIA-SEQUENCE:1\n"));
  EXPECT_EQ(2, CountLines(m3u8, "#EXTINF:"));
  EXPECT_NE(std::string::npos, m3u8.find(", no desc\nlive-1.ts\n"));
  EXPECT_EQ(m3u8.size() - 15, m3u8.find("#EXT-X-ENDLIST\n"));
  std::vector<double> d = Durations(m3u8);
  ASSERT_EQ(2u, d.size());
  EXPECT_NEAR(0.98, d[0], 0.05);
  EXPECT_NEAR(1.02, d[1], 0.05);  // audio runs on past the last picture
  EXPECT_NE(std::string::npos, m3u8.find("#EXT-X-TARGETDURATION:2\n")) << m3u8;
  EXPECT_FALSE(Exists(work_.file("live.m3u8.tmp")));

  int status = 0;
  std::string errors =
      rtmp_test::Run("ffmpeg -nostdin -v error -i '" + work_.file("live.m3u8") + "' -f null - 2>&1", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ("", errors);
  std::string pts = rtmp_test::Probe(work_.file("live.m3u8"), "v", "packet=pts_time");
  EXPECT_EQ(0u, pts.find("0.100000\n0.140000\n")) << pts.substr(0, 40);
  EXPECT_NE(std::string::npos, pts.find("\n1.100000\n"));  // across the segment boundary
  EXPECT_NE(std::string::npos, pts.find("\n2.060000\n"));
  // Every segment carries a PCR at its first key frame, equal to that frame's time.
  for (int i = 1; i <= 2; ++i) {
    int64_t pcr = 0, first_pts = 0;
    FirstPcrAndPts(rtmp_test::ReadFile(work_.file("live-" + std::to_string(i) + ".ts")), &pcr, &first_pts);
    EXPECT_EQ(first_pts, pcr) << i;
    EXPECT_EQ((i == 1 ? 100 : 1100) * 90, first_pts) << i;
  }
}

// Each segment's #EXTINF is the time from its first frame to the next segment's first frame as
// ffprobe reads the files, and the playlist adds up to the whole media.
TEST_F(HlsTest, SegmentDurationsAddUpToTheMedia) {
  SrsHlsWriter hls;
  ASSERT_TRUE(hls.Open(work_.path().c_str(), "live", -1, 500));
  size_t v = 0, a = 0;
  while (v < video_.size() || a < audio_.size()) {
    unsigned vts = static_cast<unsigned>(v * 40 + 100);
    unsigned ats = static_cast<unsigned>(a * 1024 * 1000 / 44100 + 100);
    if (v < video_.size() && (a >= audio_.size() || vts <= ats)) {
      std::string au = video_[v++];
      hls.WriteVideo(&au[0], static_cast<int>(au.size()), vts, rtmp_test::IsKeyUnit(au));
    } else {
      std::string f = audio_[a++];
      ASSERT_EQ(0, hls.WriteAudio(&f[0], static_cast<int>(f.size()), ats));
    }
  }
  hls.Close();
  std::vector<double> d = Durations(Playlist());
  ASSERT_EQ(2u, d.size());
  // First and end times of each segment file's packets, as ffprobe reads them.
  auto span = [&](const std::string& file, double* first, double* end) {
    std::istringstream csv(rtmp_test::Run("ffprobe -v error -show_entries packet=pts_time,duration_time "
                                          "-of csv=p=0 '" + file + "' 2>/dev/null"));
    *first = 1e9;
    *end = 0;
    for (std::string line; std::getline(csv, line);) {
      double pts = 0, dur = 0;
      if (sscanf(line.c_str(), "%lf,%lf", &pts, &dur) < 1) continue;
      *first = std::min(*first, pts);
      *end = std::max(*end, pts + dur);
    }
  };
  double first1, end1, first2, end2;
  span(work_.file("live-1.ts"), &first1, &end1);
  span(work_.file("live-2.ts"), &first2, &end2);
  EXPECT_NEAR(first2 - first1, d[0], 0.0015);
  EXPECT_NEAR(end2 - first2, d[1], 0.0015);
  EXPECT_NEAR(end2 - first1, d[0] + d[1], 0.002);
}

// Audio only is cut by time; the window keeps the newest segments and the files stay.
TEST_F(HlsTest, AudioOnlyWindowKeepsNewestSegments) {
  SrsHlsWriter hls;
  ASSERT_TRUE(hls.Open(work_.path().c_str(), "live", 3, 1000));
  WriteAudioFor(&hls, 5500);
  hls.Close();
  std::string m3u8 = Playlist();
  EXPECT_NE(std::string::npos, m3u8.find("#EXT-X-MEDIA-SEQUENCE:4\n")) << m3u8;
  EXPECT_EQ(3, CountLines(m3u8, "#EXTINF:"));
  EXPECT_NE(std::string::npos, m3u8.find("live-6.ts"));
  EXPECT_EQ(std::string::npos, m3u8.find("live-3.ts"));
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(Exists(work_.file("live-" + std::to_string(i) + ".ts"))) << i;
  std::vector<double> d = Durations(m3u8);
  ASSERT_EQ(3u, d.size());
  EXPECT_NEAR(0.98, d[0], 0.05);
  int status = 0;
  rtmp_test::Run("ffmpeg -nostdin -v error -i '" + work_.file("live.m3u8") + "' -f null - 2>&1", &status);
  EXPECT_EQ(0, status);
}

// SwitchTs marks the segment that just ended and gives later ones the new description, with
// control characters kept out of the playlist lines.
TEST_F(HlsTest, SwitchMarksDiscontinuityAndDescription) {
  SrsHlsWriter hls;
  ASSERT_TRUE(hls.Open(work_.path().c_str(), "live", -1, 10000));
  WriteAudioFor(&hls, 700);
  EXPECT_TRUE(hls.SwitchTs(true, "part two\n#EXT-X-ENDLIST\r"));
  WriteAudioFor(&hls, 2300);
  EXPECT_TRUE(hls.SwitchTs(false, nullptr));
  WriteAudioFor(&hls, 300);
  hls.Close();
  std::string m3u8 = Playlist();
  EXPECT_NE(std::string::npos, m3u8.find("#EXT-X-DISCONTINUITY\n#EXTINF:0.6")) << m3u8;
  EXPECT_NE(std::string::npos, m3u8.find(", no desc\nlive-1.ts\n"));
  EXPECT_NE(std::string::npos, m3u8.find(", part two #EXT-X-ENDLIST \nlive-2.ts\n"));
  EXPECT_NE(std::string::npos, m3u8.find("live-3.ts\n#EXT-X-ENDLIST\n"));
  EXPECT_EQ(1, CountLines(m3u8, "#EXT-X-ENDLIST"));
  EXPECT_EQ(1, CountLines(m3u8, "#EXT-X-DISCONTINUITY"));
  // The longest segment (2.3 s) sets the target duration in whole seconds above the length.
  EXPECT_NE(std::string::npos, m3u8.find("#EXT-X-TARGETDURATION:10\n"));
}

// Durations count from a segment's first frame, also when the stream starts at 0 ms.
TEST_F(HlsTest, TargetDurationCoversLongestSegment) {
  SrsHlsWriter hls;
  ASSERT_TRUE(hls.Open(work_.path().c_str(), "live", -1, 1000));
  // Key frames every second, except one segment whose next key frame only comes at 2.3 s.
  std::string key = video_[0];
  std::string delta = video_[1];
  unsigned ts = 0;
  for (int second = 0; second < 4; ++second) {
    ASSERT_EQ(0, hls.WriteVideo(&key[0], static_cast<int>(key.size()), ts, true));
    int deltas = second == 1 ? 23 : 9;
    for (int i = 0; i < deltas; ++i) {
      ts += 100;
      hls.WriteVideo(&delta[0], static_cast<int>(delta.size()), ts, false);
    }
    ts += 100;
  }
  hls.Close();
  std::string m3u8 = Playlist();
  EXPECT_NE(std::string::npos, m3u8.find("#EXT-X-TARGETDURATION:3\n")) << m3u8;
  // A segment lasts until the next one's first frame; the last one until its last frame ends.
  EXPECT_NE(std::string::npos, m3u8.find("#EXTINF:1.000, no desc\nlive-1.ts\n")) << m3u8;
  EXPECT_NE(std::string::npos, m3u8.find("#EXTINF:2.400, no desc\nlive-2.ts\n")) << m3u8;
  EXPECT_NE(std::string::npos, m3u8.find("#EXTINF:1.000, no desc\nlive-4.ts\n")) << m3u8;
}

TEST_F(HlsTest, RefusesWritesWithoutSegmentAndBeforeKeyFrame) {
  SrsHlsWriter idle;
  std::string au = video_[1];
  std::string f = audio_[0];
  EXPECT_EQ(-1, idle.WriteVideo(&au[0], static_cast<int>(au.size()), 0, false));
  EXPECT_EQ(-1, idle.WriteAudio(&f[0], static_cast<int>(f.size()), 0));

  SrsHlsWriter hls;
  ASSERT_TRUE(hls.Open(work_.path().c_str(), "live", -1, 1000));
  EXPECT_EQ(1, hls.WriteVideo(&au[0], static_cast<int>(au.size()), 40, false));
  std::string key = video_[0];
  EXPECT_EQ(0, hls.WriteVideo(&key[0], static_cast<int>(key.size()), 80, true));
  EXPECT_EQ(0, hls.WriteVideo(&au[0], static_cast<int>(au.size()), 120, false));
  hls.Close();

  // A folder that does not exist leaves no segment open.
  SrsHlsWriter missing;
  EXPECT_FALSE(missing.Open(work_.file("no/such").c_str(), "live", -1, 1000));
  EXPECT_EQ(-1, missing.WriteAudio(&f[0], static_cast<int>(f.size()), 0));
  EXPECT_FALSE(missing.SwitchTs(false, nullptr));
  missing.Close();
  EXPECT_FALSE(Exists(work_.file("no/such/live.m3u8")));
  // A name that would break the playlist's lines is refused.
  SrsHlsWriter bad;
  EXPECT_FALSE(bad.Open(work_.path().c_str(), "a\nb", -1, 1000));
}
