// Local streams: an encoder branch per track linked to a sink pad of webrtcbin, the audio pump,
// receive-only m-lines and the wait for the branches' caps.

#include <chrono>
#include <cstring>

#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "webrtc/api/gstframebuffer.h"
#include "webrtc/api/peerconnection_internal.h"
#include "webrtc/api/peerconnection_sdp.h"
#include "webrtc/api/peerconnectionfactory.h"
#include "webrtc/base/logging.h"

namespace webrtc {

namespace {

const size_t kAudioBlock = PcmAudioSource::kSampleRate / 100;  // the source's 10 ms
// Blocks per push: one Opus packet (20 ms), which the encoder waits for anyway; pushing it
// whole halves the pump's and the branch's wake-ups.
const size_t kBlocksPerPush = 2;
const size_t kPushSamples = kBlocksPerPush * kAudioBlock;

rtc::GstOwned<GstCaps> RtpCaps(const char* media, const char* encoding, int payload, int rate) {
  return rtc::GstOwned<GstCaps>(gst_caps_new_simple(
      "application/x-rtp", "media", G_TYPE_STRING, media, "encoding-name", G_TYPE_STRING,
      encoding, "payload", G_TYPE_INT, payload, "clock-rate", G_TYPE_INT, rate, nullptr));
}

// The pipeline's running time; false until the element plays (before that its base time may
// still be unset, which would make the clock's absolute time pass for running time).
bool RunningTime(GstElement* element, GstClockTime* out) {
  GST_OBJECT_LOCK(element);
  const bool playing = GST_STATE(element) == GST_STATE_PLAYING;
  GST_OBJECT_UNLOCK(element);
  if (!playing) return false;
  rtc::GstRef<GstClock> clock(gst_element_get_clock(element));
  if (!clock) return false;
  GstClockTime now = gst_clock_get_time(clock.get());
  GstClockTime base = gst_element_get_base_time(element);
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

// A copy of the frame's pixels in GStreamer's I420 layout of its size (rows padded to 4 bytes,
// chroma planes after an even number of luma rows); null when that cannot be made.
rtc::GstOwned<GstBuffer> CopyI420(const cricket::VideoFrame* frame) {
  GstVideoInfo info;
  if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, frame->width(), frame->height()))
    return nullptr;
  rtc::GstOwned<GstBuffer> buffer(
      gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr));
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE)) return nullptr;
  const uint8_t* planes[] = {frame->GetYPlane(), frame->GetUPlane(), frame->GetVPlane()};
  const int pitches[] = {frame->GetYPitch(), frame->GetUPitch(), frame->GetVPitch()};
  for (int p = 0; p < 3; ++p) {
    const int cols = GST_VIDEO_INFO_COMP_WIDTH(&info, p);
    const int rows = GST_VIDEO_INFO_COMP_HEIGHT(&info, p);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, p);
    uint8_t* dst = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, p);
    for (int y = 0; y < rows; ++y)
      memcpy(dst + static_cast<size_t>(y) * stride, planes[p] + static_cast<size_t>(y) * pitches[p],
             cols);
  }
  gst_buffer_unmap(buffer.get(), &map);
  return buffer;
}

// Frees what an appsrc callback was given, with the element.
void FreeCore(gpointer data) { delete static_cast<std::shared_ptr<PeerConnection::Core>*>(data); }

void SetCaps(GstElement* e, const rtc::GstOwned<GstCaps>& caps) {
  g_object_set(e, "caps", caps.get(), nullptr);
}

}  // namespace

void PeerConnection::SendBranch::ApplyRateLocked() {
  if (!encoder || rate.target() == applied_bps) return;
  applied_bps = rate.target();
  g_object_set(encoder, "target-bitrate", applied_bps, nullptr);
  LOG(LS_INFO) << "PeerConnection: video target " << applied_bps / 1000 << " kbit/s (ceiling "
               << rate.ceiling() / 1000 << ")";
}

int PeerConnection::SendBranch::target_bps() {
  std::lock_guard<std::mutex> lock(rate_mutex);
  return applied_bps;
}

uint32_t PeerConnection::SendBranch::ssrc() {
  guint value = 0;
  if (payloader) g_object_get(payloader, "ssrc", &value, nullptr);
  return value;
}

