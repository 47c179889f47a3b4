// Received media: a decoder chain for each pad webrtcbin adds, ending in an appsink whose
// samples go to the remote track of their m-line.

#include <cstring>

#include <gst/app/gstappsink.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "webrtc/api/gstframebuffer.h"
#include "webrtc/api/peerconnection_internal.h"
#include "webrtc/base/logging.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace webrtc {

namespace {

bool ReadStructString(const GstStructure* s, const char* field, std::string* out) {
  const gchar* v = gst_structure_get_string(s, field);
  if (!v) return false;
  *out = v;
  return true;
}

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

  // The entry of one of the core's remote maps for this target's m-line; null when none.
  template <class Map>
  typename Map::mapped_type Find(const Map& map) const {
    std::lock_guard<std::mutex> lock(core->mutex);
    auto it = map.find(MlineLocked());
    return it != map.end() ? it->second : typename Map::mapped_type();
  }
};

void FreeSinkTarget(gpointer p) { delete static_cast<SinkTarget*>(p); }

// A lost packet must not end the stream: the depayloader waits for and asks for a key frame
// (PLI) instead of passing a broken one on, and the decoder never turns errors into a stop.
void HardenReceiveChain(GstElement* first) {
  for (rtc::GstRef<GstElement> e = rtc::GstRef<GstElement>::Ref(first); e;) {
    GObjectClass* klass = G_OBJECT_GET_CLASS(e.get());
    if (g_object_class_find_property(klass, "request-keyframe"))
      g_object_set(e.get(), "request-keyframe", TRUE, nullptr);
    if (g_object_class_find_property(klass, "wait-for-keyframe"))
      g_object_set(e.get(), "wait-for-keyframe", TRUE, nullptr);
    if (g_object_class_find_property(klass, "max-errors"))
      g_object_set(e.get(), "max-errors", -1, nullptr);
    rtc::GstRef<GstPad> src(gst_element_get_static_pad(e.get(), "src"));
    rtc::GstRef<GstPad> peer(src ? gst_pad_get_peer(src.get()) : nullptr);
    e.reset(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
  }
}

}  // namespace

void PeerConnection::Core::OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  std::shared_ptr<Core> core = From(data);
  rtc::GstOwned<GstCaps> caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  const GstStructure* s = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  std::string media, encoding;
  guint ssrc = 0;
  bool has_ssrc = false;
  if (s) {
    ReadStructString(s, "media", &media);
    ReadStructString(s, "encoding-name", &encoding);
    has_ssrc = gst_structure_get_uint(s, "ssrc", &ssrc);
  }
  caps.reset();
  int mline = -1;
  rtc::GstRef<GstWebRTCRTPTransceiver> transceiver;
  g_object_get(pad, "transceiver", transceiver.out(), nullptr);
  if (transceiver) {
    guint m = 0;
    g_object_get(transceiver.get(), "mlineindex", &m, nullptr);
    mline = static_cast<int>(m);
  }
  rtc::GstRef<GstElement> pipeline(GST_ELEMENT(gst_element_get_parent(webrtc)));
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
  GstElement* first = AddChain(pipeline.get(), chain, &last);
  if (first && last) HardenReceiveChain(first);
  if (first && last && std::string(chain.back()) == "appsink") {
    rtc::GstOwned<GstCaps> sink_caps(
        video ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr)
              : gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                    G_TYPE_INT, PcmAudioSource::kSampleRate, "channels",
                                    G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved",
                                    nullptr));
    g_object_set(last, "caps", sink_caps.get(), "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.new_sample = video ? &Core::OnVideoSample : &Core::OnAudioSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(last), &callbacks,
                               new SinkTarget{core, mline, has_ssrc, ssrc}, &FreeSinkTarget);
  }
  if (first) {
    // Start the new elements, last first, before data can reach them.
    rtc::GstRef<GstPad> sinkpad(gst_element_get_static_pad(first, "sink"));
    for (rtc::GstRef<GstElement> cur = rtc::GstRef<GstElement>::Ref(last); cur;) {
      gst_element_sync_state_with_parent(cur.get());
      cur = cur.get() == first ? rtc::GstRef<GstElement>() : Upstream(cur.get());
    }
    if (gst_pad_link(pad, sinkpad.get()) != GST_PAD_LINK_OK)
      LOG(LS_ERROR) << "PeerConnection: cannot link the received pad";
  }
}

GstFlowReturn PeerConnection::Core::OnVideoSample(GstAppSink* sink, gpointer data) {
  SinkTarget* target = static_cast<SinkTarget*>(data);
  rtc::GstOwned<GstSample> sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_OK;
  rtc::scoped_refptr<VideoTrack> track = target->Find(target->core->remote_video);
  if (track) {
    // The decoded pixels stay in their buffer; the frame holds it while anyone shares the frame.
    rtc::scoped_refptr<GstFrameBuffer> pixels = GstFrameBuffer::Wrap(sample.get());
    if (pixels) {
      const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample.get()));
      const int64_t time_ns = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts) : 0;
      cricket::WebRtcVideoFrame frame(pixels, time_ns, kVideoRotation_0);
      track->OnFrame(frame);
    }
  }
  return GST_FLOW_OK;
}

GstFlowReturn PeerConnection::Core::OnAudioSample(GstAppSink* sink, gpointer data) {
  SinkTarget* target = static_cast<SinkTarget*>(data);
  rtc::GstOwned<GstSample> sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_OK;
  rtc::scoped_refptr<RemoteAudioSource> source = target->Find(target->core->remote_audio);
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  GstMapInfo map;
  if (source && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::vector<int16_t> samples(map.size / 2);
    memcpy(samples.data(), map.data, samples.size() * 2);
    gst_buffer_unmap(buffer, &map);
    source->OnDecoded(samples.data(), samples.size());
  }
  return GST_FLOW_OK;
}

}  // namespace webrtc
