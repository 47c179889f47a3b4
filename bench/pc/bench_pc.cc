// Echotest through a local gateway: our connection layer against a plain GStreamer pipeline doing
// the same (640x480 30 frames/s VP8 at the same settings and bit rate, Opus), in one run. Prints
// the time from CreateOffer to the first echoed frame and the CPU time per second of media for
// both, the plain one in a child process over the same seconds as ours (bench/pc/plain_process.h),
// and the CPU ratio (goal: at most 1.1); then the video bit rate we send in a room capped at
// 1 Mbit/s (goal: at least 700 kbit/s after 5 s). Run as root:
// bench_pc [--seconds=N] [--rounds=N]
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/pc/plain_echo.h"
#include "bench/pc/plain_process.h"
#include "tests/webrtc/api/netns.h"
#include "tests/webrtc/api/pc_test_util.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/pc/echo_session.h"
#include "webrtc/api/videosendrate.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::Median;
using bench::Ms;

struct Result {
  double first_frame_ms = -1;
  double cpu_percent = -1;
};

// CPU share over `seconds` once media run, skipping one second of start-up; `started` is called
// as the measurement starts.
double MeasureCpu(int seconds, const std::function<void()>& started) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  started();
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 100.0 * (CpuSeconds() - cpu0) / (Ms(t0, Clock::now()) / 1000.0);
}

// Closes the peer's connection on its signalling thread, then drops the peer and the factory
// before their threads stop.
void CloseAndStop(rtc::Thread* signaling, rtc::Thread* worker, std::unique_ptr<pctest::Peer>* peer,
                  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>* factory) {
  signaling->Invoke<bool>([&] {
    (*peer)->pc->Close();
    (*peer)->pc = nullptr;
    return true;
  });
  peer->reset();
  *factory = nullptr;
  signaling->Stop();
  worker->Stop();
}

// Our peer's offer to the gateway through `session` with `body`, and the gateway's answer
// applied; false when no answer came.
bool NegotiateThroughSession(pctest::Peer* peer, pctest::EchoSession* session,
                             const Json::Value& body) {
  peer->pc->CreateOffer(new rtc::RefCountedObject<pctest::DescObserver>(
                            [peer, session, body](webrtc::SessionDescriptionInterface* offer) {
                              std::string sdp;
                              offer->ToString(&sdp);
                              peer->pc->SetLocalDescription(
                                  new rtc::RefCountedObject<pctest::SetObserver>(
                                      [](bool, const std::string&) {}),
                                  offer);
                              session->Message(body, "offer", sdp);
                            }),
                        nullptr);
  if (!pctest::WaitFor([session] { return !session->Jsep().isNull(); }, 10000)) return false;
  peer->pc->SetRemoteDescription(
      new rtc::RefCountedObject<pctest::SetObserver>([](bool, const std::string&) {}),
      webrtc::CreateSessionDescription("answer", session->Jsep()["sdp"].asString()));
  return true;
}

// With `seconds`, the CPU is measured for that long once the picture came.
Result RunOurs(int port, int seconds, const std::function<void()>& started = [] {}) {
  Result result;
  rtc::Thread signaling, worker;
  signaling.Start();
  worker.Start();
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      webrtc::CreatePeerConnectionFactory(&worker, &signaling, nullptr, nullptr, nullptr);
  pctest::EchoSession session(port);
  if (!factory || !session.Start()) return result;
  std::unique_ptr<pctest::Peer> peer(
      new pctest::Peer(factory.get(), &worker, "bench", 90, 700, 640, 480));
  peer->on_candidate = [&session](const std::string& mid, int mline, const std::string& line) {
    session.Trickle(mid, mline, line);
  };
  peer->pc->AddStream(peer->stream.get());
  Json::Value body;
  body["audio"] = true;
  body["video"] = true;
  // The DTLS certificate was made with the connection; the clock starts at the offer.
  auto start = Clock::now();
  if (NegotiateThroughSession(peer.get(), &session, body)) {
    if (pctest::WaitFor([&] { return peer->renderer.frames() > 0; }, 15000)) {
      result.first_frame_ms = Ms(start, Clock::now());
      if (seconds > 0) result.cpu_percent = MeasureCpu(seconds, started);
    }
  }
  CloseAndStop(&signaling, &worker, &peer, &factory);
  return result;
}