void PeerConnection::SendBranch::RenderFrame(const cricket::VideoFrame* frame) {
  if (!frame || !appsrc) return;
  const int w = frame->width(), h = frame->height();
  if (w <= 0 || h <= 0) return;
  {
    std::lock_guard<std::mutex> lock(caps_mutex);
    if (w != width || h != height) {
      width = w;
      height = h;
      rtc::GstOwned<GstCaps> caps(gst_caps_new_simple(
          "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, w, "height",
          G_TYPE_INT, h, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr));
      gst_app_src_set_caps(GST_APP_SRC(appsrc), caps.get());
      std::lock_guard<std::mutex> rate_lock(rate_mutex);
      rate.SetPicture(w, h);
      ApplyRateLocked();
    }
  }
  rtc::GstOwned<GstBuffer> buffer(WrapI420(frame->video_frame_buffer()));
  if (!buffer) buffer = CopyI420(frame);
  if (buffer && StampNow(appsrc, buffer.get()))
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer.release());
}

bool PeerConnection::SendBranch::AnchorAudio() {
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

void PeerConnection::SendBranch::PaceAudio() {
  const auto period = std::chrono::milliseconds(10 * kBlocksPerPush);
  if (next_audio_push == std::chrono::steady_clock::time_point()) {
    next_audio_push = std::chrono::steady_clock::now();
    return;
  }
  next_audio_push += period;
  std::this_thread::sleep_until(next_audio_push);
}

void PeerConnection::SendBranch::PushAudio() {
  int16_t samples[kPushSamples];
  AudioTrack* t = static_cast<AudioTrack*>(static_cast<AudioTrackInterface*>(track.get()));
  LocalAudioSource* src = dynamic_cast<LocalAudioSource*>(t->GetSource());
  // The first push sends what was captured last, not what waited since the track was added.
  if (src && !GST_CLOCK_TIME_IS_VALID(audio_origin)) src->DropQueuedBeyond(kPushSamples);
  if (src) {
    // Block by block, so the source's taps and level see the 10 ms blocks they expect.
    for (size_t i = 0; i < kBlocksPerPush; ++i)
      src->PullPcm(samples + i * kAudioBlock, kAudioBlock);
  } else {
    memset(samples, 0, sizeof(samples));
  }
  if (!track->enabled()) memset(samples, 0, sizeof(samples));
  // Without the clock (the element not playing) the block is taken and dropped.
  if (!AnchorAudio()) return;
  GstBuffer* buffer = gst_buffer_new_memdup(samples, sizeof(samples));
  GST_BUFFER_PTS(buffer) =
      audio_origin + gst_util_uint64_scale(audio_samples, GST_SECOND, PcmAudioSource::kSampleRate);
  GST_BUFFER_DURATION(buffer) =
      gst_util_uint64_scale(kPushSamples, GST_SECOND, PcmAudioSource::kSampleRate);
  audio_samples += kPushSamples;
  gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}

// The element asks once each time its queue runs empty and then waits for a push, so it must
// be answered: a branch is listed, with this callback set, before its element can play.
void PeerConnection::Core::OnAudioNeedData(GstAppSrc* src, guint, gpointer data) {
  const std::shared_ptr<Core> core = From(data);
  auto listed = [&core, src]() -> SendBranch* {
    for (SendBranch* b : core->audio_branches)
      if (b->appsrc == GST_ELEMENT(src)) return b;
    return nullptr;
  };
  SendBranch* branch = nullptr;
  {
    std::lock_guard<std::mutex> lock(core->audio_mutex);
    branch = listed();
  }
  if (!branch) return;  // removed or closing: the element waits until it stops
  // Branches live as long as the connection, whose close stops this thread first.
  branch->PaceAudio();
  std::lock_guard<std::mutex> lock(core->audio_mutex);
  if (listed() == branch) branch->PushAudio();
}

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
  SetCaps(src, rtc::GstOwned<GstCaps>(gst_caps_new_simple(
                   "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                   PcmAudioSource::kSampleRate, "channels", G_TYPE_INT, 1, "layout",
                   G_TYPE_STRING, "interleaved", nullptr)));
  SetCaps(last, RtpCaps("audio", "OPUS", kAudioPayload, 48000));
  g_object_set(Upstream(last).get(), "pt", kAudioPayload, nullptr);
  std::unique_ptr<SendBranch> branch(new SendBranch());
  branch->stream = stream;
  branch->track = track;
  branch->audio = true;
  branch->appsrc = src;
  GstAppSrcCallbacks callbacks;
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.need_data = &Core::OnAudioNeedData;
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, new std::shared_ptr<Core>(core_),
                            &FreeCore);
  {
    std::lock_guard<std::mutex> lock(core_->audio_mutex);
    core_->audio_branches.push_back(branch.get());
  }
  // Linking starts the element.
  rtc::GstRef<GstPad> pad(LinkToWebrtc(last, stream->label()));
  if (!pad) {
    std::lock_guard<std::mutex> lock(core_->audio_mutex);
    auto& list = core_->audio_branches;
    list.erase(std::remove(list.begin(), list.end(), branch.get()), list.end());
    return false;
  }
  branch->sink_pad = std::move(pad);
  branches_.push_back(std::move(branch));
  return true;
}

