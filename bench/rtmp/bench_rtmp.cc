// bench_rtmp [seconds]: makes a 720p H.264/AAC FLV of that length (60 by default), then prints
//   publish ratio = our wall time / ffmpeg's, both sending the file as fast as nginx takes it
//   flv2ts ratio  = srs_flv2ts wall time / ffmpeg -c copy -bsf:v h264_mp4toannexb -f mpegts
// nginx with the RTMP module runs on a free loopback port from the tests' fixture script.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/fixtures/rtmp/rtmp_fixture.h"
#include "vendors/srs/libs/srs_librtmp.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Sends every tag of the FLV over one RTMP publish; returns the library's error or 0.
int PublishFlv(const std::string& flv_path, const std::string& url) {
  srs_flv_t flv = srs_flv_open_read(flv_path.c_str());
  if (!flv) return ERROR_SYSTEM_FILE_OPENE;
  char header[9];
  int ret = srs_flv_read_header(flv, header);
  srs_rtmp_t rtmp = srs_rtmp_create(url.c_str());
  if (ret == 0) ret = srs_rtmp_handshake(rtmp);
  if (ret == 0) ret = srs_rtmp_connect_app(rtmp);
  if (ret == 0) ret = srs_rtmp_publish_stream(rtmp);
  while (ret == 0) {
    char type;
    int32_t size;
    uint32_t time;
    ret = srs_flv_read_tag_header(flv, &type, &size, &time);
    if (srs_flv_is_eof(ret)) {
      ret = 0;
      break;
    }
    if (ret != 0) break;
    char* data = new char[size > 0 ? size : 1];
    if ((ret = srs_flv_read_tag_data(flv, data, size)) != 0) {
      delete[] data;
      break;
    }
    if (size == 0 || (type != 8 && type != 9 && type != 18)) {
      delete[] data;
      continue;
    }
    ret = srs_rtmp_write_packet(rtmp, type, time, data, size);
  }
  srs_rtmp_destroy(rtmp);
  srs_flv_close(flv);
  return ret;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 60;
  rtmp_test::TempDir temp;
  const std::string& dir = temp.path();
  std::string flv = dir + "/in.flv";
  std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  int status = 0;
  rtmp_test::Run(ff + "-f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
          std::to_string(seconds) +
                     " -c:v libx264 -preset veryfast -b:v 2500k -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 '" +
                     flv + "'",
                 &status);
  if (status != 0) {
    fprintf(stderr, "ffmpeg could not make %s\n", flv.c_str());
    return 1;
  }

  rtmp_test::Server nginx;
  if (!nginx.Start("nginx", dir + "/nginx")) {
    fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::string base = nginx.url("");

  const int kRounds = 3;
  double ours = 1e9, theirs = 1e9, ts_ours = 1e9, ts_theirs = 1e9;
  int failures = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (PublishFlv(flv, base + "ours" + std::to_string(i)) != 0) ++failures;
    ours = std::min(ours, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    rtmp_test::Run(ff + "-i '" + flv + "' -c copy -f flv '" + base + "ffmpeg" + std::to_string(i) + "'", &status);
    if (status != 0) ++failures;
    theirs = std::min(theirs, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    if (srs_flv2ts(flv.c_str(), (dir + "/ours.ts").c_str()) != 0) ++failures;
    ts_ours = std::min(ts_ours, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    rtmp_test::Run(ff + "-i '" + flv + "' -c copy -bsf:v h264_mp4toannexb -f mpegts '" + dir + "/ffmpeg.ts'", &status);
    if (status != 0) ++failures;
    ts_theirs = std::min(ts_theirs, Seconds(t0));
  }
  nginx.Stop();

  printf("publish %d s 720p FLV to nginx: ours %.3f s, ffmpeg %.3f s, ratio %.2f (goal <= 1.0)\n", seconds, ours,
         theirs, ours / theirs);
  printf("FLV to MPEG-TS: srs_flv2ts %.3f s, ffmpeg %.3f s, ratio %.2f\n", ts_ours, ts_theirs, ts_ours / ts_theirs);
  if (failures > 0) {
    fprintf(stderr, "%d runs failed\n", failures);
    return 1;
  }
  return 0;
}
