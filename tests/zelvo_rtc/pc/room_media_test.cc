// Our publication in a room of the stock gateway, received by a plain webrtcbin subscriber (no
// layer of ours on the receiving side): its audio RTP time stamps must step by one packet's
// samples, and the decoded audio must need no concealment (gaps filled or overlaps dropped by
// GStreamer's audiorate, placed where a player's jitter buffer would put each packet). The
// room's bit rate, which the gateway tells the publisher by REMB, becomes the video target.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <json/json.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/api/netns.h"
#include "tests/webrtc/api/pc_test_util.h"
#include "tests/webrtc/api/plain_webrtcbin.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/pc/echo_session.h"
#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/base/thread.h"

namespace {

using pctest::EchoSession;
using pctest::WaitFor;

const uint64_t kRoom = 4242;
// Serves both as the bit rate the room is created with and as the exact encoder target expected at
// the end.
const int kRoomBps = 200000;
const int kOpusPacketSamples = 960;  // 20 ms at 48 kHz

// Loads the videoroom plugin alone, with a configuration that defines no room, so the test has to
// create its own before anyone joins.
janus_test::RealJanusOptions RoomOptions() {
  janus_test::RealJanusOptions options;
  options.plugins = {"videoroom"};
  options.plugin_configs["videoroom"] = "general: { }\n";
  return options;
}

// A receive-only webrtcbin answering the gateway's subscriber offer. Keeps the sequence number
// and time stamp of every audio RTP packet; decodes the audio into audiorate, which counts the
// samples it had to add or drop to make the decoded stream continuous.
class PlainSubscriber {
 public:
  // The session is borrowed and has to outlive this object, because OnCandidate sends through it.
  // The bin takes over the new element's reference, so webrtc_ stays valid as long as pipeline_
  // does. Both signals are connected before the pipeline starts, so no candidate or pad is missed,
  // and webrtcbin has to be started before it can negotiate in Answer().
  explicit PlainSubscriber(EchoSession* session) : session_(session) {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    pctest::UseNamespaceAddress(webrtc_);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&PlainSubscriber::OnCandidate), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&PlainSubscriber::OnPad), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~PlainSubscriber() {
    // Going to NULL first stops the streaming threads, so no probe or pad callback can touch the
    // members while they are released. Only rate_ holds a reference of its own; webrtc_ goes with
    // the pipeline.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (rate_) gst_object_unref(rate_);
    gst_object_unref(pipeline_);
  }