// ---- sent bit rate in a room ----

// The video send report's bytes and encoder target.
class VideoSendStats : public webrtc::StatsObserver {
 public:
  void OnComplete(const webrtc::StatsReports& reports) override {
    for (const webrtc::StatsReport* r : reports) {
      const webrtc::StatsReport::Value* kind =
          r->FindValue(webrtc::StatsReport::kStatsValueNameMediaType);
      const webrtc::StatsReport::Value* sent =
          r->FindValue(webrtc::StatsReport::kStatsValueNameBytesSent);
      if (!kind || kind->string_val() != "video" || !sent) continue;
      const webrtc::StatsReport::Value* target =
          r->FindValue(webrtc::StatsReport::kStatsValueNameTargetEncBitrate);
      bytes = sent->int64_val();
      target_bps = target ? target->int_val() : -1;
    }
    ++completions;
  }
  std::atomic<int64_t> bytes{0};
  std::atomic<int> target_bps{-1};
  std::atomic<int> completions{0};
};

struct RoomRate {
  double kbps = -1;  // video sent over the sixth second after the answer
  int target_kbps = -1;
};

// Publishes a 640x480 camera with sensor-like noise (so the encoder cannot stay below its
// target) in a room capped at 1 Mbit/s; the video bit rate sent five seconds after the answer.
RoomRate RunRoomBitrate(int port) {
  RoomRate result;
  rtc::Thread signaling, worker;
  signaling.Start();
  worker.Start();
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      webrtc::CreatePeerConnectionFactory(&worker, &signaling, nullptr, nullptr, nullptr);
  pctest::EchoSession session(port, "janus.plugin.videoroom");
  if (!factory || !session.Start()) return result;
  Json::Value create;
  create["request"] = "create";
  create["room"] = 4243;
  create["publishers"] = 2;
  create["bitrate"] = 1000000;
  Json::Value join;
  join["request"] = "join";
  join["ptype"] = "publisher";
  join["room"] = 4243;
  if (session.Ask(create)["videoroom"].asString() != "created" ||
      !session.Message(join, "", "") ||
      !pctest::WaitFor([&] { return !session.PluginEvent("videoroom", "joined").isNull(); },
                       5000))
    return result;
  std::unique_ptr<pctest::Peer> peer(
      new pctest::Peer(factory.get(), &worker, "rate", 90, 700, 640, 480, 24));
  peer->on_candidate = [&session](const std::string& mid, int mline, const std::string& line) {
    session.Trickle(mid, mline, line);
  };
  peer->pc->AddStream(peer->stream.get());
  Json::Value configure;
  configure["request"] = "configure";
  configure["audio"] = true;
  configure["video"] = true;
  if (NegotiateThroughSession(peer.get(), &session, configure)) {
    rtc::scoped_refptr<rtc::RefCountedObject<VideoSendStats>> stats(
        new rtc::RefCountedObject<VideoSendStats>());
    auto sample = [&](int64_t* bytes, Clock::time_point* at) {
      const int before = stats->completions;
      peer->pc->GetStats(stats.get(), nullptr,
                         webrtc::PeerConnectionInterface::kStatsOutputLevelStandard);
      pctest::WaitFor([&] { return stats->completions > before; }, 2000);
      *bytes = stats->bytes;
      *at = Clock::now();
    };
    std::this_thread::sleep_for(std::chrono::seconds(5));
    int64_t b0 = 0, b1 = 0;
    Clock::time_point t0, t1;
    sample(&b0, &t0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sample(&b1, &t1);
    if (b1 > b0) result.kbps = (b1 - b0) * 8.0 / Ms(t0, t1);
    result.target_kbps = stats->target_bps / 1000;
  }
  CloseAndStop(&signaling, &worker, &peer, &factory);
  return result;
}

// ---- the plain pipeline ----

const char kPlainVideo[] =
    "videotestsrc is-live=true pattern=solid-color foreground-color=0xff5a5a5a ! "
    "video/x-raw,format=I420,width=640,height=480,framerate=30/1";

// The plain pipeline's time to its first echoed frame.
Result RunPlain(int port) {
  Result result;
  bench::PlainEcho plain(port, kPlainVideo, webrtc::VideoSendRate::PictureBps(640, 480));
  // Timed from the offer, as ours is.
  if (plain.Run(15000)) result.first_frame_ms = plain.phases.frame - plain.phases.offer;
  return result;
}

// CPU share of ours in this process and of the plain pipeline in a child, over the same seconds.
void MeasureCpuSideBySide(int port, int seconds, double* ours, double* plain) {
  bench::PlainEchoProcess other(port, kPlainVideo, webrtc::VideoSendRate::PictureBps(640, 480),
                                seconds);
  *ours = *plain = -1;
  if (!other.WaitReady(20000)) return;
  *ours = RunOurs(port, seconds, [&other] { other.Go(); }).cpu_percent;
  const double per_second = other.CpuPerSecond();
  if (per_second >= 0) *plain = 100 * per_second;
}

}  // namespace

