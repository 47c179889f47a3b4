// Echotest through a local gateway: our connection layer against a plain GStreamer pipeline doing
// the same (640x480 30 frames/s VP8 at the same settings, Opus), in one run. Prints the time from
// CreateOffer to the first echoed frame and the CPU time of this process per second of media for
// both, and the CPU ratio (goal: at most 1.1). Run as root: bench_pc [--seconds=N]
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/webrtc/api/netns.h"
#include "tests/webrtc/api/pc_test_util.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/pc/echo_session.h"

namespace {

typedef std::chrono::steady_clock Clock;

double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Result {
  double first_frame_ms = -1;
  double cpu_percent = -1;
};

// CPU share over `seconds` once media run, skipping one second of start-up.
double MeasureCpu(int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 100.0 * (CpuSeconds() - cpu0) / (Ms(t0, Clock::now()) / 1000.0);
}

Result RunOurs(int port, int seconds) {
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
  // The DTLS certificate was made with the connection; the clock starts at the offer.
  auto start = Clock::now();
  peer->pc->CreateOffer(new rtc::RefCountedObject<pctest::DescObserver>(
                            [&](webrtc::SessionDescriptionInterface* offer) {
                              std::string sdp;
                              offer->ToString(&sdp);
                              peer->pc->SetLocalDescription(
                                  new rtc::RefCountedObject<pctest::SetObserver>(
                                      [](bool, const std::string&) {}),
                                  offer);
                              Json::Value body;
                              body["audio"] = true;
                              body["video"] = true;
                              session.Message(body, "offer", sdp);
                            }),
                        nullptr);
  if (pctest::WaitFor([&] { return !session.Jsep().isNull(); }, 10000)) {
    peer->pc->SetRemoteDescription(
        new rtc::RefCountedObject<pctest::SetObserver>([](bool, const std::string&) {}),
        webrtc::CreateSessionDescription("answer", session.Jsep()["sdp"].asString()));
    if (pctest::WaitFor([&] { return peer->renderer.frames() > 0; }, 15000)) {
      result.first_frame_ms = Ms(start, Clock::now());
      result.cpu_percent = MeasureCpu(seconds);
    }
  }
  signaling.Invoke<bool>([&] {
    peer->pc->Close();
    peer->pc = nullptr;
    return true;
  });
  peer.reset();
  factory = nullptr;
  signaling.Stop();
  worker.Stop();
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
  peer->pc->CreateOffer(new rtc::RefCountedObject<pctest::DescObserver>(
                            [&](webrtc::SessionDescriptionInterface* offer) {
                              std::string sdp;
                              offer->ToString(&sdp);
                              peer->pc->SetLocalDescription(
                                  new rtc::RefCountedObject<pctest::SetObserver>(
                                      [](bool, const std::string&) {}),
                                  offer);
                              Json::Value body;
                              body["request"] = "configure";
                              body["audio"] = true;
                              body["video"] = true;
                              session.Message(body, "offer", sdp);
                            }),
                        nullptr);
  if (pctest::WaitFor([&] { return !session.Jsep().isNull(); }, 10000)) {
    peer->pc->SetRemoteDescription(
        new rtc::RefCountedObject<pctest::SetObserver>([](bool, const std::string&) {}),
        webrtc::CreateSessionDescription("answer", session.Jsep()["sdp"].asString()));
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
  signaling.Invoke<bool>([&] {
    peer->pc->Close();
    peer->pc = nullptr;
    return true;
  });
  peer.reset();
  factory = nullptr;
  signaling.Stop();
  worker.Stop();
  return result;
}

// ---- the plain pipeline ----

struct Plain {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  pctest::EchoSession* session = nullptr;
  std::atomic<bool> first{false};
  Clock::time_point first_at;
};

void OnCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  static_cast<Plain*>(data)->session->Trickle(std::to_string(mline), mline, candidate);
}

void OnHandoff(GstElement*, GstBuffer*, GstPad*, gpointer data) {
  Plain* p = static_cast<Plain*>(data);
  if (!p->first.exchange(true)) p->first_at = Clock::now();
}

void OnPad(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
  bool video = media && strcmp(media, "video") == 0;
  gst_caps_unref(caps);
  GstElement* bin = gst_parse_bin_from_description(
      video ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
              "fakesink name=out signal-handoffs=true sync=false"
            : "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
              "audio/x-raw,format=S16LE,rate=48000,channels=1 ! fakesink sync=false",
      TRUE, nullptr);
  if (video) {
    GstElement* out = gst_bin_get_by_name(GST_BIN(bin), "out");
    g_signal_connect(out, "handoff", G_CALLBACK(OnHandoff), data);
    gst_object_unref(out);
  }
  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
  gst_bin_add(GST_BIN(pipeline), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

GstStructure* Await(GstPromise* promise) {
  gst_promise_wait(promise);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
  gst_promise_unref(promise);
  return copy;
}

Result RunPlain(int port, int seconds) {
  Result result;
  pctest::EchoSession session(port);
  if (!session.Start()) return result;
  Plain p;
  p.session = &session;
  p.pipeline = gst_parse_launch(
      "webrtcbin name=w bundle-policy=max-bundle latency=50 "
      "videotestsrc is-live=true pattern=solid-color foreground-color=0xff5a5a5a ! "
      "video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! queue ! videoconvert ! "
      "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 error-resilient=partitions ! "
      "rtpvp8pay pt=96 picture-id-mode=15-bit ! "
      "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! w. "
      "audiotestsrc is-live=true wave=sine freq=700 samplesperbuffer=480 ! "
      "audio/x-raw,format=S16LE,rate=48000,channels=1 ! audioconvert ! audioresample ! opusenc ! "
      "rtpopuspay pt=111 ! "
      "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! w.",
      nullptr);
  if (!p.pipeline) return result;
  p.webrtc = gst_bin_get_by_name(GST_BIN(p.pipeline), "w");
  GstWebRTCICE* agent = nullptr;
  g_object_get(p.webrtc, "ice-agent", &agent, nullptr);
  g_object_set(agent, "ice-tcp", FALSE, nullptr);
  gboolean ok = FALSE;
  g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.2", &ok);
  gst_object_unref(agent);
  g_signal_connect(p.webrtc, "on-ice-candidate", G_CALLBACK(OnCandidate), &p);
  g_signal_connect(p.webrtc, "pad-added", G_CALLBACK(OnPad), &p);
  gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
  // The gateway needs a=ssrc, which webrtcbin writes once its sink pads have caps.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(p.webrtc, "create-offer", nullptr, promise);
  GstStructure* reply = Await(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  if (reply) gst_structure_free(reply);
  if (offer) {
    g_signal_emit_by_name(p.webrtc, "set-local-description", offer, nullptr);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    Json::Value body;
    body["audio"] = true;
    body["video"] = true;
    session.Message(body, "offer", text);
    g_free(text);
    gst_webrtc_session_description_free(offer);
    if (pctest::WaitFor([&] { return !session.Jsep().isNull(); }, 10000)) {
      GstSDPMessage* sdp = nullptr;
      gst_sdp_message_new_from_text(session.Jsep()["sdp"].asString().c_str(), &sdp);
      GstWebRTCSessionDescription* answer =
          gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
      g_signal_emit_by_name(p.webrtc, "set-remote-description", answer, nullptr);
      gst_webrtc_session_description_free(answer);
      if (pctest::WaitFor([&] { return p.first.load(); }, 15000)) {
        result.first_frame_ms = Ms(start, p.first_at);
        result.cpu_percent = MeasureCpu(seconds);
      }
    }
  }
  gst_element_set_state(p.pipeline, GST_STATE_NULL);
  gst_object_unref(p.webrtc);
  gst_object_unref(p.pipeline);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atoi(argv[i] + 10);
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
  Result ours = RunOurs(janus.http_port(), seconds);
  Result plain = RunPlain(janus.http_port(), seconds);
  RoomRate room = RunRoomBitrate(janus.http_port());
  printf("pc echotest, 640x480 30 fps VP8 + Opus, %d s:\n", seconds);
  printf("  ours : first echoed frame %.0f ms after CreateOffer, CPU %.1f %% of a core\n",
         ours.first_frame_ms, ours.cpu_percent);
  printf("  plain: first echoed frame %.0f ms after create-offer, CPU %.1f %% of a core\n",
         plain.first_frame_ms, plain.cpu_percent);
  if (ours.cpu_percent > 0 && plain.cpu_percent > 0)
    printf("  CPU ratio ours/plain: %.2f (goal <= 1.10)\n", ours.cpu_percent / plain.cpu_percent);
  printf("room capped at 1 Mbit/s, 640x480 30 fps camera with noise:\n");
  printf("  video sent 5 s after the answer: %.0f kbit/s (encoder target %d kbit/s; goal >= 700)\n",
         room.kbps, room.target_kbps);
  return ours.first_frame_ms >= 0 && plain.first_frame_ms >= 0 ? 0 : 1;
}