  // Applies the gateway's offer and returns the answer's text (empty on failure).
  std::string Answer(const std::string& offer_sdp) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offer_sdp.c_str(), &sdp);
    // The description takes over sdp, so freeing the offer later frees the message as well.
    GstWebRTCSessionDescription* offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* set = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-remote-description", offer, set);
    // Blocks until the offer has been applied; create-answer builds on it.
    gst_promise_wait(set);
    gst_promise_unref(set);
    gst_webrtc_session_description_free(offer);
    GstPromise* made = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, made);
    gst_promise_wait(made);
    const GstStructure* reply = gst_promise_get_reply(made);
    GstWebRTCSessionDescription* answer = nullptr;
    // The reply belongs to the promise, but gst_structure_get hands out a copy of the answer,
    // which outlives the unref below.
    if (reply)
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(made);
    if (!answer) return std::string();
    // Not waited for: the null promise asks for no reply. Candidates gathered from here on reach
    // the gateway through OnCandidate.
    g_signal_emit_by_name(webrtc_, "set-local-description", answer, nullptr);
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    std::string out = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(answer);
    return out;
  }

  struct Packet {
    uint16_t seq;
    uint32_t timestamp;
  };
  // Returns a copy, as the streaming thread keeps appending. Packets are never removed, so an
  // index taken from one copy means the same packet in a later one.
  std::vector<Packet> AudioPackets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  // Samples in, added and dropped by audiorate so far.
  struct Rate {
    guint64 in = 0, add = 0, drop = 0;
  };
  Rate RateCounts() {
    Rate r;
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the audio pad has appeared there is no audiorate, and all three counts stay 0.
    if (rate_) g_object_get(rate_, "in", &r.in, "add", &r.add, "drop", &r.drop, nullptr);
    return r;
  }

 private:
  static void OnCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    static_cast<PlainSubscriber*>(data)->session_->Trickle(std::to_string(mline), mline,
                                                           candidate);
  }

  static GstPadProbeReturn OnRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    PlainSubscriber* self = static_cast<PlainSubscriber*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    uint8_t header[8];
    // The first 8 bytes of an RTP header hold all that is needed: the sequence number in bytes 2
    // and 3, the time stamp in bytes 4 to 7, both big-endian. Bytes 0x12 0x34 give sequence number
    // 0x1234. Shorter buffers are not recorded, but they still flow on.
    if (buffer && gst_buffer_extract(buffer, 0, header, sizeof(header)) == sizeof(header)) {
      Packet p;
      p.seq = static_cast<uint16_t>((header[2] << 8) | header[3]);
      // The top byte is widened to unsigned before the shift; as a plain int, a value of 128 or
      // more would run into the sign bit.
      p.timestamp = (static_cast<uint32_t>(header[4]) << 24) | (header[5] << 16) |
                    (header[6] << 8) | header[7];
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->packets_.push_back(p);
    }
    return GST_PAD_PROBE_OK;
  }

  // Runs for each pad webrtcbin adds and attaches a bin that consumes it. Video is thrown away,
  // but still needs a sink, since an unlinked pad would return a flow error.
  static void OnPad(GstElement* webrtc, GstPad* pad, gpointer data) {
    PlainSubscriber* self = static_cast<PlainSubscriber*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // The string lives inside the caps, so it is compared before they are released.
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    const bool audio = media && strcmp(media, "audio") == 0;
    gst_caps_unref(caps);
    // With tolerance 0, audiorate corrects and counts even the smallest gap or overlap. sync=false
    // lets data through as it arrives instead of holding it to the clock. TRUE exposes the chain's
    // open input as the bin's "sink" pad, which is looked up below.
    GstElement* bin = gst_parse_bin_from_description(
        audio ? "queue ! rtpopusdepay ! opusdec ! audiorate name=rate tolerance=0 ! "
                "fakesink sync=false"
              : "fakesink sync=false",
        TRUE, nullptr);
    if (audio) {
      // The counter and the probe are in place before the pad is linked, so the first packet is
      // recorded as well.
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->rate_ = gst_bin_get_by_name(GST_BIN(bin), "rate");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &PlainSubscriber::OnRtp, self, nullptr);
    }
    GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    gst_bin_add(GST_BIN(pipeline), bin);
    // The bin has to be running before the link is made, or the first buffers would meet inactive
    // pads.
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  }

  EchoSession* const session_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  // Guards rate_ and packets_, which streaming threads write and the test thread reads.
  std::mutex mutex_;
  // Null until an audio pad appears; an own reference, released in the destructor.
  GstElement* rate_ = nullptr;
  std::vector<Packet> packets_;
};

// The encoder target of the video send report; -1 until a report carried one.
class TargetStats : public webrtc::StatsObserver {
 public:
  // Called on the signaling thread while the test polls, hence the atomic. Reports without the
  // value leave the last target in place.
  void OnComplete(const webrtc::StatsReports& reports) override {
    for (const webrtc::StatsReport* r : reports) {
      const webrtc::StatsReport::Value* v =
          r->FindValue(webrtc::StatsReport::kStatsValueNameTargetEncBitrate);
      if (v) target = v->int_val();
    }
  }
  std::atomic<int> target{-1};
};

