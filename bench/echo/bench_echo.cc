// The echo handle through a local gateway against the plain webrtcbin echo (bench/pc/plain_echo.h:
// the same camera source, picture size, rate, codecs, encoder settings and bit rate, no audio
// processing on either side, no layer of ours), interleaved in one run:
// - time to the first echoed frame, ours from attach and plain from its pipeline's creation
//   (certificate, camera and pipeline included), with the phases of each (median of the rounds);
// - CPU time per 10 s of 640x480 and 1280x720 30 frames/s echo, ours in this process and the
//   plain echo in a child process (bench/pc/plain_process.h), over the same seconds (median of
//   --cpu-rounds such runs).
// Prints the figures and the ratios ours/plain (goals: at most 1.2 for the first frame, 1.1 for
// CPU). Run as root: bench_echo [--seconds=N] [--rounds=N] [--cpu-rounds=N] [--size=WxH]
// (--size: the CPU runs of that picture size only).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/pc/plain_echo.h"
#include "bench/pc/plain_process.h"
#include "tests/fixtures/media/media_probe.h"
#include "tests/webrtc/api/netns.h"
#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/api/videosendrate.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_echotest_handler.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;
using bench::Phases;

// The echo handle with the moments of its steps.
class TimedEcho : public zelvo_rtc::JanusPluginEchoTestHandler {
 public:
  TimedEcho(zelvo_rtc::JanusClient2* client, Clock::time_point start)
      : JanusPluginEchoTestHandler(client), start_(start) {}
  zelvo_rtc::JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc) override {
    if (phases.offer < 0) phases.offer = Since();
    return JanusPluginEchoTestHandler::OnGotMyJsep(desc);
  }
  void OnRemoteJsep(const Json::Value& jsep) override {
    JanusPluginEchoTestHandler::OnRemoteJsep(jsep);
    if (phases.answer < 0) phases.answer = Since();
  }
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override {
    JanusPluginEchoTestHandler::OnIceConnectionChange(state);
    if (phases.ice < 0 && (state == webrtc::PeerConnectionInterface::kIceConnectionConnected ||
                           state == webrtc::PeerConnectionInterface::kIceConnectionCompleted))
      phases.ice = Since();
  }
  double Since() const { return Ms(start_, Clock::now()); }

  Phases phases;

 private:
  const Clock::time_point start_;
};

struct Run {
  Phases phases;
  double cpu_per_10s = -1;
};

// The test camera's source (the first test camera of webrtc/modules/video_capture).
std::string CameraSource(int width, int height) {
  return "videotestsrc is-live=true pattern=ball background-color=0xff000000 "
         "foreground-color=0xffffffff ! video/x-raw,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) +
         ",framerate=30/1 ! timeoverlay time-mode=buffer-time valignment=bottom "
         "halignment=right font-desc=\"Sans 16\"";
}

// `started` is called as the measurement starts.
double MeasureCpu(int seconds, const std::function<void()>& started) {
  janus_test::Pump(1000);  // past the start-up
  started();
  const double cpu0 = bench::CpuSeconds();
  const Clock::time_point t0 = Clock::now();
  // One long turn of the loop: this thread, the signalling thread, then wakes for its own work
  // only, as an application's does, not every 10 ms as the tests' pumping makes it.
  rtc::Thread::Current()->ProcessMessages(seconds * 1000);
  return (bench::CpuSeconds() - cpu0) * 10.0 / (Ms(t0, Clock::now()) / 1000.0);
}

// With `seconds`, the CPU is measured for that long once the picture came; `started` is called as
// that measurement starts.
Run RunOurs(zelvo_rtc::JanusClient2* client, int width, int height, int seconds,
            const std::function<void()>& started = [] {}) {
  Run run;
  zelvo_rtc::JanusPluginHandler::DefaultVideoParam(30, width, height);
  media_probe::FrameLog frames;
  zelvo_rtc::GlobalRender::SetRenderFunc(&media_probe::FrameLog::Hook, &frames);
  const Clock::time_point start = Clock::now();
  rtc::scoped_refptr<TimedEcho> echo = new rtc::RefCountedObject<TimedEcho>(client, start);
  client->AttachPlugin(echo.get());
  const bool echoed = janus_test::PumpUntil([&] {
    if (run.phases.made < 0 && echo->connection_active()) run.phases.made = echo->Since();
    return echo->GetRemoteStream() && frames.Count(echo->RenderId(false)) > 0;
  }, 15000);
  if (echoed) {
    const double frame = echo->Since();
    const double made = run.phases.made;
    run.phases = echo->phases;
    run.phases.made = made;
    run.phases.frame = frame;
    // The frame log was only to see the first picture; it has no counterpart in the plain echo.
    zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
    if (seconds > 0) run.cpu_per_10s = MeasureCpu(seconds, started);
  }
  echo->Close();
  janus_test::Pump(300);
  zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
  return run;
}

Run RunPlain(int port, int width, int height) {
  Run run;
  bench::PlainEcho plain(port, CameraSource(width, height),
                         webrtc::VideoSendRate::PictureBps(width, height));
  if (plain.Run(15000)) run.phases = plain.phases;
  return run;
}

