#ifndef WEBRTC_API_PEERCONNECTION_INTERNAL_H_
#define WEBRTC_API_PEERCONNECTION_INTERNAL_H_

// What the sources of PeerConnection share: the send branch, the core the element's callbacks
// hold, and the helpers that build elements. Internal to webrtc/api (never installed).

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/peerconnection.h"
#include "webrtc/api/posttask.h"
#include "webrtc/api/videosendrate.h"
#include "webrtc/api/videotrack.h"
#include "webrtc/base/gst_holders.h"
#include "webrtc/base/thread.h"

namespace webrtc {

const int kCapsWaitMs = 10;
const int kCapsWaitTries = 300;  // 3 s

// Pushes the track's frames or samples into one encoder branch.
struct PeerConnection::SendBranch : public VideoRendererInterface {
  rtc::scoped_refptr<MediaStreamInterface> stream;
  rtc::scoped_refptr<MediaStreamTrackInterface> track;
  bool audio = false;
  GstElement* appsrc = nullptr;  // owned by the pipeline
  rtc::GstRef<GstPad> sink_pad;  // webrtcbin's request pad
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
  void ApplyRateLocked();
  int target_bps();
  uint32_t ssrc();

  void RenderFrame(const cricket::VideoFrame* frame) override;

  // Audio time stamps count samples from the first block that found the clock: the RTP
  // time stamps then step by exactly one packet's samples, as receivers' jitter buffers expect.
  // Wall-clock stamps carry the pump's scheduling jitter into them, which receivers conceal as
  // gaps and overlaps. Mute and source changes only change the samples, never the count.
  GstClockTime audio_origin = GST_CLOCK_TIME_NONE;
  GstClockTime audio_base = GST_CLOCK_TIME_NONE;  // the base time audio_origin was read against
  uint64_t audio_samples = 0;

  // The branch's appsrc asks for each 20 ms of samples on its streaming thread, which waits
  // out the pace itself, so the samples cross no other thread on their way to the encoder.
  std::chrono::steady_clock::time_point next_audio_push;  // that thread's only

  // A new base time (the pipeline restarted) moves the origin so the count goes on from now.
  bool AnchorAudio();
  // Waits until the next push is due; the first is due at once.
  void PaceAudio();
  void PushAudio();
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

  // Audio branches still sending; their appsrc callbacks push only while listed.
  std::mutex audio_mutex;
  std::vector<SendBranch*> audio_branches;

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

  // Closing: no audio branch pushes from here on.
  void StopAudio() {
    std::lock_guard<std::mutex> lock(audio_mutex);
    audio_branches.clear();
  }

  static void OnNegotiationNeeded(GstElement*, gpointer data);
  static void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
  static void OnNotify(GObject* obj, GParamSpec* spec, gpointer data);
  static void OnDataChannel(GstElement*, GObject* channel, gpointer data);
  static void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);
  static GstFlowReturn OnVideoSample(GstAppSink* sink, gpointer data);
  static GstFlowReturn OnAudioSample(GstAppSink* sink, gpointer data);
  static void OnAudioNeedData(GstAppSrc* src, guint length, gpointer data);
};

// A new element of the factory, floating; null (logged) when the factory is missing.
GstElement* MakeElement(const char* factory);

// Adds the elements to the bin, linked in order; the first, or null when one is missing or does
// not link. `*last` gets the last one.
GstElement* AddChain(GstElement* bin, const std::vector<const char*>& names, GstElement** last);

// The element whose source pad feeds `e`'s sink pad; null when unlinked.
rtc::GstRef<GstElement> Upstream(GstElement* e);

// Addresses of the loopback range on interfaces that are not loopback ones: a private network
// namespace's only addresses. The ICE agent is restricted to them when there are any.
std::vector<std::string> NamespaceAddresses();

// Runs `fn` on the signalling thread, waiting for it when called from elsewhere.
template <class R, class F>
R OnSignaling(rtc::Thread* thread, const F& fn) {
  if (thread->IsCurrent()) return fn();
  return thread->Invoke<R>(fn);
}

// A promise whose reply (null when there is none) goes to `on_reply` on the element's thread.
GstPromise* NewPromise(std::function<void(const GstStructure*)> on_reply);

}  // namespace webrtc

#endif  // WEBRTC_API_PEERCONNECTION_INTERNAL_H_