// Publishes the peer's stream in the room through its own session; true once answered.
bool Publish(pctest::Peer* peer, EchoSession* session) {
  // The join has to be confirmed first, because the gateway takes a configure request with an
  // offer only from a participant that has joined. The answer is then passed on without waiting
  // for it to be applied: a failure there shows up as a failed expectation, not as a false return.
  Json::Value join;
  join["request"] = "join";
  join["ptype"] = "publisher";
  join["room"] = Json::UInt64(kRoom);
  join["display"] = "ours";
  if (!session->Message(join, "", "")) return false;
  if (!WaitFor([&] { return !session->PluginEvent("videoroom", "joined").isNull(); }, 5000))
    return false;
  // In place before the offer is made, so no candidate is lost. The session is captured as a
  // pointer and has to outlive the peer's callbacks.
  peer->on_candidate = [session](const std::string& mid, int mline, const std::string& line) {
    session->Trickle(mid, mline, line);
  };
  EXPECT_TRUE(peer->pc->AddStream(peer->stream.get()));
  peer->pc->CreateOffer(
      new rtc::RefCountedObject<pctest::DescObserver>(
          [peer, session](webrtc::SessionDescriptionInterface* offer) {
            std::string sdp;
            // Serialized before SetLocalDescription takes the offer over.
            offer->ToString(&sdp);
            peer->pc->SetLocalDescription(new rtc::RefCountedObject<pctest::SetObserver>(
                                              [](bool ok, const std::string& e) {
                                                EXPECT_TRUE(ok) << e;
                                              }),
                                          offer);
            Json::Value configure;
            configure["request"] = "configure";
            configure["audio"] = true;
            configure["video"] = true;
            EXPECT_TRUE(session->Message(configure, "offer", sdp));
          }),
      nullptr);
  if (!WaitFor([&] { return !session->Jsep().isNull(); }, 10000)) return false;
  peer->pc->SetRemoteDescription(
      new rtc::RefCountedObject<pctest::SetObserver>(
          [](bool ok, const std::string& e) { EXPECT_TRUE(ok) << e; }),
      webrtc::CreateSessionDescription("answer", session->Jsep()["sdp"].asString()));
  return true;
}

