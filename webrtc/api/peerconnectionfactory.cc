/*
 * Builds the GStreamer-backed media engine and hands out connections, streams, tracks and sources.
 * CreatePeerConnectionFactory constructs the object and then runs Initialize, which sets up
 * GStreamer, checks the elements, warms up DTLS and starts the engine; a factory is returned only
 * when that succeeds. The create methods pass their work on to the matching classes, while
 * connection creation and the voice engine look-up first move to the signalling thread by a
 * blocking invoke. The engine's Init runs on the worker thread, and so does its deletion as long
 * as that thread is running.
 */
#include "webrtc/api/peerconnectionfactory.h"

#include <gst/gst.h>

#include <mutex>

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/mediastream.h"
#include "webrtc/api/peerconnection.h"
#include "webrtc/api/videosource.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/engine/webrtcvoiceengine.h"

namespace webrtc {

namespace {

const char* const kRequiredElements[] = {"webrtcbin", "nicesrc", "opusenc", "opusdec",
                                         "vp8enc", "vp8dec", "rtpopuspay", "rtpvp8pay",
                                         "appsrc", "appsink", "videoconvert"};

// Asks the registry only and creates no element. It stops at the first missing name, so the log
// shows one missing element per attempt, and Initialize then fails.
bool CheckElements() {
  for (const char* name : kRequiredElements) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) {
      LOG(LS_ERROR) << "PeerConnectionFactory: GStreamer element " << name << " missing";
      return false;
    }
    // The find call returns a reference of its own, which has to be given back for each element
    // found.
    gst_object_unref(f);
  }
  return true;
}

// The DTLS certificate is made once per process, by the first DTLS element, and takes up to a
// second or more: the first factory has it made while it is created (at the host's start-up, on
// the host's thread), so no connection's offer waits for it on the signalling thread. Not on a
// thread of its own: OpenSSL's global set-up and clean-up elsewhere would race it.
void WarmUpDtls() {
  GstElement* enc = gst_element_factory_make("dtlsdec", nullptr);
  if (!enc) return;
  // A new element has a floating reference; sinking it makes it a real one, so the unref at the
  // end destroys the element.
  gst_object_ref_sink(enc);
  gchar* pem = nullptr;
  // The property read returns a newly allocated string that belongs to the caller, hence the
  // g_free. The text itself is not used.
  g_object_get(enc, "pem", &pem, nullptr);
  g_free(pem);
  gst_object_unref(enc);
}

}  // namespace

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* worker_thread, rtc::Thread* signaling_thread, AudioDeviceModule* default_adm,
    cricket::WebRtcVideoEncoderFactory*, cricket::WebRtcVideoDecoderFactory*) {
  // The threads are used without further null checks from here on, so both must be present. The
  // two video codec factories are ignored.
  if (!worker_thread || !signaling_thread) {
    LOG(LS_ERROR) << "CreatePeerConnectionFactory without worker or signalling thread";
    return nullptr;
  }
  rtc::scoped_refptr<PeerConnectionFactory> factory(
      new rtc::RefCountedObject<PeerConnectionFactory>(worker_thread, signaling_thread,
                                                       default_adm));
  // On failure the only reference is dropped here. Initialize fails only before the engine is
  // made, so the destructor then returns without touching the worker thread.
  if (!factory->Initialize()) return nullptr;
  return factory;
}

PeerConnectionFactory::PeerConnectionFactory(rtc::Thread* worker, rtc::Thread* signaling,
                                             AudioDeviceModule* adm)
    : worker_(worker), signaling_(signaling), adm_(adm) {}

