// The far end's RTCP (receiver reports and REMB, which steer the video encoders) and the
// statistics built from webrtcbin's get-stats.

#include <cstring>
#include <set>

#include <gst/rtp/gstrtcpbuffer.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "webrtc/api/peerconnection_internal.h"
#include "webrtc/api/peerconnectionfactory.h"
#include "webrtc/api/statstypes.h"

namespace webrtc {

namespace {

// Reads an integer field whichever of four integer types it was stored as, since GStreamer's typed
// getters fail on a mismatch instead of converting. Negative values become 0, and so does a
// missing field, so a caller cannot tell absent from zero.
guint64 ReadU64(const GstStructure* s, const char* field) {
  guint64 u = 0;
  if (gst_structure_get_uint64(s, field, &u)) return u;
  gint64 i = 0;
  if (gst_structure_get_int64(s, field, &i)) return i < 0 ? 0 : static_cast<guint64>(i);
  guint ui = 0;
  if (gst_structure_get_uint(s, field, &ui)) return ui;
  gint ii = 0;
  if (gst_structure_get_int(s, field, &ii)) return ii < 0 ? 0 : static_cast<guint64>(ii);
  return 0;
}

// Tries the signed types first so that a negative count keeps its sign; ReadU64 alone would
// flatten it to 0. Unsigned fields are left to that function.
gint64 ReadI64(const GstStructure* s, const char* field) {
  gint64 i = 0;
  if (gst_structure_get_int64(s, field, &i)) return i;
  gint ii = 0;
  if (gst_structure_get_int(s, field, &ii)) return ii;
  return static_cast<gint64>(ReadU64(s, field));
}

// The bit rate of a REMB feedback message's FCI ("REMB", count, exponent and mantissa); 0 when
// the FCI is something else.
int64_t RembBps(const guint8* fci, guint words) {
  // The length is in 32-bit words, so two words cover the eight bytes read below.
  if (!fci || words < 2 || memcmp(fci, "REMB", 4) != 0) return 0;
  // The upper six bits of byte 5 are the exponent, its lower two the top of an 18-bit mantissa.
  // Bytes 0x0A 0x03 0xE8 give exponent 2 and mantissa 131072 + 1000 = 132072, hence 528288 bit/s.
  const int exponent = fci[5] >> 2;
  const int64_t mantissa = (static_cast<int64_t>(fci[5] & 3) << 16) | (fci[6] << 8) | fci[7];
  return mantissa << exponent;
}

// What a report says of a received SSRC.
struct ReceiveCounts {
  int64_t bytes = 0;
  int64_t packets = 0;
  int64_t lost = 0;
};

// Loss is passed on as reported and may be negative, as RTP loss counts can be when duplicates
// arrive; SessionSourceCounts clamps its own to 0.
ReceiveCounts FromInbound(const GstStructure* s) {
  ReceiveCounts c;
  c.bytes = ReadI64(s, "bytes-received");
  c.packets = ReadI64(s, "packets-received");
  c.lost = ReadI64(s, "packets-lost");
  return c;
}

// Session `id` of webrtcbin's rtpbin (the RTP session object, not its element), or null.
rtc::GstOwned<GObject> InternalSession(GstElement* rtpbin, guint id) {
  // The signal hands back a reference the caller owns, so it is wrapped at once; an unknown id
  // leaves it null.
  GObject* found = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", id, &found);
  return rtc::GstOwned<GObject>(found);
}

// The remote sources of the RTP sessions as the sessions count them, by SSRC. webrtcbin reports
// a received SSRC only while it maps it to a stream, and drops it for good when the source times
// out (a pause of about 20 s), although the session counts the source again once it resumes.
std::map<uint32_t, ReceiveCounts> SessionSourceCounts(GstElement* webrtc, guint sessions) {
  // Session ids are probed from 0 up to the given bound, and those that do not exist are skipped.
  // The result is empty when the rtpbin cannot be found.
  std::map<uint32_t, ReceiveCounts> out;
  rtc::GstRef<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin"));
  if (!rtpbin) return out;
  for (guint id = 0; id < sessions; ++id) {
    rtc::GstOwned<GObject> session = InternalSession(rtpbin.get(), id);
    if (!session) continue;
    GstStructure* read = nullptr;
    // Reading the property yields a structure of our own, so the session can be let go before the
    // structure is walked.
    g_object_get(session.get(), "stats", &read, nullptr);
    rtc::GstOwned<GstStructure> stats(read);
    session.reset();
    if (!stats) continue;
    const GValue* list = gst_structure_get_value(stats.get(), "source-stats");
    // A GValueArray (its type macro is deprecated, so it is told by name).
    const bool is_array = list && G_VALUE_HOLDS_BOXED(list) &&
                          strcmp(G_VALUE_TYPE_NAME(list), "GValueArray") == 0;
    // Any other type leaves this null, and the loop below then does nothing.
    GValueArray* sources = is_array ? static_cast<GValueArray*>(g_value_get_boxed(list)) : nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (guint i = 0; sources && i < sources->n_values; ++i) {
      const GValue* v = g_value_array_get_nth(sources, i);
      if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
      const GstStructure* source = gst_value_get_structure(v);
      gboolean internal = FALSE;
      guint ssrc = 0;
      gst_structure_get_boolean(source, "internal", &internal);
      // Internal sources are the session's own senders, not received media. A source without an
      // SSRC could not be keyed.
      if (internal || !gst_structure_get_uint(source, "ssrc", &ssrc)) continue;
      ReceiveCounts& c = out[ssrc];
      c.bytes = ReadI64(source, "octets-received");
      c.packets = ReadI64(source, "packets-received");
      c.lost = std::max<int64_t>(0, ReadI64(source, "packets-lost"));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return out;
}

}  // namespace

// Gathers everything from the compound packet first and unmaps it before taking locks. A bandwidth
// estimate then goes to the rate controller of each listed video branch, a loss figure only to the
// branch whose SSRC was reported on. The lock order is video_mutex, then the branch's rate_mutex.
void PeerConnection::Core::OnRtcp(GObject*, GstBuffer* buffer, gpointer data) {
  std::shared_ptr<Core> core = From(data);
  int64_t remb = 0;
  std::map<uint32_t, double> loss;  // media SSRC -> fraction lost
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
    if (type == GST_RTCP_TYPE_RR || type == GST_RTCP_TYPE_SR) {
      for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
        guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
        guint8 fraction = 0;
        gint32 lost = 0;
        gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr,
                               &dlsr);
        // The fraction is 8-bit fixed point: 64 means a quarter of the packets were lost, 0.25.
        loss[ssrc] = fraction / 256.0;
      }
    } else if (type == GST_RTCP_TYPE_PSFB &&
               gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_AFB) {
      const int64_t bps =
          RembBps(gst_rtcp_packet_fb_get_fci(&packet), gst_rtcp_packet_fb_get_fci_length(&packet));
      // With several estimates in one compound packet the last positive one counts.
      if (bps > 0) remb = bps;
    }
  }
  gst_rtcp_buffer_unmap(&rtcp);
  // Packets that carry neither kind of feedback never touch the video mutex.
  if (remb <= 0 && loss.empty()) return;
  std::lock_guard<std::mutex> lock(core->video_mutex);
  for (SendBranch* b : core->video_branches) {
    auto it = loss.find(b->ssrc());
    std::lock_guard<std::mutex> rate_lock(b->rate_mutex);
    // Both inputs are fed in before the rate is applied, so the encoder is set at most once per
    // packet.
    if (remb > 0) b->rate.OnRemb(remb);
    if (it != loss.end()) b->rate.OnLoss(it->second);
    b->ApplyRateLocked();
  }
}

