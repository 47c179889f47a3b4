#include "webrtc/api/peerconnection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/datachannel.h"
#include "webrtc/api/jsepsessiondescription.h"
#include "webrtc/api/mediastream.h"
#include "webrtc/api/peerconnectionfactory.h"
#include "webrtc/api/posttask.h"
#include "webrtc/api/videosendrate.h"
#include "webrtc/api/videotrack.h"
#include "webrtc/media/engine/webrtcvoiceengine.h"
#include "webrtc/base/logging.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace webrtc {

namespace {

const int kAudioPayload = 111;
const int kVideoPayload = 96;
const int kCapsWaitMs = 10;
const int kCapsWaitTries = 300;  // 3 s
const size_t kAudioBlock = PcmAudioSource::kSampleRate / 100;

GstElement* Make(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) LOG(LS_ERROR) << "PeerConnection: no GStreamer element " << factory;
  return e;
}

std::string UrlEscape(const std::string& s) {
  gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
  std::string out = e ? e : "";
  g_free(e);
  return out;
}

// "stun:host:port" -> "stun://host:port"; "turn:host:port?transport=udp" with credentials ->
// "turn://user:pass@host:port?transport=udp". Empty for anything else.
std::string ServerUrl(const std::string& uri, const std::string& user, const std::string& pass) {
  for (const char* scheme : {"stun:", "turn:", "turns:"}) {
    size_t n = strlen(scheme);
    if (uri.compare(0, n, scheme) != 0) continue;
    std::string rest = uri.substr(n);
    if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);
    std::string s(scheme, n - 1);
    if (s == "stun") return "stun://" + rest;
    return s + "://" + UrlEscape(user) + ":" + UrlEscape(pass) + "@" + rest;
  }
  return std::string();
}

// Addresses of the loopback range on interfaces that are not loopback ones: a private network
// namespace's only addresses. The ICE agent is restricted to them when there are any.
std::vector<std::string> NamespaceAddresses() {
  std::vector<std::string> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) continue;
    char text[INET_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

PeerConnectionInterface::SignalingState MapSignaling(int s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return PeerConnectionInterface::kHaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return PeerConnectionInterface::kHaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return PeerConnectionInterface::kHaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return PeerConnectionInterface::kHaveRemotePrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return PeerConnectionInterface::kClosed;
    default: return PeerConnectionInterface::kStable;
  }
}

bool ReadStructString(const GstStructure* s, const char* field, std::string* out) {
  const gchar* v = gst_structure_get_string(s, field);
  if (!v) return false;
  *out = v;
  return true;
}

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

gint64 ReadI64(const GstStructure* s, const char* field) {
  gint64 i = 0;
  if (gst_structure_get_int64(s, field, &i)) return i;
  gint ii = 0;
  if (gst_structure_get_int(s, field, &ii)) return ii;
  return static_cast<gint64>(ReadU64(s, field));
}

GstCaps* RtpCaps(const char* media, const char* encoding, int payload, int rate) {
  return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, media, "encoding-name",
                             G_TYPE_STRING, encoding, "payload", G_TYPE_INT, payload,
                             "clock-rate", G_TYPE_INT, rate, nullptr);
}

// The element whose source pad feeds `e`'s sink pad, referenced; null when unlinked.
GstElement* Upstream(GstElement* e) {
  GstPad* sink = gst_element_get_static_pad(e, "sink");
  GstPad* peer = sink ? gst_pad_get_peer(sink) : nullptr;
  GstElement* up = peer ? gst_pad_get_parent_element(peer) : nullptr;
  if (peer) gst_object_unref(peer);
  if (sink) gst_object_unref(sink);
  return up;
}

// The pipeline's running time; false until the element plays (before that its base time may
// still be unset, which would make the clock's absolute time pass for running time).
bool RunningTime(GstElement* element, GstClockTime* out) {
  GST_OBJECT_LOCK(element);
  const bool playing = GST_STATE(element) == GST_STATE_PLAYING;
  GST_OBJECT_UNLOCK(element);
  if (!playing) return false;
  GstClock* clock = gst_element_get_clock(element);
  if (!clock) return false;
  GstClockTime now = gst_clock_get_time(clock);
  GstClockTime base = gst_element_get_base_time(element);
  gst_object_unref(clock);
  if (!GST_CLOCK_TIME_IS_VALID(now) || now < base) return false;
  *out = now - base;
  return true;
}

// Stamps the buffer with the pipeline's running time; false (buffer kept) while the element has
// no clock yet. appsrc's own do-timestamp stamps buffers pushed before PLAYING with times that
// later ones go back behind, which stalls the receiver.
bool StampNow(GstElement* appsrc, GstBuffer* buffer) {
  GstClockTime now = GST_CLOCK_TIME_NONE;
  if (!RunningTime(appsrc, &now)) return false;
  GST_BUFFER_PTS(buffer) = now;
  return true;
}

void SetCaps(GstElement* e, GstCaps* caps) {
  g_object_set(e, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

// webrtcbin offers only what its linked branch encodes (it intersects codec preferences with the
// pad's caps), so the rest of the voice engine's table is listed on each sending audio m-line
// after Opus; an answer chooses among them and Opus, listed first, is what gateways pick.
std::string AddVoiceCodecs(const std::string& sdp) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  std::string extra_pts, extra_maps;
  for (const cricket::CodecPref& pref : cricket::kCodecPrefs) {
    if (pref.payload_type == kAudioPayload) continue;
    extra_pts += " " + std::to_string(pref.payload_type);
    extra_maps += "a=rtpmap:" + std::to_string(pref.payload_type) + " " + pref.name + "/" +
                  std::to_string(pref.clockrate) +
                  (pref.channels > 1 ? "/" + std::to_string(pref.channels) : "") + "\r\n";
  }
  std::string out;
  bool audio = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.compare(0, 2, "m=") == 0) audio = line.compare(0, 8, "m=audio ") == 0;
    bool opus_line = audio && line.compare(0, 2, "m=") == 0 &&
                     line.find(" " + std::to_string(kAudioPayload)) != std::string::npos;
    out += line + (opus_line ? extra_pts : "") + "\r\n";
    const std::string opus_map = "a=rtpmap:" + std::to_string(kAudioPayload) + " ";
    if (audio && line.compare(0, opus_map.size(), opus_map) == 0) out += extra_maps;
  }
  return out;
}

// The bit rate a description caps its first video m-line at (b=TIAS in bit/s, else b=AS in
// kbit/s); 0 when it sets none.
int VideoCapBps(const std::string& sdp) {
  size_t video = sdp.find("m=video ");
  if (video == std::string::npos) return 0;
  size_t end = sdp.find("\nm=", video);
  const std::string section = sdp.substr(video, end == std::string::npos ? end : end - video);
  size_t tias = section.find("b=TIAS:");
  if (tias != std::string::npos) return atoi(section.c_str() + tias + 7);
  size_t as = section.find("b=AS:");
  if (as != std::string::npos) return 1000 * atoi(section.c_str() + as + 5);
  return 0;
}

// webrtcbin lists no goog-remb feedback; the offer asks for the far end's estimates, which
// steer the encoder's target.
std::string AddRembFeedback(const std::string& sdp) {
  const std::string map = "a=rtpmap:" + std::to_string(kVideoPayload) + " ";
  const std::string remb = "a=rtcp-fb:" + std::to_string(kVideoPayload) + " goog-remb";
  if (sdp.find(remb) != std::string::npos) return sdp;
  size_t at = sdp.find(map);
  if (at == std::string::npos) return sdp;
  size_t eol = sdp.find('\n', at);
  if (eol == std::string::npos) return sdp;
  std::string out = sdp;
  out.insert(eol + 1, remb + "\r\n");
  return out;
}

}  // namespace

