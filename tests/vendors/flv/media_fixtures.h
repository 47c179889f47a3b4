#ifndef TESTS_VENDORS_FLV_MEDIA_FIXTURES_H_
#define TESTS_VENDORS_FLV_MEDIA_FIXTURES_H_

// Small media files made at test time by ffmpeg, in a temp folder of the test's own.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fixtures {

// Runs a shell command line built only from constants and temp paths; true on exit status 0.
inline bool Run(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Removed at exit; kept in a plain array so it outlives static destructors.
inline char* TempDirBuffer() {
  static char dir[64] = "";
  return dir;
}

inline std::string TempDir() {
  char* dir = TempDirBuffer();
  if (!dir[0]) {
    snprintf(dir, 64, "/tmp/pelorin-flv-XXXXXX");
    if (!mkdtemp(dir)) abort();
    atexit([] { Run(std::string("rm -rf ") + TempDirBuffer()); });
  }
  return dir;
}

inline std::string RunOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

// H.264 Annex-B elementary stream of `frames` test pictures.
inline std::string MakeH264(const std::string& name, int w, int h, int frames,
                            const std::string& x264_extra = "", int fps = 25) {
  std::string path = TempDir() + "/" + name + ".h264";
  if (access(path.c_str(), F_OK) != 0) {
    Run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
        std::to_string(h) + ":rate=" + std::to_string(fps) + " -frames:v " +
        std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 -preset ultrafast " + x264_extra +
        " -bsf:v h264_mp4toannexb -f h264 " + path);
  }
  return path;
}

// ADTS AAC of a sine tone.
inline std::string MakeAdts(const std::string& name, int rate, int channels, double seconds) {
  std::string path = TempDir() + "/" + name + ".aac";
  if (access(path.c_str(), F_OK) != 0) {
    Run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
        ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels) +
        " -c:a aac -b:a 64k -f adts " + path);
  }
  return path;
}

// Splits an Annex-B stream into access units at each slice after which a new picture begins
// (good enough for the single-slice streams made above: one AU per VCL NAL).
inline std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& es) {
  std::vector<std::vector<uint8_t>> aus;
  std::vector<uint8_t> cur;
  bool has_vcl = false;
  size_t i = 0;
  auto start_at = [&](size_t p) {
    return p + 3 <= es.size() && es[p] == 0 && es[p + 1] == 0 &&
           (es[p + 2] == 1 || (p + 4 <= es.size() && es[p + 2] == 0 && es[p + 3] == 1));
  };
  while (i < es.size()) {
    size_t sc = i;
    size_t hdr = es[i + 2] == 1 ? i + 3 : i + 4;
    size_t next = hdr;
    while (next < es.size() && !start_at(next)) ++next;
    int type = hdr < es.size() ? es[hdr] & 0x1F : 0;
    bool vcl = type >= 1 && type <= 5;
    if ((vcl && has_vcl) || (!vcl && has_vcl && (type == 7 || type == 9))) {
      aus.push_back(cur);
      cur.clear();
      has_vcl = false;
    }
    cur.insert(cur.end(), es.begin() + sc, es.begin() + next);
    has_vcl |= vcl;
    i = next;
  }
  if (!cur.empty()) aus.push_back(cur);
  return aus;
}

// Splits ADTS into whole frames (header included) by their length fields.
inline std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& es) {
  std::vector<std::vector<uint8_t>> frames;
  size_t i = 0;
  while (i + 7 <= es.size()) {
    size_t len = (es[i + 3] & 3) << 11 | es[i + 4] << 3 | es[i + 5] >> 5;
    if (len < 7 || i + len > es.size()) break;
    frames.emplace_back(es.begin() + i, es.begin() + i + len);
    i += len;
  }
  return frames;
}

}  // namespace fixtures

#endif  // TESTS_VENDORS_FLV_MEDIA_FIXTURES_H_