// Can be called again as m-lines are added: rtcp_sessions remembers which sessions already have a
// handler, so none is connected twice and feedback is not counted double.
void PeerConnection::WatchRtcp() {
  rtc::GstRef<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin"));
  if (!rtpbin) return;
  // One session per m-line is the upper bound tried, and at least session 0 even before a local
  // description is known.
  const guint sessions = static_cast<guint>(std::max<size_t>(1, local_info_.media.size()));
  for (guint id = 0; id < sessions; ++id) {
    if (core_->rtcp_sessions.count(id)) continue;
    rtc::GstOwned<GObject> session = InternalSession(rtpbin.get(), id);
    // The id is recorded only once its session exists, so a later call tries again.
    if (!session) continue;
    core_->rtcp_sessions.insert(id);
    // The handler owns a heap-allocated shared_ptr, released through Core::Free when the signal is
    // disconnected. That keeps the Core valid for callbacks even if the PeerConnection goes first.
    g_signal_connect_data(session.get(), "on-receiving-rtcp", G_CALLBACK(&Core::OnRtcp),
                          new std::shared_ptr<Core>(core_), &Core::Free, GConnectFlags(0));
  }
}

// Both the track and the level are ignored; reports cover the whole connection. True means only
// that statistics were requested: OnComplete follows later from a signaling-thread task, and does
// not come if the connection closes in between.
bool PeerConnection::GetStats(StatsObserver* observer, MediaStreamTrackInterface*,
                              StatsOutputLevel) {
  rtc::scoped_refptr<StatsObserver> obs(observer);
  return OnSignaling<bool>(factory_->signaling_thread(), [this, obs] {
    if (closed() || !obs || !playing_) return false;
    std::shared_ptr<Core> core = core_;
    // The reply belongs to the promise, so it is copied before the work moves to the signaling
    // thread. The closure holds the Core rather than the connection, whose existence is checked
    // when the task runs.
    GstPromise* promise = NewPromise([core, obs](const GstStructure* reply) {
      // Shared, as a posted closure must be copyable; freed also when the task is dropped.
      std::shared_ptr<GstStructure> copy(
          rtc::GstOwned<GstStructure>(reply ? gst_structure_copy(reply) : nullptr));
      PostTask(core->signaling, [core, obs, copy] {
        if (core->pc && !core->pc->closed()) core->pc->BuildReports(obs, copy.get());
      });
    });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    return true;
  });
}