// Pushes the track's frames or samples into one encoder branch.
struct PeerConnection::SendBranch : public VideoRendererInterface {
  rtc::scoped_refptr<MediaStreamInterface> stream;
  rtc::scoped_refptr<MediaStreamTrackInterface> track;
  bool audio = false;
  GstElement* appsrc = nullptr;  // owned by the pipeline
  GstPad* sink_pad = nullptr;    // webrtcbin's request pad, one reference held
  bool removed = false;
  std::mutex caps_mutex;
  int width = 0, height = 0;

  // Video: the encoder's target. `rate` and `applied_bps` are guarded by rate_mutex; the
  // frame thread sets the picture, the RTCP thread the estimates and the loss.
  GstElement* encoder = nullptr;    // owned by the pipeline
  GstElement* payloader = nullptr;  // owned by the pipeline
  std::mutex rate_mutex;
  VideoSendRate rate;
  int applied_bps = 0;

  // Gives the encoder a changed target; rate_mutex held.
  void ApplyRateLocked() {
    if (!encoder || rate.target() == applied_bps) return;
    applied_bps = rate.target();
    g_object_set(encoder, "target-bitrate", applied_bps, nullptr);
    LOG(LS_INFO) << "PeerConnection: video target " << applied_bps / 1000 << " kbit/s (ceiling "
                 << rate.ceiling() / 1000 << ")";
  }
  int target_bps() {
    std::lock_guard<std::mutex> lock(rate_mutex);
    return applied_bps;
  }
  uint32_t ssrc() {
    guint value = 0;
    if (payloader) g_object_get(payloader, "ssrc", &value, nullptr);
    return value;
  }

  void RenderFrame(const cricket::VideoFrame* frame) override {
    if (!frame || !appsrc) return;
    const int w = frame->width(), h = frame->height();
    if (w <= 0 || h <= 0) return;
    {
      std::lock_guard<std::mutex> lock(caps_mutex);
      if (w != width || h != height) {
        width = w;
        height = h;
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420",
                                            "width", G_TYPE_INT, w, "height", G_TYPE_INT, h,
                                            "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
        gst_caps_unref(caps);
        std::lock_guard<std::mutex> rate_lock(rate_mutex);
        rate.SetPicture(w, h);
        ApplyRateLocked();
      }
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const gsize size = static_cast<gsize>(w) * h + 2 * static_cast<gsize>(cw) * ch;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      if (buffer) gst_buffer_unref(buffer);
      return;
    }
    uint8_t* dst = map.data;
    auto copy_plane = [&dst](const uint8_t* src, int pitch, int pw, int ph) {
      for (int y = 0; y < ph; ++y, dst += pw) memcpy(dst, src + static_cast<size_t>(y) * pitch, pw);
    };
    copy_plane(frame->GetYPlane(), frame->GetYPitch(), w, h);
    copy_plane(frame->GetUPlane(), frame->GetUPitch(), cw, ch);
    copy_plane(frame->GetVPlane(), frame->GetVPitch(), cw, ch);
    gst_buffer_unmap(buffer, &map);
    if (StampNow(appsrc, buffer))
      gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
    else
      gst_buffer_unref(buffer);
  }

  // Audio time stamps count samples from the first block that found the clock: the RTP
  // time stamps then step by exactly one packet's samples, as receivers' jitter buffers expect.
  // Wall-clock stamps carry the pump's scheduling jitter into them, which receivers conceal as
  // gaps and overlaps. Mute and source changes only change the samples, never the count.
  GstClockTime audio_origin = GST_CLOCK_TIME_NONE;
  GstClockTime audio_base = GST_CLOCK_TIME_NONE;  // the base time audio_origin was read against
  uint64_t audio_samples = 0;

  // A new base time (the pipeline restarted) moves the origin so the count goes on from now.
  bool AnchorAudio() {
    const GstClockTime base = gst_element_get_base_time(appsrc);
    if (GST_CLOCK_TIME_IS_VALID(audio_origin) && base == audio_base) return true;
    GstClockTime now = GST_CLOCK_TIME_NONE;
    if (!RunningTime(appsrc, &now)) return false;
    const GstClockTime counted =
        gst_util_uint64_scale(audio_samples, GST_SECOND, PcmAudioSource::kSampleRate);
    audio_origin = now > counted ? now - counted : 0;
    audio_base = base;
    return true;
  }

  void PushAudio() {
    int16_t samples[kAudioBlock];
    AudioTrack* t = static_cast<AudioTrack*>(static_cast<AudioTrackInterface*>(track.get()));
    LocalAudioSource* src = dynamic_cast<LocalAudioSource*>(t->GetSource());
    if (src) {
      src->PullPcm(samples, kAudioBlock);
    } else {
      memset(samples, 0, sizeof(samples));
    }
    if (!track->enabled()) memset(samples, 0, sizeof(samples));
    // Blocks before the clock are taken and dropped, so the source's queue does not fill.
    if (!AnchorAudio()) return;
    GstBuffer* buffer = gst_buffer_new_memdup(samples, sizeof(samples));
    GST_BUFFER_PTS(buffer) =
        audio_origin + gst_util_uint64_scale(audio_samples, GST_SECOND, PcmAudioSource::kSampleRate);
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale(kAudioBlock, GST_SECOND, PcmAudioSource::kSampleRate);
    audio_samples += kAudioBlock;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
  }
};

// Shared by the connection, its element callbacks and the closures they post. `pc` is read and
// cleared only on the signalling thread; the receive maps are guarded by `mutex` because the
// streaming threads read them.
struct PeerConnection::Core {
  rtc::Thread* signaling = nullptr;
  PeerConnection* pc = nullptr;

  std::mutex mutex;
  std::map<int, rtc::scoped_refptr<VideoTrack>> remote_video;          // by m-line
  std::map<int, rtc::scoped_refptr<RemoteAudioSource>> remote_audio;  // by m-line
  // Under bundle the transceiver webrtcbin gives a received pad is a guess (a stream whose SSRC
  // it does not know yet, such as one whose packets come before the offer listing it, gets
  // m-line 0 for good); the SSRCs of the remote description say where a stream belongs.
  std::map<uint32_t, int> remote_ssrc_mline;

  // The audio pump: one 10 ms block per send branch per tick, paced by the clock.
  std::mutex audio_mutex;
  std::vector<SendBranch*> audio_branches;
  std::atomic<bool> pumping{false};
  std::thread pump;

  // Video branches the far end's RTCP steers; guarded by video_mutex (the RTCP thread reads it).
  std::mutex video_mutex;
  std::vector<SendBranch*> video_branches;
  std::set<guint> rtcp_sessions;  // sessions whose RTCP is watched; signalling thread only

  // Receiver reports and REMB, on the element's RTCP thread, before the session handles them.
  static void OnRtcp(GObject* session, GstBuffer* buffer, gpointer data);
  void RemoveVideoBranch(SendBranch* branch) {
    std::lock_guard<std::mutex> lock(video_mutex);
    video_branches.erase(std::remove(video_branches.begin(), video_branches.end(), branch),
                         video_branches.end());
  }