GstPad* PeerConnection::LinkToWebrtc(GstElement* last, const std::string& msid) {
  rtc::GstRef<GstPad> pad(gst_element_request_pad_simple(webrtc_, "sink_%u"));
  rtc::GstRef<GstPad> out(gst_element_get_static_pad(last, "src"));
  if (!pad || gst_pad_link(out.get(), pad.get()) != GST_PAD_LINK_OK) {
    LOG(LS_ERROR) << "PeerConnection: cannot link a send branch";
    return nullptr;
  }
  g_object_set(pad.get(), "msid", msid.c_str(), nullptr);
  gst_bin_sync_children_states(GST_BIN(pipeline_));
  return pad.release();
}

bool PeerConnection::AddVideoBranch(MediaStreamInterface* stream, VideoTrackInterface* track) {
  GstElement* last = nullptr;
  // No queue after the source: appsrc keeps its own and encodes on its own streaming thread, so
  // a frame crosses one thread boundary on its way to the encoder, not two.
  GstElement* src = AddChain(pipeline_, {"appsrc", "videoconvert", "vp8enc", "rtpvp8pay",
                                         "capsfilter"}, &last);
  if (!src) return false;
  g_object_set(src, "format", GST_FORMAT_TIME, "is-live", TRUE, nullptr);
  SetCaps(last, RtpCaps("video", "VP8", kVideoPayload, 90000));
  rtc::GstRef<GstElement> payloader = Upstream(last);
  g_object_set(payloader.get(), "pt", kVideoPayload, "picture-id-mode", 2, nullptr);  // 15 bits
  rtc::GstRef<GstElement> encoder = Upstream(payloader.get());
  std::unique_ptr<SendBranch> branch(new SendBranch());
  // Constant bit rate at the target, as real-time senders use: the rate controller's target is
  // what leaves, and a picture with little motion does not fall far below it.
  gst_util_set_object_arg(G_OBJECT(encoder.get()), "error-resilient", "partitions");
  gst_util_set_object_arg(G_OBJECT(encoder.get()), "end-usage", "cbr");
  g_object_set(encoder.get(), "deadline", G_GINT64_CONSTANT(1), "cpu-used", 8, "keyframe-max-dist", 60,
               "min-quantizer", 2, "max-quantizer", 56, "buffer-size", 1000,
               "buffer-initial-size", 500, "buffer-optimal-size", 600, nullptr);
  branch->encoder = encoder.get();
  branch->payloader = payloader.get();
  {
    std::lock_guard<std::mutex> lock(branch->rate_mutex);
    branch->ApplyRateLocked();
  }
  rtc::GstRef<GstPad> pad(LinkToWebrtc(last, stream->label()));
  if (!pad) return false;
  branch->stream = stream;
  branch->track = track;
  branch->appsrc = src;
  branch->sink_pad = std::move(pad);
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
    rtc::GstRef<GstWebRTCRTPTransceiver> added;
    g_signal_emit_by_name(webrtc_, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          RtpCaps(media, encoding, payload, rate).get(), added.out());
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
    if (!b->removed && !gst_pad_has_current_caps(b->sink_pad.get())) ready = false;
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

int PeerConnection::MlineOf(const SendBranch& branch) {
  if (!branch.sink_pad) return -1;
  rtc::GstRef<GstWebRTCRTPTransceiver> transceiver;
  g_object_get(branch.sink_pad.get(), "transceiver", transceiver.out(), nullptr);
  if (!transceiver) return -1;
  guint mline = G_MAXUINT;
  g_object_get(transceiver.get(), "mlineindex", &mline, nullptr);
  int index = -1;
  if (mline != G_MAXUINT) {
    index = static_cast<int>(mline);
  } else {
    // Not negotiated yet: new m-lines follow the transceivers' order.
    GArray* list = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &list);
    rtc::GstOwned<GArray> all(list);
    for (guint i = 0; all && i < all->len; ++i)
      if (g_array_index(all.get(), GstWebRTCRTPTransceiver*, i) == transceiver.get()) index = i;
  }
  return index;
}

}  // namespace webrtc
