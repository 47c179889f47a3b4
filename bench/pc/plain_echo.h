#ifndef BENCH_PC_PLAIN_ECHO_H_
#define BENCH_PC_PLAIN_ECHO_H_

// The plain GStreamer echo the benchmarks measure us against: one webrtcbin pipeline with its
// own camera and tone, negotiated with the gateway's echo plugin over a bare HTTP session; no
// layer of ours. Its encoder settings are the ones our connection uses.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/webrtc/api/pc_test_util.h"
#include "tests/webrtc/api/plain_webrtcbin.h"
#include "tests/zelvo_rtc/pc/echo_session.h"

namespace bench {

typedef std::chrono::steady_clock Clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The median of the figures that are not negative (a negative one is a run that failed); -1 when
// none is left.
inline double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Milliseconds from the start to each step of a connection; -1 for a step not reached.
struct Phases {
  double made = -1;    // the connection (pipeline or handle's connection) exists
  double offer = -1;   // the offer went to the gateway
  double answer = -1;  // the answer was applied
  double ice = -1;     // ICE connected
  double frame = -1;   // the first echoed frame was decoded
};

// Our encoder's settings, at a constant bit rate of `bps`.
inline std::string Vp8Settings(int bps) {
  return "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 error-resilient=partitions "
         "end-usage=cbr min-quantizer=2 max-quantizer=56 buffer-size=1000 "
         "buffer-initial-size=500 buffer-optimal-size=600 target-bitrate=" +
         std::to_string(bps);
}

class PlainEcho {
 public:
  // `video` describes the camera up to raw video; `bps` is the encoder's target.
  PlainEcho(int port, const std::string& video, int bps)
      : session_(port), video_(video), bps_(bps) {}
  ~PlainEcho() {
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(webrtc_);
      gst_object_unref(pipeline_);
    }
  }

  // From the pipeline's creation (certificate, camera and all) to the first echoed frame.
  bool Run(int timeout_ms) {
    start_ = Clock::now();
    if (!session_.Start()) return false;
    const std::string description =
        "webrtcbin name=w bundle-policy=max-bundle latency=50 " + video_ +
        " ! videoconvert ! video/x-raw,format=I420 ! queue ! " + Vp8Settings(bps_) +
        " ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! w. "
        "audiotestsrc is-live=true wave=sine freq=1000 samplesperbuffer=480 ! "
        "audio/x-raw,format=S16LE,rate=48000,channels=1 ! audioconvert ! audioresample ! "
        "opusenc ! rtpopuspay pt=111 ! "
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! w.";
    pipeline_ = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline_) return false;
    webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "w");
    pctest::UseNamespaceAddress(webrtc_);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&PlainEcho::OnCandidate), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&PlainEcho::OnPad), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(&PlainEcho::OnIce), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    phases.made = Ms(start_, Clock::now());
    // The gateway needs a=ssrc, which webrtcbin writes once its sink pads have caps.
    if (!pctest::WaitFor([this] { return SinkCapsReady(); }, timeout_ms)) return false;
    GstWebRTCSessionDescription* offer = CreateOffer();
    if (!offer) return false;
    g_signal_emit_by_name(webrtc_, "set-local-description", offer, nullptr);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    Json::Value body;
    body["audio"] = true;
    body["video"] = true;
    session_.Message(body, "offer", text);
    g_free(text);
    gst_webrtc_session_description_free(offer);
    phases.offer = Ms(start_, Clock::now());
    if (!pctest::WaitFor([&] { return !session_.Jsep().isNull(); }, timeout_ms)) return false;
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(session_.Jsep()["sdp"].asString().c_str(), &sdp);
    GstWebRTCSessionDescription* answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
    phases.answer = Ms(start_, Clock::now());
    if (!pctest::WaitFor([this] { return first_.load(); }, timeout_ms)) return false;
    phases.frame = Ms(start_, first_at_);
    phases.ice = ice_ms_;
    return true;
  }

  Phases phases;

 private:
  bool SinkCapsReady() {
    bool ready = true;
    GstIterator* it = gst_element_iterate_sink_pads(webrtc_);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      if (!gst_pad_has_current_caps(GST_PAD(g_value_get_object(&item)))) ready = false;
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return ready;
  }

  GstWebRTCSessionDescription* CreateOffer() {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    gst_promise_wait(promise);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply)
      gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    return offer;
  }

  static void OnCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    static_cast<PlainEcho*>(data)->session_.Trickle(std::to_string(mline), mline, candidate);
  }

  static void OnIce(GstElement* webrtc, GParamSpec*, gpointer data) {
    PlainEcho* self = static_cast<PlainEcho*>(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    if ((state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
         state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) &&
        self->ice_ms_ < 0)
      self->ice_ms_ = Ms(self->start_, Clock::now());
  }

  static void OnHandoff(GstElement*, GstBuffer*, GstPad*, gpointer data) {
    PlainEcho* self = static_cast<PlainEcho*>(data);
    if (!self->first_) {
      self->first_at_ = Clock::now();
      self->first_ = true;
    }
  }

  static void OnPad(GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    const bool video = media && strcmp(media, "video") == 0;
    gst_caps_unref(caps);
    GstElement* bin = gst_parse_bin_from_description(
        video ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
                "fakesink name=out signal-handoffs=true sync=false"
              : "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                "audio/x-raw,format=S16LE,rate=48000,channels=1 ! fakesink sync=false",
        TRUE, nullptr);
    if (video) {
      GstElement* out = gst_bin_get_by_name(GST_BIN(bin), "out");
      g_signal_connect(out, "handoff", G_CALLBACK(&PlainEcho::OnHandoff), data);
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

  pctest::EchoSession session_;
  const std::string video_;
  const int bps_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  Clock::time_point start_;
  std::atomic<double> ice_ms_{-1};
  std::atomic<bool> first_{false};
  Clock::time_point first_at_;
};

}  // namespace bench

#endif  // BENCH_PC_PLAIN_ECHO_H_