  static std::shared_ptr<Core> From(gpointer data) {
    return *static_cast<std::shared_ptr<Core>*>(data);
  }
  static void Free(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Core>*>(data); }
  static void Post(const std::shared_ptr<Core>& core, std::function<void(PeerConnection*)> fn) {
    PostTask(core->signaling, [core, fn] {
      if (core->pc) fn(core->pc);
    });
  }

  void StartPump() {
    if (pumping.exchange(true)) return;
    pump = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (pumping) {
        {
          std::lock_guard<std::mutex> lock(audio_mutex);
          for (SendBranch* b : audio_branches) b->PushAudio();
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void StopPump() {
    if (!pumping.exchange(false)) return;
    if (pump.joinable()) pump.join();
  }

  static void OnNegotiationNeeded(GstElement*, gpointer data) {
    Post(From(data), [](PeerConnection* pc) {
      if (!pc->closed()) pc->observer_->OnRenegotiationNeeded();
    });
  }
  static void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    std::string text = candidate ? candidate : "";
    Post(From(data), [mline, text](PeerConnection* pc) { pc->HandleCandidate(mline, text); });
  }
  static void OnNotify(GObject* obj, GParamSpec* spec, gpointer data) {
    std::string name = spec->name;
    gint value = 0;
    g_object_get(obj, spec->name, &value, nullptr);
    Post(From(data), [name, value](PeerConnection* pc) {
      if (name == "signaling-state")
        pc->HandleSignalingState(value);
      else if (name == "ice-connection-state")
        pc->HandleIceState(value);
      else if (name == "ice-gathering-state")
        pc->HandleGatheringState(value);
    });
  }
  static void OnDataChannel(GstElement*, GObject* channel, gpointer data) {
    gst_object_ref(channel);
    Post(From(data), [channel](PeerConnection* pc) {
      pc->HandleDataChannel(channel);
      gst_object_unref(channel);
    });
  }
  static void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);
  static GstFlowReturn OnVideoSample(GstAppSink* sink, gpointer data);
  static GstFlowReturn OnAudioSample(GstAppSink* sink, gpointer data);
};

namespace {

struct SinkTarget {
  std::shared_ptr<PeerConnection::Core> core;
  int mline;  // webrtcbin's guess, used while the SSRC is unknown
  bool has_ssrc;
  uint32_t ssrc;

  // Called with core->mutex held.
  int MlineLocked() const {
    if (has_ssrc) {
      auto it = core->remote_ssrc_mline.find(ssrc);
      if (it != core->remote_ssrc_mline.end()) return it->second;
    }
    return mline;
  }
};

void FreeSinkTarget(gpointer p) { delete static_cast<SinkTarget*>(p); }

GstElement* AddChain(GstElement* bin, const std::vector<const char*>& names, GstElement** last) {
  GstElement* first = nullptr;
  GstElement* prev = nullptr;
  for (const char* name : names) {
    GstElement* e = Make(name);
    if (!e) return nullptr;
    gst_bin_add(GST_BIN(bin), e);
    if (prev && !gst_element_link(prev, e)) {
      LOG(LS_ERROR) << "PeerConnection: cannot link to " << name;
      return nullptr;
    }
    if (!first) first = e;
    prev = e;
  }
  *last = prev;
  return first;
}

// A lost packet must not end the stream: the depayloader waits for and asks for a key frame
// (PLI) instead of passing a broken one on, and the decoder never turns errors into a stop.
void HardenReceiveChain(GstElement* first) {
  for (GstElement* e = GST_ELEMENT(gst_object_ref(first)); e;) {
    GObjectClass* klass = G_OBJECT_GET_CLASS(e);
    if (g_object_class_find_property(klass, "request-keyframe"))
      g_object_set(e, "request-keyframe", TRUE, nullptr);
    if (g_object_class_find_property(klass, "wait-for-keyframe"))
      g_object_set(e, "wait-for-keyframe", TRUE, nullptr);
    if (g_object_class_find_property(klass, "max-errors"))
      g_object_set(e, "max-errors", -1, nullptr);
    GstPad* src = gst_element_get_static_pad(e, "src");
    GstPad* peer = src ? gst_pad_get_peer(src) : nullptr;
    GstElement* next = peer ? gst_pad_get_parent_element(peer) : nullptr;
    if (peer) gst_object_unref(peer);
    if (src) gst_object_unref(src);
    gst_object_unref(e);
    e = next;
  }
}

}  // namespace

void PeerConnection::Core::OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  std::shared_ptr<Core> core = From(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  std::string media, encoding;
  guint ssrc = 0;
  bool has_ssrc = false;
  if (s) {
    ReadStructString(s, "media", &media);
    ReadStructString(s, "encoding-name", &encoding);
    has_ssrc = gst_structure_get_uint(s, "ssrc", &ssrc);
  }
  if (caps) gst_caps_unref(caps);
  int mline = -1;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    guint m = 0;
    g_object_get(transceiver, "mlineindex", &m, nullptr);
    mline = static_cast<int>(m);
    gst_object_unref(transceiver);
  }
  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
  if (!pipeline) return;
  std::vector<const char*> chain;
  bool video = media == "video";
  if (video && encoding == "VP8") {
    chain = {"queue", "rtpvp8depay", "vp8dec", "videoconvert", "appsink"};
  } else if (video && encoding == "H264") {
    chain = {"queue", "rtph264depay", "h264parse", "openh264dec", "videoconvert", "appsink"};
  } else if (media == "audio" && encoding == "OPUS") {
    chain = {"queue", "rtpopusdepay", "opusdec", "audioconvert", "audioresample", "appsink"};
  } else {
    chain = {"fakesink"};
  }
  LOG(LS_INFO) << "PeerConnection: receiving " << media << "/" << encoding << " on m-line "
               << mline << " (ssrc " << (has_ssrc ? std::to_string(ssrc) : "unknown") << ")";
  GstElement* last = nullptr;
  GstElement* first = AddChain(pipeline, chain, &last);
  if (first && last) HardenReceiveChain(first);
  if (first && last && std::string(chain.back()) == "appsink") {
    GstCaps* sink_caps =
        video ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr)
              : gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                    G_TYPE_INT, PcmAudioSource::kSampleRate, "channels",
                                    G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved",
                                    nullptr);
    g_object_set(last, "caps", sink_caps, "sync", FALSE, nullptr);
    gst_caps_unref(sink_caps);
    GstAppSinkCallbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.new_sample = video ? &Core::OnVideoSample : &Core::OnAudioSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(last), &callbacks,
                               new SinkTarget{core, mline, has_ssrc, ssrc}, &FreeSinkTarget);
  }
  if (first) {
    // Start the new elements, last first, before data can reach them.
    GstPad* sinkpad = gst_element_get_static_pad(first, "sink");
    GstElement* cur = GST_ELEMENT(gst_object_ref(last));
    while (cur) {
      gst_element_sync_state_with_parent(cur);
      GstElement* up = cur == first ? nullptr : Upstream(cur);
      gst_object_unref(cur);
      cur = up;
    }
    if (gst_pad_link(pad, sinkpad) != GST_PAD_LINK_OK)
      LOG(LS_ERROR) << "PeerConnection: cannot link the received pad";
    gst_object_unref(sinkpad);
  }
  gst_object_unref(pipeline);
}

