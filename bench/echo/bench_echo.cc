// The echo handle through a local gateway, against the plain webrtcbin echo of bench_pc (same
// picture size, rate and codecs, no layer of ours), which runs as a child for its figures.
// Prints the time from attach to the first echoed frame, the CPU time of this process per 10 s
// of echo, the same for the plain pipeline, and the CPU ratio. Run as root: bench_echo [--seconds=N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "tests/fixtures/media/media_probe.h"
#include "tests/webrtc/api/netns.h"
#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/base/timeutils.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_echotest_handler.h"

namespace {

double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
  double first_frame_ms = -1;
  double cpu_per_10s = -1;  // CPU seconds per 10 s of echo
};

Result RunOurs(const janus_test::RealJanus& janus, int seconds) {
  Result result;
  media_probe::FrameLog frames;
  zelvo_rtc::GlobalRender::SetRenderFunc(&media_probe::FrameLog::Hook, &frames);
  zelvo_rtc::JanusClient2 client;
  janus_test::ClientEvents events(&client);
  client.Connect(janus.http_url());
  if (janus_test::PumpUntil([&] { return !events.connected.empty(); }, 10000)) {
    rtc::scoped_refptr<zelvo_rtc::JanusPluginEchoTestHandler> echo =
        new rtc::RefCountedObject<zelvo_rtc::JanusPluginEchoTestHandler>(&client);
    const int64_t start = rtc::TimeMillis();
    client.AttachPlugin(echo.get());
    if (janus_test::PumpUntil(
            [&] { return echo->GetRemoteStream() && frames.Count(echo->RenderId(false)) > 0; },
            15000)) {
      result.first_frame_ms = static_cast<double>(rtc::TimeMillis() - start);
      janus_test::Pump(1000);  // past the start-up
      const double cpu0 = CpuSeconds();
      const int64_t t0 = rtc::TimeMillis();
      janus_test::Pump(seconds * 1000);
      const double wall = (rtc::TimeMillis() - t0) / 1000.0;
      result.cpu_per_10s = (CpuSeconds() - cpu0) * 10.0 / wall;
    }
    echo->Close();
  }
  client.Clear();
  zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
  return result;
}

// The plain pipeline's line of bench_pc: "plain: first echoed frame N ms ..., CPU P % of a core".
Result RunPlain(int seconds) {
  Result result;
  const std::string cmd = std::string(PELORIN_BINARY_DIR) + "/bench/pc/bench_pc --seconds=" +
                          std::to_string(seconds) + " 2>/dev/null";
  FILE* child = popen(cmd.c_str(), "r");
  if (!child)
    return result;
  char line[512];
  while (fgets(line, sizeof(line), child)) {
    double ms = -1, percent = -1;
    if (sscanf(line, " plain: first echoed frame %lf ms after create-offer, CPU %lf", &ms,
               &percent) == 2) {
      result.first_frame_ms = ms;
      result.cpu_per_10s = percent / 10.0;  // % of a core over 1 s -> CPU s per 10 s
    }
  }
  pclose(child);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--seconds=", 10) == 0)
      seconds = atoi(argv[i] + 10);
  if (seconds <= 0)
    seconds = 10;
  if (!pctest::NetnsError().empty()) {
    fprintf(stderr, "bench_echo: %s\n", pctest::NetnsError().c_str());
    return 1;
  }
  janus_test::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  media_probe::UseTestMedia(dir.path(), 1000, 1);
  janus_test::UseCurrentThreadAsSignalThread();
  zelvo_rtc::JanusPluginHandler::DefaultVideoParam(30, 640, 480);
  Result ours;
  {
    janus_test::RealJanus janus;
    if (!janus.ok()) {
      fprintf(stderr, "bench_echo: the gateway did not start\n");
      return 1;
    }
    ours = RunOurs(janus, seconds);
  }
  // A namespace and gateway of its own: the child starts fresh.
  Result plain = RunPlain(seconds);
  printf("echo handle, 640x480 30 fps VP8 + Opus both ways, %d s:\n", seconds);
  printf("  ours : first echoed frame %.0f ms after attach, CPU %.2f s per 10 s\n",
         ours.first_frame_ms, ours.cpu_per_10s);
  printf("  plain: first echoed frame %.0f ms after create-offer, CPU %.2f s per 10 s\n",
         plain.first_frame_ms, plain.cpu_per_10s);
  if (ours.cpu_per_10s > 0 && plain.cpu_per_10s > 0)
    printf("  CPU ratio ours/plain: %.2f\n", ours.cpu_per_10s / plain.cpu_per_10s);
  return ours.first_frame_ms >= 0 && plain.first_frame_ms >= 0 ? 0 : 1;
}