// CPU per 10 s of ours and of the plain echo, measured over the same `seconds`.
void MeasureCpuSideBySide(zelvo_rtc::JanusClient2* client, int port, int width, int height,
                          int seconds, double* ours, double* plain) {
  bench::PlainEchoProcess other(port, CameraSource(width, height),
                                webrtc::VideoSendRate::PictureBps(width, height), seconds);
  *ours = *plain = -1;
  if (!other.WaitReady(20000)) return;
  *ours = RunOurs(client, width, height, seconds, [&other] { other.Go(); }).cpu_per_10s;
  const double per_second = other.CpuPerSecond();
  if (per_second >= 0) *plain = 10 * per_second;
}

Phases MedianPhases(const std::vector<Run>& runs) {
  auto pick = [&runs](double Phases::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.phases.*field);
    return Median(v);
  };
  Phases p;
  p.made = pick(&Phases::made);
  p.offer = pick(&Phases::offer);
  p.answer = pick(&Phases::answer);
  p.ice = pick(&Phases::ice);
  p.frame = pick(&Phases::frame);
  return p;
}

void PrintPhases(const char* who, const Phases& p) {
  printf("  %s: connection %.0f, offer sent %.0f, answer %.0f, ICE connected %.0f, "
         "first frame %.0f ms\n", who, p.made, p.offer, p.answer, p.ice, p.frame);
}

}  // namespace

int main(int argc, char** argv) {
  const int child = bench::PlainEchoChild(argc, argv);
  if (child >= 0) return child;
  int seconds = 10, rounds = 3, cpu_rounds = 3;
  std::vector<std::pair<int, int>> sizes = {{640, 480}, {1280, 720}};
  for (int i = 1; i < argc; ++i) {
    int w = 0, h = 0;
    if (sscanf(argv[i], "--size=%dx%d", &w, &h) == 2 && w > 0 && h > 0) sizes = {{w, h}};
    if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atoi(argv[i] + 10);
    if (strncmp(argv[i], "--rounds=", 9) == 0) rounds = atoi(argv[i] + 9);
    if (strncmp(argv[i], "--cpu-rounds=", 13) == 0) cpu_rounds = atoi(argv[i] + 13);
  }
  if (seconds <= 0) seconds = 10;
  if (rounds <= 0) rounds = 3;
  if (cpu_rounds <= 0) cpu_rounds = 3;
  if (!pctest::NetnsError().empty()) {
    fprintf(stderr, "bench_echo: %s\n", pctest::NetnsError().c_str());
    return 1;
  }
  gst_init(nullptr, nullptr);
  janus_test::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  media_probe::UseTestMedia(dir.path(), 1000, 1);
  // The speaker plays out without keeping what it played, as the plain echo's sink does.
  unsetenv("PELORIN_AUDIO_FILE_OUT");
  janus_test::UseCurrentThreadAsSignalThread();
  // The plain pipeline runs no audio processing.
  zelvo_rtc::JanusPluginHandler::DefaultAudioParam(0, 0);
  janus_test::RealJanus janus;
  if (!janus.ok()) {
    fprintf(stderr, "bench_echo: the gateway did not start\n");
    return 1;
  }
  zelvo_rtc::JanusClient2 client;
  janus_test::ClientEvents events(&client);
  client.Connect(janus.http_url());
  if (!janus_test::PumpUntil([&] { return !events.connected.empty(); }, 10000)) {
    fprintf(stderr, "bench_echo: no session\n");
    return 1;
  }

  std::vector<Run> ours, plain;
  for (int r = 0; r < rounds; ++r) {
    plain.push_back(RunPlain(janus.http_port(), 640, 480));
    ours.push_back(RunOurs(&client, 640, 480, 0));
  }
  const Phases o = MedianPhases(ours), p = MedianPhases(plain);
  printf("echo, 640x480 30 fps VP8 + Opus, first echoed frame (median of %d interleaved rounds):\n",
         rounds);
  PrintPhases("ours  (from attach)  ", o);
  PrintPhases("plain (from pipeline)", p);
  if (o.frame > 0 && p.frame > 0)
    printf("  first-frame ratio ours/plain: %.2f (goal <= 1.20)\n", o.frame / p.frame);

  for (const auto& size : sizes) {
    std::vector<double> ours_cpu, plain_cpu, ratios;
    for (int r = 0; r < cpu_rounds; ++r) {
      double o_cpu = -1, p_cpu = -1;
      MeasureCpuSideBySide(&client, janus.http_port(), size.first, size.second, seconds, &o_cpu,
                           &p_cpu);
      ours_cpu.push_back(o_cpu);
      plain_cpu.push_back(p_cpu);
      if (o_cpu > 0 && p_cpu > 0) ratios.push_back(o_cpu / p_cpu);
    }
    printf("echo, %dx%d 30 fps at %d kbit/s, CPU per 10 s (median of %d side-by-side runs): "
           "ours %.2f s, plain %.2f s", size.first, size.second,
           webrtc::VideoSendRate::PictureBps(size.first, size.second) / 1000, cpu_rounds,
           Median(ours_cpu), Median(plain_cpu));
    if (!ratios.empty())
      printf(", ratio %.2f (runs %.2f to %.2f; goal <= 1.10)", Median(ratios),
             *std::min_element(ratios.begin(), ratios.end()),
             *std::max_element(ratios.begin(), ratios.end()));
    printf("\n");
  }
  client.Clear();
  return o.frame >= 0 && p.frame >= 0 ? 0 : 1;
}