GstFlowReturn PeerConnection::Core::OnVideoSample(GstAppSink* sink, gpointer data) {
  SinkTarget* target = static_cast<SinkTarget*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  rtc::scoped_refptr<VideoTrack> track;
  {
    std::lock_guard<std::mutex> lock(target->core->mutex);
    auto it = target->core->remote_video.find(target->MlineLocked());
    if (it != target->core->remote_video.end()) track = it->second;
  }
  GstCaps* caps = gst_sample_get_caps(sample);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  gint w = 0, h = 0;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (track && s && gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) &&
      w > 0 && h > 0 && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // GStreamer's I420 rows are padded to 4 bytes.
    const int ys = (w + 3) & ~3, cs = (cw + 3) & ~3;
    const gsize need = static_cast<gsize>(ys) * h + 2 * static_cast<gsize>(cs) * ch;
    if (map.size >= need) {
      cricket::WebRtcVideoFrame frame;
      GstClockTime pts = GST_BUFFER_PTS(buffer);
      frame.InitToEmptyBuffer(w, h, GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts) : 0);
      const uint8_t* src = map.data;
      auto copy_plane = [&src](uint8_t* dst, int pitch, int stride, int pw, int ph) {
        for (int y = 0; y < ph; ++y) memcpy(dst + static_cast<size_t>(y) * pitch, src + static_cast<size_t>(y) * stride, pw);
        src += static_cast<size_t>(stride) * ph;
      };
      copy_plane(frame.GetYPlane(), frame.GetYPitch(), ys, w, h);
      copy_plane(frame.GetUPlane(), frame.GetUPitch(), cs, cw, ch);
      copy_plane(frame.GetVPlane(), frame.GetVPitch(), cs, cw, ch);
      track->OnFrame(frame);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn PeerConnection::Core::OnAudioSample(GstAppSink* sink, gpointer data) {
  SinkTarget* target = static_cast<SinkTarget*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  rtc::scoped_refptr<RemoteAudioSource> source;
  {
    std::lock_guard<std::mutex> lock(target->core->mutex);
    auto it = target->core->remote_audio.find(target->MlineLocked());
    if (it != target->core->remote_audio.end()) source = it->second;
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (source && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::vector<int16_t> samples(map.size / 2);
    memcpy(samples.data(), map.data, samples.size() * 2);
    gst_buffer_unmap(buffer, &map);
    source->OnDecoded(samples.data(), samples.size());
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

namespace {

// The bit rate of a REMB feedback message's FCI ("REMB", count, exponent and mantissa); 0 when
// the FCI is something else.
int64_t RembBps(const guint8* fci, guint words) {
  if (!fci || words < 2 || memcmp(fci, "REMB", 4) != 0) return 0;
  const int exponent = fci[5] >> 2;
  const int64_t mantissa = (static_cast<int64_t>(fci[5] & 3) << 16) | (fci[6] << 8) | fci[7];
  return mantissa << exponent;
}

}  // namespace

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
        loss[ssrc] = fraction / 256.0;
      }
    } else if (type == GST_RTCP_TYPE_PSFB &&
               gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_AFB) {
      const int64_t bps =
          RembBps(gst_rtcp_packet_fb_get_fci(&packet), gst_rtcp_packet_fb_get_fci_length(&packet));
      if (bps > 0) remb = bps;
    }
  }
  gst_rtcp_buffer_unmap(&rtcp);
  if (remb <= 0 && loss.empty()) return;
  std::lock_guard<std::mutex> lock(core->video_mutex);
  for (SendBranch* b : core->video_branches) {
    auto it = loss.find(b->ssrc());
    std::lock_guard<std::mutex> rate_lock(b->rate_mutex);
    if (remb > 0) b->rate.OnRemb(remb);
    if (it != loss.end()) b->rate.OnLoss(it->second);
    b->ApplyRateLocked();
  }
}

rtc::scoped_refptr<PeerConnection> PeerConnection::Create(PeerConnectionFactory* factory,
                                                          const RTCConfiguration& configuration,
                                                          PeerConnectionObserver* observer) {
  rtc::scoped_refptr<PeerConnection> pc(
      new rtc::RefCountedObject<PeerConnection>(factory, observer));
  if (!pc->Initialize(configuration)) return nullptr;
  return pc;
}

PeerConnection::PeerConnection(PeerConnectionFactory* factory, PeerConnectionObserver* observer)
    : factory_(factory), observer_(observer), core_(new Core()) {
  core_->signaling = factory->signaling_thread();
  core_->pc = this;
}

bool PeerConnection::Initialize(const RTCConfiguration& configuration) {
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = Make("webrtcbin");
  if (!pipeline_ || !webrtc_) return false;
  gst_object_ref_sink(pipeline_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  int bundle = GST_WEBRTC_BUNDLE_POLICY_BALANCED;
  if (configuration.bundle_policy == kBundlePolicyMaxBundle)
    bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE;
  else if (configuration.bundle_policy == kBundlePolicyMaxCompat)
    bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT;
  g_object_set(webrtc_, "bundle-policy", bundle, "latency", 50, nullptr);
  if (configuration.type == kRelay)
    g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  GstWebRTCICE* agent = nullptr;
  g_object_get(webrtc_, "ice-agent", &agent, nullptr);
  if (agent) {
    if (configuration.tcp_candidate_policy == kTcpCandidatePolicyDisabled)
      g_object_set(agent, "ice-tcp", FALSE, nullptr);
    for (const std::string& address : NamespaceAddresses()) {
      gboolean ok = FALSE;
      g_signal_emit_by_name(agent, "add-local-ip-address", address.c_str(), &ok);
    }
    gst_object_unref(agent);
  }
  ApplyIceServers(configuration.servers);

  auto connect = [this](const char* name, GCallback cb) {
    g_signal_connect_data(webrtc_, name, cb, new std::shared_ptr<Core>(core_), &Core::Free,
                          GConnectFlags(0));
  };
  connect("on-negotiation-needed", G_CALLBACK(&Core::OnNegotiationNeeded));
  connect("on-ice-candidate", G_CALLBACK(&Core::OnIceCandidate));
  connect("notify::signaling-state", G_CALLBACK(&Core::OnNotify));
  connect("notify::ice-connection-state", G_CALLBACK(&Core::OnNotify));
  connect("notify::ice-gathering-state", G_CALLBACK(&Core::OnNotify));
  connect("on-data-channel", G_CALLBACK(&Core::OnDataChannel));
  connect("pad-added", G_CALLBACK(&Core::OnPadAdded));
  // Data channels must exist before PLAYING for the first offer to carry them.
  if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    LOG(LS_ERROR) << "PeerConnection: pipeline refused READY";
    return false;
  }
  return true;
}

PeerConnection::~PeerConnection() {
  // No callback reaches the observer from here on, kClosed included.
  core_->pc = nullptr;
  Close();
  if (pipeline_) gst_object_unref(pipeline_);
}

void PeerConnection::ApplyIceServers(const IceServers& servers) {
  for (const IceServer& server : servers) {
    std::vector<std::string> urls = server.urls;
    if (urls.empty() && !server.uri.empty()) urls.push_back(server.uri);
    for (const std::string& uri : urls) {
      std::string url = ServerUrl(uri, server.username, server.password);
      if (url.empty()) {
        LOG(LS_WARNING) << "PeerConnection: ignoring ICE server " << uri;
      } else if (url.compare(0, 5, "stun:") == 0) {
        g_object_set(webrtc_, "stun-server", url.c_str(), nullptr);
      } else {
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", url.c_str(), &ok);
        if (!ok) LOG(LS_WARNING) << "PeerConnection: TURN server refused: " << uri;
      }
    }
  }
}