TEST(RoomMedia, PlainSubscriberNeedsNoConcealmentAndTheRoomRateSetsTheVideoTarget) {
  ASSERT_EQ("", pctest::NetnsError()) << "cannot make the network namespace for media tests";
  ASSERT_TRUE(janus_test::JanusAvailable()) << "the janus package is not installed";
  janus_test::RealJanus janus(RoomOptions());
  ASSERT_TRUE(janus.ok()) << janus.log();
  // Has to come before PlainSubscriber, whose constructor already creates GStreamer elements.
  gst_init(nullptr, nullptr);

  rtc::Thread signaling, worker;
  ASSERT_TRUE(signaling.Start());
  ASSERT_TRUE(worker.Start());
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      webrtc::CreatePeerConnectionFactory(&worker, &signaling, nullptr, nullptr, nullptr);
  ASSERT_TRUE(factory);

  EchoSession publisher(janus.http_port(), "janus.plugin.videoroom");
  ASSERT_TRUE(publisher.Start()) << janus.log();
  Json::Value create;
  create["request"] = "create";
  create["room"] = Json::UInt64(kRoom);
  create["publishers"] = 2;
  create["bitrate"] = kRoomBps;
  // The room has to exist before Publish() joins it.
  ASSERT_EQ("created", publisher.Ask(create)["videoroom"].asString()) << janus.log();

  std::unique_ptr<pctest::Peer> peer(new pctest::Peer(factory.get(), &worker, "ours", 90, 700));
  ASSERT_TRUE(Publish(peer.get(), &publisher)) << janus.log();
  // The id the gateway gave our publisher; the subscriber names it as the feed it wants.
  const uint64_t feed = publisher.PluginEvent("videoroom", "joined")["id"].asUInt64();
  ASSERT_TRUE(WaitFor([&] { return publisher.Saw("webrtcup"); }, 10000)) << janus.log();

  EchoSession listener(janus.http_port(), "janus.plugin.videoroom");
  ASSERT_TRUE(listener.Start()) << janus.log();
  // Declared after the listener so that it is destroyed first, as it sends candidates through that
  // session.
  PlainSubscriber subscriber(&listener);
  Json::Value join;
  join["request"] = "join";
  join["ptype"] = "subscriber";
  join["room"] = Json::UInt64(kRoom);
  join["feed"] = Json::UInt64(feed);
  // Roles are reversed here: the gateway makes the offer, and the subscriber's answer goes back
  // with the start request.
  ASSERT_TRUE(listener.Message(join, "", ""));
  ASSERT_TRUE(WaitFor([&] { return !listener.Jsep().isNull(); }, 10000)) << janus.log();
  const std::string answer = subscriber.Answer(listener.Jsep()["sdp"].asString());
  ASSERT_FALSE(answer.empty());
  Json::Value start;
  start["request"] = "start";
  start["room"] = Json::UInt64(kRoom);
  ASSERT_TRUE(listener.Message(start, "answer", answer));

  // One second to settle, then four seconds of audio measured.
  ASSERT_TRUE(WaitFor([&] { return subscriber.AudioPackets().size() > 50; }, 15000))
      << "no audio at the subscriber; gateway log:\n" << janus.log();
  // Index of the first packet to be measured. It is above 50, so the packet before it exists for
  // the first comparison.
  const size_t first = subscriber.AudioPackets().size();
  const PlainSubscriber::Rate before = subscriber.RateCounts();
  ASSERT_TRUE(WaitFor([&] { return subscriber.AudioPackets().size() > first + 200; }, 10000));
  const PlainSubscriber::Rate after = subscriber.RateCounts();
  const std::vector<PlainSubscriber::Packet> packets = subscriber.AudioPackets();

  int lost = 0, steps = 0;
  std::map<int64_t, int> wrong;  // step -> how often
  for (size_t i = first; i < packets.size(); ++i) {
    // The cast keeps the difference right when the number wraps: 65535 followed by 0 gives 1. A
    // gap of 3 means 2 lost packets, and its time stamp is not judged, since a step of 2880 would
    // be correct there.
    const uint16_t gap = static_cast<uint16_t>(packets[i].seq - packets[i - 1].seq);
    if (gap != 1) {
      lost += gap - 1;
      continue;
    }
    ++steps;
    // Unsigned 32-bit subtraction survives the wrap as well: from 4294967040 to 704 is still 960.
    const int64_t step = static_cast<uint32_t>(packets[i].timestamp - packets[i - 1].timestamp);
    if (step != kOpusPacketSamples) ++wrong[step];
  }
  std::string seen;
  for (auto& w : wrong) seen += " " + std::to_string(w.first) + "x" + std::to_string(w.second);
  EXPECT_EQ(0, lost);
  // Guards against an empty result: without enough consecutive pairs, the check for wrong steps
  // would pass with nothing compared.
  EXPECT_GT(steps, 150);
  EXPECT_TRUE(wrong.empty()) << "time-stamp steps other than " << kOpusPacketSamples << ":"
                             << seen;

  const double in = static_cast<double>(after.in - before.in);
  // Added and dropped samples both count. Of 192000 samples, the nominal content of 200 packets,
  // 960 added and 480 dropped make 0.0075 and pass; 1920 in total reach 0.01 and fail.
  const double concealed = static_cast<double>((after.add - before.add) + (after.drop - before.drop));
  ASSERT_GT(in, 48000 * 3);
  EXPECT_LT(concealed / in, 0.01) << "added " << (after.add - before.add) << ", dropped "
                                  << (after.drop - before.drop) << " of " << in << " samples";

  rtc::scoped_refptr<rtc::RefCountedObject<TargetStats>> stats(
      new rtc::RefCountedObject<TargetStats>());
  // The target needs time to follow the gateway's feedback, so a new report is requested about
  // every 500 ms until one shows the room's rate exactly.
  EXPECT_TRUE(WaitFor([&] {
    peer->pc->GetStats(stats.get(), nullptr,
                       webrtc::PeerConnectionInterface::kStatsOutputLevelStandard);
    return WaitFor([&] { return stats->target == kRoomBps; }, 500);
  }, 5000)) << "video target " << stats->target << " in a room of " << kRoomBps << " bit/s";

  // The connection is closed and released on the signaling thread before the peer, the factory and
  // finally the threads go.
  signaling.Invoke<bool>([&] {
    peer->pc->Close();
    peer->pc = nullptr;
    return true;
  });
  peer.reset();
  factory = nullptr;
  signaling.Stop();
  worker.Stop();
}

}  // namespace
