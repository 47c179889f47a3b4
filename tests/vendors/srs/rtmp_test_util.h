#ifndef TESTS_VENDORS_SRS_RTMP_TEST_UTIL_H_
#define TESTS_VENDORS_SRS_RTMP_TEST_UTIL_H_

// Helpers of the RTMP and MPEG-TS tests: media made by ffmpeg, Annex-B / ADTS splitting, ffprobe
// answers, and a suite base that shares the media between its cases.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/rtmp/rtmp_fixture.h"

namespace rtmp_test {

// H.264 (320x240, 25 fps, a key frame every 25 frames, no B-frames), ADTS AAC (44.1 kHz stereo)
// and an FLV of both, `seconds` long.
struct Media {
  std::string h264;
  std::string aac;
  std::string flv;
};

inline bool MakeMedia(const std::string& dir, int seconds, Media* media) {
  std::string t = std::to_string(seconds);
  media->h264 = dir + "/in.h264";
  media->aac = dir + "/in.aac";
  media->flv = dir + "/in.flv";
  std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  int s1 = 0, s2 = 0, s3 = 0;
  Run(ff + "-f lavfi -i testsrc=size=320x240:rate=25 -t " + t +
          " -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p -f h264 '" + media->h264 + "'",
      &s1);
  Run(ff + "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t " + t + " -c:a aac -b:a 64k -f adts '" +
          media->aac + "'",
      &s2);
  Run(ff + "-i '" + media->h264 + "' -i '" + media->aac + "' -c copy -f flv '" + media->flv + "'", &s3);
  return s1 == 0 && s2 == 0 && s3 == 0;
}

// Splits an Annex-B stream into access units (parameter sets and SEI go with the next picture).
inline std::vector<std::string> SplitAccessUnits(const std::string& es) {
  std::vector<std::string> units;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::string current;
  bool has_picture = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k];
    size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    std::string nal = es.substr(begin, end - begin);
    size_t header = nal[2] == 1 ? 3 : 4;
    int type = nal[header] & 0x1F;
    bool picture = type == 1 || type == 5;
    bool first_slice = picture && (static_cast<unsigned char>(nal[header + 1]) & 0x80);
    if (has_picture && (!picture || first_slice)) {
      units.push_back(current);
      current.clear();
      has_picture = false;
    }
    current += nal;
    has_picture = has_picture || picture;
  }
  if (!current.empty()) units.push_back(current);
  return units;
}

inline bool IsKeyUnit(const std::string& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

inline std::vector<std::string> SplitAdts(const std::string& aac) {
  std::vector<std::string> frames;
  size_t pos = 0;
  while (pos + 7 <= aac.size()) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(aac.data() + pos);
    size_t len = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (h[0] != 0xFF || len < 7 || pos + len > aac.size()) break;
    frames.push_back(aac.substr(pos, len));
    pos += len;
  }
  return frames;
}

// ffprobe's CSV answer for one stream kind ("v" or "a") of a file. MPEG-TS repeats stream
// entries inside its program section, so a stream query keeps only its first line.
inline std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
  std::string out = Run("ffprobe -v error -select_streams " + stream + " -count_packets -show_entries " + entries +
                        " -of csv=p=0 '" + path + "' 2>/dev/null");
  // Side-data sections print as empty lines and trailing commas; keep the values only.
  std::string clean;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) clean += line + "\n";
  }
  if (entries.rfind("stream=", 0) == 0) clean = clean.substr(0, clean.find('\n') + 1);
  return clean;
}

// A suite whose cases share one set of ffmpeg-made media (making it is the slow part).
class MediaSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    media_ = new Media();
    ok_ = MakeMedia(dir_->path(), 2, media_);
    if (ok_) {
      video_ = SplitAccessUnits(ReadFile(media_->h264));
      audio_ = SplitAdts(ReadFile(media_->aac));
    }
  }
  static void TearDownTestSuite() {
    delete media_;
    delete dir_;
    media_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << "ffmpeg could not make the test media";
    ASSERT_EQ(50u, video_.size());
  }

  static inline TempDir* dir_ = nullptr;
  static inline Media* media_ = nullptr;
  static inline bool ok_ = false;
  static inline std::vector<std::string> video_;
  static inline std::vector<std::string> audio_;
};

}  // namespace rtmp_test

#endif  // TESTS_VENDORS_SRS_RTMP_TEST_UTIL_H_