bool PeerConnection::StartPipeline() {
  if (playing_) return true;
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    LOG(LS_ERROR) << "PeerConnection: pipeline refused PLAYING";
    return false;
  }
  playing_ = true;
  core_->StartPump();
  return true;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> PeerConnection::local_streams() {
  return local_streams_;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> PeerConnection::remote_streams() {
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> out;
  for (auto& entry : remote_streams_) out.push_back(entry.second);
  return out;
}

namespace {

// Runs `fn` on the signalling thread, waiting for it when called from elsewhere.
template <class R, class F>
R OnSignaling(rtc::Thread* thread, const F& fn) {
  if (thread->IsCurrent()) return fn();
  return thread->Invoke<R>(fn);
}

// Ties a promise reply to a handler run on the element's thread.
struct PromiseCtx {
  std::function<void(const GstStructure*)> on_reply;
};

void OnPromise(GstPromise* promise, gpointer data) {
  PromiseCtx* ctx = static_cast<PromiseCtx*>(data);
  const GstStructure* reply =
      gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise)
                                                              : nullptr;
  ctx->on_reply(reply);
  gst_promise_unref(promise);
}

GstPromise* NewPromise(std::function<void(const GstStructure*)> on_reply) {
  return gst_promise_new_with_change_func(
      &OnPromise, new PromiseCtx{std::move(on_reply)},
      [](gpointer d) { delete static_cast<PromiseCtx*>(d); });
}

std::string ReplyError(const GstStructure* reply) {
  if (!reply) return "no reply";
  GError* error = nullptr;
  if (gst_structure_has_field(reply, "error") &&
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
    std::string text = error->message ? error->message : "error";
    g_error_free(error);
    return text;
  }
  return std::string();
}

}  // namespace

bool PeerConnection::AddStream(MediaStreamInterface* stream) {
  return OnSignaling<bool>(factory_->signaling_thread(), [this, stream] {
    if (closed() || !stream) return false;
    for (auto& s : local_streams_)
      if (s.get() == stream) return false;
    for (auto& track : stream->GetAudioTracks())
      if (!AddAudioBranch(stream, track.get())) return false;
    for (auto& track : stream->GetVideoTracks())
      if (!AddVideoBranch(stream, track.get())) return false;
    local_streams_.push_back(stream);
    return true;
  });
}

bool PeerConnection::AddAudioBranch(MediaStreamInterface* stream, AudioTrackInterface* track) {
  GstElement* last = nullptr;
  GstElement* src = AddChain(pipeline_, {"appsrc", "audioconvert", "audioresample", "opusenc",
                                         "rtpopuspay", "capsfilter"}, &last);
  if (!src) return false;
  g_object_set(src, "format", GST_FORMAT_TIME, "is-live", TRUE, nullptr);
  SetCaps(src, gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                   G_TYPE_INT, PcmAudioSource::kSampleRate, "channels",
                                   G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved",
                                   nullptr));
  SetCaps(last, RtpCaps("audio", "OPUS", kAudioPayload, 48000));
  GstElement* payloader = Upstream(last);
  g_object_set(payloader, "pt", kAudioPayload, nullptr);
  gst_object_unref(payloader);
  GstPad* pad = LinkToWebrtc(last, stream->label());
  if (!pad) return false;
  std::unique_ptr<SendBranch> branch(new SendBranch());
  branch->stream = stream;
  branch->track = track;
  branch->audio = true;
  branch->appsrc = src;
  branch->sink_pad = pad;
  {
    std::lock_guard<std::mutex> lock(core_->audio_mutex);
    core_->audio_branches.push_back(branch.get());
  }
  branches_.push_back(std::move(branch));
  return true;
}

GstPad* PeerConnection::LinkToWebrtc(GstElement* last, const std::string& msid) {
  GstPad* pad = gst_element_request_pad_simple(webrtc_, "sink_%u");
  GstPad* out = gst_element_get_static_pad(last, "src");
  bool ok = pad && gst_pad_link(out, pad) == GST_PAD_LINK_OK;
  gst_object_unref(out);
  if (!ok) {
    LOG(LS_ERROR) << "PeerConnection: cannot link a send branch";
    if (pad) gst_object_unref(pad);
    return nullptr;
  }
  g_object_set(pad, "msid", msid.c_str(), nullptr);
  gst_bin_sync_children_states(GST_BIN(pipeline_));
  return pad;
}

bool PeerConnection::AddVideoBranch(MediaStreamInterface* stream, VideoTrackInterface* track) {
  GstElement* last = nullptr;
  GstElement* src = AddChain(pipeline_, {"appsrc", "queue", "videoconvert", "vp8enc",
                                         "rtpvp8pay", "capsfilter"}, &last);
  if (!src) return false;
  g_object_set(src, "format", GST_FORMAT_TIME, "is-live", TRUE, nullptr);
  SetCaps(last, RtpCaps("video", "VP8", kVideoPayload, 90000));
  GstElement* payloader = Upstream(last);
  g_object_set(payloader, "pt", kVideoPayload, "picture-id-mode", 2, nullptr);  // 15 bits
  GstElement* encoder = Upstream(payloader);
  std::unique_ptr<SendBranch> branch(new SendBranch());
  // Constant bit rate at the target, as real-time senders use: the rate controller's target is
  // what leaves, and a picture with little motion does not fall far below it.
  gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "partitions");
  gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
  g_object_set(encoder, "deadline", G_GINT64_CONSTANT(1), "cpu-used", 8, "keyframe-max-dist", 60,
               "min-quantizer", 2, "max-quantizer", 56, "buffer-size", 1000,
               "buffer-initial-size", 500, "buffer-optimal-size", 600, nullptr);
  branch->encoder = encoder;
  branch->payloader = payloader;
  {
    std::lock_guard<std::mutex> lock(branch->rate_mutex);
    branch->ApplyRateLocked();
  }
  gst_object_unref(encoder);
  gst_object_unref(payloader);
  GstPad* pad = LinkToWebrtc(last, stream->label());
  if (!pad) return false;
  branch->stream = stream;
  branch->track = track;
  branch->appsrc = src;
  branch->sink_pad = pad;
  track->AddRenderer(branch.get());
  {
    std::lock_guard<std::mutex> lock(core_->video_mutex);
    core_->video_branches.push_back(branch.get());
  }
  branches_.push_back(std::move(branch));
  return true;
}

void PeerConnection::RemoveStream(MediaStreamInterface* stream) {
  OnSignaling<bool>(factory_->signaling_thread(), [this, stream] {
    auto it = local_streams_.begin();
    while (it != local_streams_.end() && it->get() != stream) ++it;
    if (it == local_streams_.end()) return false;
    for (auto& branch : branches_) {
      if (branch->stream.get() != stream || branch->removed) continue;
      branch->removed = true;
      if (branch->audio) {
        std::lock_guard<std::mutex> lock(core_->audio_mutex);
        auto& list = core_->audio_branches;
        list.erase(std::remove(list.begin(), list.end(), branch.get()), list.end());
      } else {
        static_cast<VideoTrackInterface*>(branch->track.get())->RemoveRenderer(branch.get());
        core_->RemoveVideoBranch(branch.get());
      }
      // The m-line stays and keeps its direction (webrtcbin cannot change it once negotiated);
      // it stops carrying media and loses its msid, which is what the remote side goes by.
    }
    local_streams_.erase(it);
    observer_->OnRenegotiationNeeded();
    return true;
  });
}