bool PeerConnectionFactory::Initialize() {
  GError* error = nullptr;
  // The checking variant reports a failure through its result, where plain gst_init would end the
  // process.
  if (!gst_init_check(nullptr, nullptr, &error)) {
    LOG(LS_ERROR) << "PeerConnectionFactory: GStreamer init failed: "
                  << (error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  if (!CheckElements()) return false;
  static std::once_flag dtls_made;
  // Comes after the element check, so a factory that fails there leaves the flag unset and a later
  // one still does the warm-up. Factories created at the same time wait here until it is done.
  std::call_once(dtls_made, &WarmUpDtls);
  media_engine_.reset(new cricket::WebRtcMediaEngine2(adm_));
  // Without any audio device the voice engine still serves files, volumes and levels: the
  // factory keeps it and only logs the failure.
  if (!worker_->Invoke<bool>([this] { return media_engine_->Init(); }))
    LOG(LS_WARNING) << "PeerConnectionFactory: the voice engine has no audio device";
  return true;
}

PeerConnectionFactory::~PeerConnectionFactory() {
  if (!media_engine_) return;
  // On the worker itself the engine is deleted directly, and likewise when the worker is not
  // running, since there is then no loop to carry out the invoke. Otherwise the destructor blocks
  // until the worker has deleted it.
  if (worker_->IsCurrent() || !worker_->RunningForTest())
    media_engine_.reset();
  else
    worker_->Invoke<bool>([this] { media_engine_.reset(); return true; });
}

void PeerConnectionFactory::SetOptions(const Options& options) {
  if (options.disable_encryption)
    LOG(LS_WARNING) << "SetOptions: encryption cannot be turned off here (DTLS-SRTP is always "
                       "used); keeping it on";
  // The whole struct is replaced in one step under the lock, with the encryption flag forced back
  // to false, so options() never reports encryption as disabled.
  rtc::CritScope lock(&lock_);
  options_ = options;
  options_.disable_encryption = false;
}

PeerConnectionFactoryInterface::Options PeerConnectionFactory::options() const {
  rtc::CritScope lock(&lock_);
  return options_;
}

rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration,
    const MediaConstraintsInterface*, std::unique_ptr<cricket::PortAllocator>,
    std::unique_ptr<DtlsIdentityStoreInterface>, PeerConnectionObserver* observer) {
  if (!signaling_->IsCurrent()) {
    // Capturing by reference works because Invoke blocks until the closure has returned. The nulls
    // stand for the arguments this method ignores anyway.
    return signaling_->Invoke<rtc::scoped_refptr<PeerConnectionInterface>>([&] {
      return CreatePeerConnection(configuration, nullptr, nullptr, nullptr, observer);
    });
  }
  if (!observer) {
    LOG(LS_ERROR) << "CreatePeerConnection without observer";
    return nullptr;
  }
  rtc::scoped_refptr<PeerConnection> pc = PeerConnection::Create(this, configuration, observer);
  return pc.get();
}

rtc::scoped_refptr<MediaStreamInterface> PeerConnectionFactory::CreateLocalMediaStream(
    const std::string& label) {
  return MediaStream::Create(label).get();
}

rtc::scoped_refptr<AudioSourceInterface> PeerConnectionFactory::CreateAudioSource(
    const MediaConstraintsInterface* constraints) {
  // Called off the signalling thread, this waits for that thread while the voice engine is looked
  // up.
  return LocalAudioSource::Create(constraints, getVoiceEngine()).get();
}

rtc::scoped_refptr<AudioTrackInterface> PeerConnectionFactory::CreateAudioTrack(
    const std::string& label, AudioSourceInterface* source) {
  return AudioTrack::Create(label, source).get();
}

rtc::scoped_refptr<VideoSourceInterface> PeerConnectionFactory::CreateVideoSource(
    cricket::VideoCapturer* capturer, const MediaConstraintsInterface* constraints) {
  return VideoSource::Create(worker_, capturer, constraints).get();
}

rtc::scoped_refptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(
    const std::string& label, VideoSourceInterface* source) {
  return SourcedVideoTrack::Create(label, source).get();
}

VoiceEngine* PeerConnectionFactory::getVoiceEngine() {
  if (!signaling_->IsCurrent())
    return signaling_->Invoke<VoiceEngine*>([this] { return getVoiceEngine(); });
  // Null until Initialize has created the engine.
  return media_engine_ ? media_engine_->GetVoiceEngine() : nullptr;
}

}  // namespace webrtc