// Works in two passes, because an outbound entry needs the round trip found in a separate
// remote-inbound entry and their order is not relied on. Null data still gives reports for
// received SSRCs the sessions count.
void PeerConnection::BuildReports(rtc::scoped_refptr<StatsObserver> obs, void* data) {
  const GstStructure* stats = static_cast<const GstStructure*>(data);
  // These point into data and are valid only while it lives, which the caller's shared copy
  // ensures for this call.
  std::vector<const GstStructure*> entries;
  if (stats) {
    gst_structure_foreach(
        stats,
        [](GQuark, const GValue* value, gpointer user) -> gboolean {
          if (GST_VALUE_HOLDS_STRUCTURE(value))
            static_cast<std::vector<const GstStructure*>*>(user)->push_back(
                gst_value_get_structure(value));
          return TRUE;
        },
        &entries);
  }
  auto type_of = [](const GstStructure* s) {
    GstWebRTCStatsType t = GstWebRTCStatsType(0);
    // A structure without the field keeps type 0, which matches none of the types tested below.
    gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &t, nullptr);
    return t;
  };
  std::map<guint64, double> rtt_ms;  // local SSRC -> round trip
  std::set<uint32_t> inbound;         // received SSRCs webrtcbin reports
  double now = 0;
  for (const GstStructure* s : entries) {
    const GstWebRTCStatsType t = type_of(s);
    double rtt = 0;
    if (t == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP &&
        gst_structure_get_double(s, "round-trip-time", &rtt))
      rtt_ms[ReadU64(s, "ssrc")] = rtt * 1000.0;
    if (t == GST_WEBRTC_STATS_INBOUND_RTP) inbound.insert(static_cast<uint32_t>(ReadU64(s, "ssrc")));
    // The first timestamp found also dates the reports built from session counts, which carry
    // none.
    if (now == 0) gst_structure_get_double(s, "timestamp", &now);
  }
  // Received SSRCs webrtcbin no longer reports come from the sessions' own counts.
  std::set<uint32_t> missing;
  // Only SSRCs announced on sending m-lines are looked for, so stray sources in a session produce
  // no report.
  for (const SdpMedia& m : remote_info_.media) {
    if (!m.sends()) continue;
    for (uint32_t ssrc : m.ssrcs)
      if (!inbound.count(ssrc)) missing.insert(ssrc);
  }
  std::map<uint32_t, ReceiveCounts> counted;
  // The sessions are queried only when something is missing.
  if (!missing.empty())
    counted = SessionSourceCounts(
        webrtc_, static_cast<guint>(std::max<size_t>(1, remote_info_.media.size())));
  std::vector<std::unique_ptr<StatsReport>> owned;
  // For a received SSRC the entry may be null, as the numbers come from the counts argument; only
  // the sending side reads it.
  auto add = [&](bool send, guint64 ssrc, double ts, const GstStructure* s,
                 const ReceiveCounts& received) {
    const SdpInfo& info = send ? local_info_ : remote_info_;
    // An SSRC the description does not list gives -1. Its report then has counters but no media
    // type, track id, bit rate or level.
    int mline = info.FindSsrc(static_cast<uint32_t>(ssrc));
    std::unique_ptr<StatsReport> r(new StatsReport(StatsReport::NewSsrcId(
        static_cast<uint32_t>(ssrc), send ? StatsReport::kSend : StatsReport::kReceive)));
    r->set_timestamp(ts);
    r->AddInt64(StatsReport::kStatsValueNameSsrc, static_cast<int64_t>(ssrc));
    std::string kind;
    if (mline >= 0) {
      const SdpMedia& m = info.media[mline];
      kind = m.kind;
      r->AddString(StatsReport::kStatsValueNameMediaType, kind);
      if (!m.track_id.empty()) r->AddString(StatsReport::kStatsValueNameTrackId, m.track_id);
    }
    if (send) {
      r->AddInt64(StatsReport::kStatsValueNameBytesSent, ReadI64(s, "bytes-sent"));
      r->AddInt(StatsReport::kStatsValueNamePacketsSent,
                static_cast<int>(ReadI64(s, "packets-sent")));
      auto rtt = rtt_ms.find(ssrc);
      if (rtt != rtt_ms.end())
        r->AddInt64(StatsReport::kStatsValueNameRtt, static_cast<int64_t>(rtt->second));
      if (kind == "video") {
        // Branches know no SSRC from the description, so the m-line index joins the two.
        for (auto& b : branches_)
          if (!b->audio && !b->removed && MlineOf(*b) == mline)
            r->AddInt(StatsReport::kStatsValueNameTargetEncBitrate, b->target_bps());
      }
      if (kind == "audio") {
        for (auto& b : branches_) {
          int level = 0;
          if (b->audio && !b->removed && MlineOf(*b) == mline &&
              static_cast<AudioTrackInterface*>(b->track.get())->GetSignalLevel(&level))
            r->AddInt(StatsReport::kStatsValueNameAudioInputLevel, level);
        }
      }
    } else {
      r->AddInt64(StatsReport::kStatsValueNameBytesReceived, received.bytes);
      r->AddInt(StatsReport::kStatsValueNamePacketsReceived, static_cast<int>(received.packets));
      r->AddInt(StatsReport::kStatsValueNamePacketsLost, static_cast<int>(received.lost));
      if (kind == "audio") {
        // UpdateRemoteStreams swaps this map under the same mutex.
        std::lock_guard<std::mutex> lock(core_->mutex);
        auto it = core_->remote_audio.find(mline);
        int level = 0;
        if (it != core_->remote_audio.end() && it->second->GetSignalLevel(&level))
          r->AddInt(StatsReport::kStatsValueNameAudioOutputLevel, level);
      }
    }
    owned.push_back(std::move(r));
  };
  for (const GstStructure* s : entries) {
    GstWebRTCStatsType t = type_of(s);
    if (t != GST_WEBRTC_STATS_OUTBOUND_RTP && t != GST_WEBRTC_STATS_INBOUND_RTP) continue;
    const bool send = t == GST_WEBRTC_STATS_OUTBOUND_RTP;
    double ts = 0;
    gst_structure_get_double(s, "timestamp", &ts);
    add(send, ReadU64(s, "ssrc"), ts, s, send ? ReceiveCounts() : FromInbound(s));
  }
  if (now == 0) now = g_get_monotonic_time() / 1000.0;  // webrtcbin's clock, in ms
  // An SSRC the sessions do not count either is left out rather than reported as zeros.
  for (uint32_t ssrc : missing) {
    auto c = counted.find(ssrc);
    if (c != counted.end()) add(false, ssrc, now, nullptr, c->second);
  }
  // The list holds bare pointers to reports freed when this function returns, so an observer has
  // to copy what it wants to keep before OnComplete ends.
  StatsReports reports;
  for (auto& r : owned) reports.push_back(r.get());
  obs->OnComplete(reports);
}

}  // namespace webrtc