void PeerConnection::AddReceiveOnly(bool audio, bool video) {
  bool has_audio = false, has_video = false;
  for (auto& b : branches_) (b->audio ? has_audio : has_video) = true;
  auto add = [this](const char* media, const char* encoding, int payload, int rate) {
    GstCaps* caps = RtpCaps(media, encoding, payload, rate);
    GstWebRTCRTPTransceiver* t = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
    gst_caps_unref(caps);
    if (t) gst_object_unref(t);
  };
  if (audio && !has_audio && !receive_only_audio_) {
    receive_only_audio_ = true;
    add("audio", "OPUS", kAudioPayload, 48000);
  }
  if (video && !has_video && !receive_only_video_) {
    receive_only_video_ = true;
    add("video", "VP8", kVideoPayload, 90000);
  }
}

void PeerConnection::WhenCapsReady(std::function<void()> then, int tries_left) {
  bool ready = true;
  for (auto& b : branches_)
    if (!b->removed && !gst_pad_has_current_caps(b->sink_pad)) ready = false;
  if (closed() || ready || tries_left <= 0) {
    if (!ready && !closed())
      LOG(LS_WARNING) << "PeerConnection: a local track gave no media in time";
    then();
    return;
  }
  std::shared_ptr<Core> core = core_;
  PostDelayedTask(core->signaling, kCapsWaitMs, [core, then, tries_left] {
    if (core->pc) core->pc->WhenCapsReady(then, tries_left - 1);
  });
}

void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                 const MediaConstraintsInterface* constraints) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> obs(observer);
  bool audio = false, video = false;
  FindConstraint(constraints, MediaConstraintsInterface::kOfferToReceiveAudio, &audio, nullptr);
  FindConstraint(constraints, MediaConstraintsInterface::kOfferToReceiveVideo, &video, nullptr);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs, audio, video] {
    if (!obs) return false;
    ChainOperation([this, obs, audio, video](std::function<void()> done) {
      if (closed()) {
        obs->OnFailure("CreateOffer called when PeerConnection is closed.");
        return done();
      }
      AddReceiveOnly(audio, video);
      if (!StartPipeline()) {
        obs->OnFailure("Failed to start media.");
        return done();
      }
      WhenCapsReady([this, obs, done] { CreateDescription(true, obs, done); }, kCapsWaitTries);
    });
    return true;
  });
}

void PeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer,
                                  const MediaConstraintsInterface*) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> obs(observer);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs] {
    if (!obs) return false;
    ChainOperation([this, obs](std::function<void()> done) {
      if (closed() || !remote_description_ ||
          remote_description_->type() != SessionDescriptionInterface::kOffer) {
        obs->OnFailure("CreateAnswer can't be called before SetRemoteDescription with an offer.");
        return done();
      }
      WhenCapsReady([this, obs, done] { CreateDescription(false, obs, done); }, kCapsWaitTries);
    });
    return true;
  });
}

void PeerConnection::ChainOperation(Operation op) {
  operations_.push_back(std::move(op));
  RunOperations();
}

void PeerConnection::RunOperations() {
  if (running_operations_) return;  // the loop below picks up what was added
  rtc::scoped_refptr<PeerConnection> self(this);  // an observer may drop the last reference
  running_operations_ = true;
  while (!operation_running_ && !operations_.empty()) {
    Operation op = std::move(operations_.front());
    operations_.pop_front();
    operation_running_ = true;
    const unsigned serial = ++operation_serial_;
    std::shared_ptr<Core> core = core_;
    op([core, serial] {
      PeerConnection* pc = core->pc;
      if (!pc || pc->operation_serial_ != serial || !pc->operation_running_) return;
      pc->operation_running_ = false;
      pc->RunOperations();
    });
  }
  running_operations_ = false;
}

void PeerConnection::CreateDescription(bool offer,
                                       rtc::scoped_refptr<CreateSessionDescriptionObserver> obs,
                                       std::function<void()> done) {
  if (closed()) return done();  // closed while waiting for caps: ends silently, as in flight
  std::shared_ptr<Core> core = core_;
  const char* type = offer ? SessionDescriptionInterface::kOffer
                           : SessionDescriptionInterface::kAnswer;
  GstPromise* promise = NewPromise([core, obs, type, done](const GstStructure* reply) {
    GstWebRTCSessionDescription* desc = nullptr;
    std::string error = ReplyError(reply);
    std::string text;
    if (error.empty() &&
        gst_structure_get(reply, type, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr) &&
        desc) {
      gchar* t = gst_sdp_message_as_text(desc->sdp);
      text = t ? t : "";
      g_free(t);
      gst_webrtc_session_description_free(desc);
    } else if (error.empty()) {
      error = "no description";
    }
    Core::Post(core, [obs, type, text, error, done](PeerConnection* pc) {
      if (pc->closed()) return done();
      SdpParseError parse;
      SessionDescriptionInterface* d =
          error.empty() ? CreateSessionDescription(
                              type,
                              strcmp(type, SessionDescriptionInterface::kOffer) == 0
                                  ? AddRembFeedback(AddVoiceCodecs(pc->MungeLocal(text)))
                                  : pc->MungeLocal(text),
                              &parse)
                        : nullptr;
      if (d)
        obs->OnSuccess(d);
      else
        obs->OnFailure(error.empty() ? parse.description : error);
      done();
    });
  });
  g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
}

int PeerConnection::MlineOf(const SendBranch& branch) {
  if (!branch.sink_pad) return -1;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(branch.sink_pad, "transceiver", &transceiver, nullptr);
  if (!transceiver) return -1;
  guint mline = G_MAXUINT;
  g_object_get(transceiver, "mlineindex", &mline, nullptr);
  int index = -1;
  if (mline != G_MAXUINT) {
    index = static_cast<int>(mline);
  } else {
    // Not negotiated yet: new m-lines follow the transceivers' order.
    GArray* all = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &all);
    for (guint i = 0; all && i < all->len; ++i)
      if (g_array_index(all, GstWebRTCRTPTransceiver*, i) == transceiver) index = i;
    if (all) g_array_unref(all);
  }
  gst_object_unref(transceiver);
  return index;
}

std::string PeerConnection::MungeLocal(const std::string& sdp) {
  std::vector<SdpMsid> msids;
  for (auto& b : branches_) {
    int i = MlineOf(*b);
    if (i < 0) continue;
    if (static_cast<size_t>(i) >= msids.size()) msids.resize(i + 1);
    msids[i].set = true;
    if (!b->removed) {
      msids[i].label = b->stream->label();
      msids[i].track_id = b->track->id();
    }
  }
  return RewriteMsid(sdp, msids);
}

void PeerConnection::SetLocalDescription(SetSessionDescriptionObserver* observer,
                                         SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> obs(observer);
  std::shared_ptr<SessionDescriptionInterface> held(desc);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs, held] {
    ChainOperation([this, obs, held](std::function<void()> done) {
      SetDescription(true, obs, held, done);
    });
    return true;
  });
}

void PeerConnection::SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                          SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> obs(observer);
  std::shared_ptr<SessionDescriptionInterface> held(desc);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs, held] {
    ChainOperation([this, obs, held](std::function<void()> done) {
      SetDescription(false, obs, held, done);
    });
    return true;
  });
}