int main(int argc, char** argv) {
  const int child = bench::PlainEchoChild(argc, argv);
  if (child >= 0) return child;
  int seconds = 5, rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atoi(argv[i] + 10);
    if (strncmp(argv[i], "--rounds=", 9) == 0) rounds = atoi(argv[i] + 9);
  }
  if (seconds <= 0) seconds = 5;
  if (rounds <= 0) rounds = 3;
  if (!pctest::NetnsError().empty()) {
    fprintf(stderr, "bench_pc: %s\n", pctest::NetnsError().c_str());
    return 1;
  }
  janus_test::RealJanusOptions options;
  options.plugins = {"echotest", "videoroom"};
  options.plugin_configs["videoroom"] = "general: { }\n";
  janus_test::RealJanus janus(options);
  if (!janus.ok()) {
    fprintf(stderr, "bench_pc: the gateway did not start\n");
    return 1;
  }
  gst_init(nullptr, nullptr);
  // The first echo makes the process's DTLS certificate and warms the caches. The first frame
  // is timed in interleaved runs; the CPU of each side over the same seconds, side by side.
  RunOurs(janus.http_port(), 0);
  std::vector<double> ours_ms, plain_ms, ours_cpu, plain_cpu, ratios;
  for (int round = 0; round < rounds; ++round) {
    ours_ms.push_back(RunOurs(janus.http_port(), 0).first_frame_ms);
    plain_ms.push_back(RunPlain(janus.http_port()).first_frame_ms);
  }
  for (int round = 0; round < rounds; ++round) {
    double o = -1, p = -1;
    MeasureCpuSideBySide(janus.http_port(), seconds, &o, &p);
    ours_cpu.push_back(o);
    plain_cpu.push_back(p);
    if (o > 0 && p > 0) ratios.push_back(o / p);
  }
  RoomRate room = RunRoomBitrate(janus.http_port());
  printf("pc echotest, 640x480 30 fps VP8 + Opus, %d s, median of %d runs (CPU side by side):\n",
         seconds, rounds);
  printf("  ours : first echoed frame %.0f ms after CreateOffer, CPU %.1f %% of a core\n",
         Median(ours_ms), Median(ours_cpu));
  printf("  plain: first echoed frame %.0f ms after create-offer, CPU %.1f %% of a core\n",
         Median(plain_ms), Median(plain_cpu));
  if (!ratios.empty())
    printf("  CPU ratio ours/plain: %.2f (runs %.2f to %.2f; goal <= 1.10)\n", Median(ratios),
           *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
  printf("room capped at 1 Mbit/s, 640x480 30 fps camera with noise:\n");
  printf("  video sent 5 s after the answer: %.0f kbit/s (encoder target %d kbit/s; goal >= 700)\n",
         room.kbps, room.target_kbps);
  return Median(ours_ms) >= 0 && Median(plain_ms) >= 0 ? 0 : 1;
}
