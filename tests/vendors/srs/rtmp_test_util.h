#ifndef TESTS_VENDORS_SRS_RTMP_TEST_UTIL_H_
#define TESTS_VENDORS_SRS_RTMP_TEST_UTIL_H_

// Helpers of the RTMP and MPEG-TS tests: temp folders, free loopback ports, the RTMP servers of
// tests/fixtures/rtmp, media made by ffmpeg, and Annex-B / ADTS splitting.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rtmp_test {

inline std::string Run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pelorin-rtmp-XXXXXX";
    char* d = mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
  }
  ~TempDir() { Run("rm -rf '" + path_ + "'"); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

inline std::string ServerScript() { return std::string(PELORIN_SOURCE_DIR) + "/tests/fixtures/rtmp/rtmp_server.sh"; }

// One server of the fixture script; stopped by pid when destroyed.
class Server {
 public:
  Server() = default;
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // kind: nginx, ffmpeg-sink, ffmpeg-source, silent. A busy port is retried with another one.
  bool Start(const std::string& kind, const std::string& dir, const std::string& arg = std::string(),
             int port = 0) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = port > 0 ? port : FreePort();
      int status = 0;
      std::string out = Run("bash '" + ServerScript() + "' " + kind + " '" + dir + "' " + std::to_string(port_) +
                                (arg.empty() ? "" : " '" + arg + "'"),
                            &status);
      pid_ = atoi(out.c_str());
      if (status == 0 && pid_ > 0) return true;
      if (port > 0) break;
    }
    pid_ = 0;
    return false;
  }
  void Stop() {
    if (pid_ > 0) Run("bash '" + ServerScript() + "' stop " + std::to_string(pid_));
    pid_ = 0;
  }
  // Waits for a one-shot server to finish by itself (up to `seconds`).
  bool WaitExit(int seconds) {
    for (int i = 0; i < seconds * 50 && pid_ > 0; ++i) {
      if (kill(pid_, 0) != 0) {
        pid_ = 0;
        return true;
      }
      usleep(20000);
    }
    return pid_ == 0;
  }
  int port() const { return port_; }
  int pid() const { return pid_; }
  std::string url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
  }

 private:
  int pid_ = 0;
  int port_ = 0;
};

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