void PeerConnection::SetDescription(bool local,
                                    rtc::scoped_refptr<SetSessionDescriptionObserver> obs,
                                    std::shared_ptr<SessionDescriptionInterface> held,
                                    std::function<void()> done) {
  SessionDescriptionInterface* desc = held.get();
  auto fail = [this, obs, done](const std::string& error) {
    std::shared_ptr<Core> core = core_;
    Core::Post(core, [obs, error, done](PeerConnection*) {
      if (obs) obs->OnFailure(error);
      done();
    });
  };
  if (!desc) return fail("SessionDescription is NULL.");
  if (closed()) return fail("Called in wrong state: closed");
  std::string text;
  desc->ToString(&text);
  if (local) text = MungeLocal(text);
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK || !msg)
    return fail("Failed to parse SessionDescription.");
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (desc->type() == SessionDescriptionInterface::kAnswer)
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (desc->type() == SessionDescriptionInterface::kPrAnswer)
    type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  GstWebRTCSessionDescription* gdesc = gst_webrtc_session_description_new(type, msg);
  if (!local && !StartPipeline()) {
    gst_webrtc_session_description_free(gdesc);
    return fail("Failed to start media.");
  }
  std::shared_ptr<Core> core = core_;
  // The description now says what was applied, munging included.
  std::string type_text = desc->type();
  std::shared_ptr<SessionDescriptionInterface> applied(
      local ? CreateSessionDescription(type_text, text) : nullptr);
  if (!applied) applied = held;
  GstPromise* promise = NewPromise([core, obs, local, applied, done](const GstStructure* reply) {
    std::string error = reply ? ReplyError(reply) : std::string();
    Core::Post(core, [obs, local, applied, error, done](PeerConnection* pc) {
      if (pc->closed()) return done();
      if (!error.empty()) {
        if (obs) obs->OnFailure(error);
        return done();
      }
      std::string sdp;
      applied->ToString(&sdp);
      pc->OnDescriptionSet(local, CreateSessionDescription(applied->type(), sdp));
      if (obs) obs->OnSuccess();
      done();
    });
  });
  g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description",
                        gdesc, promise);
  gst_webrtc_session_description_free(gdesc);
}

void PeerConnection::OnDescriptionSet(bool local, SessionDescriptionInterface* desc) {
  if (!desc) return;
  std::string text;
  desc->ToString(&text);
  if (local) {
    local_description_.reset(desc);
    local_info_ = ParseSdpInfo(text);
  } else {
    remote_description_.reset(desc);
    remote_info_ = ParseSdpInfo(text);
    UpdateRemoteStreams(remote_info_);
    const int cap = VideoCapBps(text);
    std::lock_guard<std::mutex> lock(core_->video_mutex);
    for (SendBranch* b : core_->video_branches) {
      std::lock_guard<std::mutex> rate_lock(b->rate_mutex);
      b->rate.SetCap(cap);
      b->ApplyRateLocked();
    }
  }
  WatchRtcp();
}

void PeerConnection::WatchRtcp() {
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
  if (!rtpbin) return;
  const guint sessions = static_cast<guint>(std::max<size_t>(1, local_info_.media.size()));
  for (guint id = 0; id < sessions; ++id) {
    if (core_->rtcp_sessions.count(id)) continue;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
    if (!session) continue;
    core_->rtcp_sessions.insert(id);
    g_signal_connect_data(session, "on-receiving-rtcp", G_CALLBACK(&Core::OnRtcp),
                          new std::shared_ptr<Core>(core_), &Core::Free, GConnectFlags(0));
    g_object_unref(session);
  }
  gst_object_unref(rtpbin);
}

void PeerConnection::UpdateRemoteStreams(const SdpInfo& info) {
  std::map<std::string, std::vector<int>> wanted;  // label -> m-lines
  for (size_t i = 0; i < info.media.size(); ++i)
    if (info.media[i].sends()) wanted[info.media[i].stream_label].push_back(static_cast<int>(i));

  std::vector<rtc::scoped_refptr<MediaStreamInterface>> removed, added;
  std::unique_lock<std::mutex> lock(core_->mutex);
  for (auto it = remote_streams_.begin(); it != remote_streams_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    removed.push_back(it->second);
    it = remote_streams_.erase(it);
  }
  // Every m-line mapping is rebuilt from the description; tracks of kept streams are reused.
  std::map<int, rtc::scoped_refptr<VideoTrack>> video;
  std::map<int, rtc::scoped_refptr<RemoteAudioSource>> audio;
  for (auto& entry : wanted) {
    rtc::scoped_refptr<MediaStreamInterface>& stream = remote_streams_[entry.first];
    bool is_new = !stream;
    if (is_new) stream = MediaStream::Create(entry.first).get();
    std::set<std::string> ids;
    for (int mline : entry.second) {
      const SdpMedia& m = info.media[mline];
      ids.insert(m.track_id);
      if (m.kind == "video") {
        rtc::scoped_refptr<VideoTrackInterface> t = stream->FindVideoTrack(m.track_id);
        rtc::scoped_refptr<VideoTrack> vt;
        auto old = core_->remote_video.find(mline);
        if (t && old != core_->remote_video.end() && old->second.get() == t.get()) {
          vt = old->second;
        } else if (!t) {
          vt = VideoTrack::Create(m.track_id);
          stream->AddTrack(vt.get());
        } else {
          for (auto& e : core_->remote_video)
            if (e.second.get() == t.get()) vt = e.second;
        }
        if (vt) video[mline] = vt;
      } else {
        rtc::scoped_refptr<AudioTrackInterface> t = stream->FindAudioTrack(m.track_id);
        if (!t) {
          rtc::scoped_refptr<RemoteAudioSource> src =
              RemoteAudioSource::Create(factory_->getVoiceEngine());
          stream->AddTrack(AudioTrack::Create(m.track_id, src.get()).get());
          audio[mline] = src;
        } else {
          AudioSourceInterface* src = static_cast<AudioTrack*>(t.get())->GetSource();
          audio[mline] = static_cast<RemoteAudioSource*>(src);
        }
      }
    }
    for (auto& t : stream->GetAudioTracks())
      if (!ids.count(t->id())) stream->RemoveTrack(t.get());
    for (auto& t : stream->GetVideoTracks())
      if (!ids.count(t->id())) stream->RemoveTrack(t.get());
    if (is_new) added.push_back(stream);
  }
  core_->remote_video.swap(video);
  core_->remote_audio.swap(audio);
  core_->remote_ssrc_mline.clear();
  for (size_t i = 0; i < info.media.size(); ++i)
    for (uint32_t ssrc : info.media[i].ssrcs)
      core_->remote_ssrc_mline[ssrc] = static_cast<int>(i);
  lock.unlock();
  for (auto& s : removed) observer_->OnRemoveStream(s.get());
  for (auto& s : added) observer_->OnAddStream(s.get());
}

bool PeerConnection::UpdateIce(const IceServers& configuration,
                               const MediaConstraintsInterface*) {
  return OnSignaling<bool>(factory_->signaling_thread(), [this, &configuration] {
    if (closed()) return false;
    ApplyIceServers(configuration);
    return true;
  });
}

bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
  return OnSignaling<bool>(factory_->signaling_thread(), [this, candidate] {
    std::string text;
    if (closed() || !candidate || !candidate->ToString(&text)) return false;
    if (candidate->sdp_mline_index() < 0) return false;
    const guint mline = static_cast<guint>(candidate->sdp_mline_index());
    // Waits behind a description being applied; before any remote description the element
    // keeps candidates itself.
    ChainOperation([this, mline, text](std::function<void()> done) {
      if (!closed()) g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, text.c_str());
      done();
    });
    return true;
  });
}

rtc::scoped_refptr<DataChannelInterface> PeerConnection::CreateDataChannel(
    const std::string& label, const DataChannelInit* config) {
  return OnSignaling<rtc::scoped_refptr<DataChannelInterface>>(
      factory_->signaling_thread(),
      [this, &label, config]() -> rtc::scoped_refptr<DataChannelInterface> {
        if (closed() || factory_->options().disable_sctp_data_channels) return nullptr;
        DataChannelInit init;
        if (config) init = *config;
        GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN,
                                               init.ordered, nullptr);
        if (init.maxRetransmits >= 0)
          gst_structure_set(opts, "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
        if (init.maxRetransmitTime >= 0)
          gst_structure_set(opts, "max-packet-lifetime", G_TYPE_INT, init.maxRetransmitTime,
                            nullptr);
        if (!init.protocol.empty())
          gst_structure_set(opts, "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
        if (init.negotiated && init.id >= 0)
          gst_structure_set(opts, "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, init.id,
                            nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), opts, &channel);
        gst_structure_free(opts);
        if (!channel) {
          LOG(LS_ERROR) << "PeerConnection: data channel " << label << " refused";
          return nullptr;
        }
        rtc::scoped_refptr<DataChannel> dc =
            DataChannel::Create(factory_->signaling_thread(), channel);
        gst_object_unref(channel);
        return dc.get();
      });
}

bool PeerConnection::GetStats(StatsObserver* observer, MediaStreamTrackInterface*,
                              StatsOutputLevel) {
  rtc::scoped_refptr<StatsObserver> obs(observer);
  return OnSignaling<bool>(factory_->signaling_thread(), [this, obs] {
    if (closed() || !obs || !playing_) return false;
    std::shared_ptr<Core> core = core_;
    GstPromise* promise = NewPromise([core, obs](const GstStructure* reply) {
      GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
      PostTask(core->signaling, [core, obs, copy] {
        if (core->pc && !core->pc->closed()) core->pc->BuildReports(obs, copy);
        if (copy) gst_structure_free(copy);
      });
    });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    return true;
  });
}

void PeerConnection::BuildReports(rtc::scoped_refptr<StatsObserver> obs, void* data) {
  const GstStructure* stats = static_cast<const GstStructure*>(data);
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
    gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &t, nullptr);
    return t;
  };
  std::map<guint64, double> rtt_ms;  // local SSRC -> round trip
  for (const GstStructure* s : entries) {
    double rtt = 0;
    if (type_of(s) == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP &&
        gst_structure_get_double(s, "round-trip-time", &rtt))
      rtt_ms[ReadU64(s, "ssrc")] = rtt * 1000.0;
  }
  std::vector<std::unique_ptr<StatsReport>> owned;
  for (const GstStructure* s : entries) {
    GstWebRTCStatsType t = type_of(s);
    if (t != GST_WEBRTC_STATS_OUTBOUND_RTP && t != GST_WEBRTC_STATS_INBOUND_RTP) continue;
    const bool send = t == GST_WEBRTC_STATS_OUTBOUND_RTP;
    const guint64 ssrc = ReadU64(s, "ssrc");
    const SdpInfo& info = send ? local_info_ : remote_info_;
    int mline = info.FindSsrc(static_cast<uint32_t>(ssrc));
    std::unique_ptr<StatsReport> r(new StatsReport(StatsReport::NewSsrcId(
        static_cast<uint32_t>(ssrc), send ? StatsReport::kSend : StatsReport::kReceive)));
    double ts = 0;
    gst_structure_get_double(s, "timestamp", &ts);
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
      r->AddInt64(StatsReport::kStatsValueNameBytesReceived, ReadI64(s, "bytes-received"));
      r->AddInt(StatsReport::kStatsValueNamePacketsReceived,
                static_cast<int>(ReadI64(s, "packets-received")));
      r->AddInt(StatsReport::kStatsValueNamePacketsLost,
                static_cast<int>(ReadI64(s, "packets-lost")));
      if (kind == "audio") {
        std::lock_guard<std::mutex> lock(core_->mutex);
        auto it = core_->remote_audio.find(mline);
        int level = 0;
        if (it != core_->remote_audio.end() && it->second->GetSignalLevel(&level))
          r->AddInt(StatsReport::kStatsValueNameAudioOutputLevel, level);
      }
    }
    owned.push_back(std::move(r));
  }
  StatsReports reports;
  for (auto& r : owned) reports.push_back(r.get());
  obs->OnComplete(reports);
}

void PeerConnection::HandleSignalingState(int gst_state) {
  if (closed()) return;
  SignalingState state = MapSignaling(gst_state);
  if (state == signaling_state_) return;
  signaling_state_ = state;
  observer_->OnSignalingChange(state);
}

void PeerConnection::HandleIceState(int gst_state) {
  if (closed()) return;
  IceConnectionState state = static_cast<IceConnectionState>(gst_state);
  if (state == ice_state_ || state < kIceConnectionNew || state >= kIceConnectionMax) return;
  ice_state_ = state;
  if (state == kIceConnectionConnected || state == kIceConnectionCompleted) WatchRtcp();
  observer_->OnIceConnectionChange(state);
}

void PeerConnection::HandleGatheringState(int gst_state) {
  if (closed()) return;
  IceGatheringState state = static_cast<IceGatheringState>(gst_state);
  if (state == gathering_state_ || state < kIceGatheringNew || state > kIceGatheringComplete)
    return;
  gathering_state_ = state;
  observer_->OnIceGatheringChange(state);
}

void PeerConnection::HandleCandidate(unsigned mline, const std::string& candidate) {
  if (closed() || candidate.empty()) return;
  std::string mid = std::to_string(mline);
  if (mline < local_info_.media.size() && !local_info_.media[mline].mid.empty())
    mid = local_info_.media[mline].mid;
  JsepIceCandidate c(mid, static_cast<int>(mline), candidate);
  observer_->OnIceCandidate(&c);
}

void PeerConnection::HandleDataChannel(void* channel) {
  if (closed()) return;
  rtc::scoped_refptr<DataChannel> dc = DataChannel::Create(
      factory_->signaling_thread(), static_cast<GstWebRTCDataChannel*>(channel));
  if (dc) observer_->OnDataChannel(dc.get());
}

void PeerConnection::Close() {
  OnSignaling<bool>(factory_->signaling_thread(), [this] {
    if (closed()) return false;
    const bool notify = core_->pc != nullptr;
    signaling_state_ = kClosed;
    core_->StopPump();
    for (auto& b : branches_) {
      if (!b->audio && !b->removed)
        static_cast<VideoTrackInterface*>(b->track.get())->RemoveRenderer(b.get());
      if (!b->audio) core_->RemoveVideoBranch(b.get());
      b->removed = true;
    }
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    for (auto& b : branches_) {
      if (b->sink_pad) gst_object_unref(b->sink_pad);
      b->sink_pad = nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->remote_video.clear();
      core_->remote_audio.clear();
    }
    if (notify) observer_->OnSignalingChange(kClosed);
    // The operation in flight ends silently; waiting ones fail as closed, unless the
    // connection is going away.
    ++operation_serial_;
    operation_running_ = false;
    if (notify)
      RunOperations();
    else
      operations_.clear();
    return true;
  });
}

}  // namespace webrtc
