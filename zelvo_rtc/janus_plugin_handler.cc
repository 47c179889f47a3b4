/*
 * Carries the media side of a plugin handle: builds a WebRTC peer connection, feeds it microphone
 * and camera, routes remote video to a named render and polls statistics. CreateOffer or
 * CreateAnswer ends in OnSuccess, which sets the local description and sends it on a request
 * chosen by the virtual OnGotMyJsep; the far side's description enters through SetRemoteJsep.
 * Connection state belongs to the "ZVSignal" thread, while the static defaults, ICE lists and
 * render function are shared with host threads under one lock. DeletePeerConnection undoes the
 * set-up and is reached through OnHangup when a call ends.
 */
#include "zelvo_rtc/janus_plugin_handler.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <set>

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/videosource.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_audio_device_module.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_video_capturer.h"
#include "zelvo_rtc/janus_video_manager.h"
#include "zelvo_rtc/log_trace.h"

namespace zelvo_rtc {

// Indexed by type_ in name(), so the entries must stay in the order of Type; a value outside the
// range falls back to the TYPE_NONE entry.
const char* const kJanusPluginNames[] = {
    "janus.plugin.none",      "janus.plugin.echotest",  "janus.plugin.audiobridge",
    "janus.plugin.recordplay", "janus.plugin.sip",      "janus.plugin.streaming",
    "janus.plugin.videocall", "janus.plugin.videoroom", "janus.plugin.voicemail",
};
const char kStreamLabel[] = "stream_label";
// MemberKey knows the own tracks by the "_label" ending shared with kVideoLabel. A label such as
// "audio_mic" would be cut to the member key "io_m" instead of giving the empty key.
const char kAudioLabel[] = "audio_label";
const char kVideoLabel[] = "video_label";
const char kDataLabel[] = "data";

namespace {

const unsigned long kTraceThresholdMs = 5000;

// Host settings: written from the host's thread, read on "ZVSignal" and on delivery threads.
rtc::CriticalSection& SettingsLock() {
  // Made on first use and not deleted, so statics and threads that run late in the process can
  // still take it.
  static rtc::CriticalSection* lock = new rtc::CriticalSection();
  return *lock;
}

const char* Name(const char* const* names, size_t count, int value) {
  // The bounds test keeps a state value beyond the table from reading past its end: with 6 names,
  // value 6 gives "unknown".
  return (value >= 0 && static_cast<size_t>(value) < count) ? names[value] : "unknown";
}

std::string DescriptionText(const webrtc::SessionDescriptionInterface* desc) {
  std::string text;
  if (desc)
    desc->ToString(&text);
  return text;
}

}  // namespace

RenderFunc gFnRender = nullptr;
void* gArgsRender = nullptr;

// ---- GlobalRender -------------------------------------------------------------------------------

GlobalRender::~GlobalRender() {
  // Leave the track here, not in the base destructor: a frame delivered while this object is
  // half destroyed would reach a render whose RenderFrame is gone. Once detached no frame can
  // follow, so the null frame is the last one under the name.
  const std::string name_kept = name();
  Set(nullptr, name_kept);
  if (!name_kept.empty())
    RenderFrame(nullptr);
}

void GlobalRender::RenderFrame(const cricket::VideoFrame* frame) {
  IVideoMgr::current()->RenderFrame(name().c_str(), frame);
  RenderFunc fn;
  void* user;
  {
    rtc::CritScope lock(&SettingsLock());
    // The pair is copied under the lock and called outside it, so a slow host function does not
    // block the settings. A call that has already copied the pair can still run after
    // SetRenderFunc returns.
    fn = gFnRender;
    user = gArgsRender;
  }
  if (fn)
    fn(user, name().c_str(), frame);
}

void GlobalRender::SetRenderFunc(RenderFunc fn, void* user) {
  rtc::CritScope lock(&SettingsLock());
  gFnRender = fn;
  gArgsRender = user;
}

// ---- DummySetSessionDescriptionObserver ---------------------------------------------------------

DummySetSessionDescriptionObserver* DummySetSessionDescriptionObserver::Create(const char* name) {
  // RefCountedObject starts with no references; the peer connection takes one and the object
  // deletes itself when that is released. The outcome is just logged, since nothing waits for it.
  return new rtc::RefCountedObject<DummySetSessionDescriptionObserver>(name);
}

void DummySetSessionDescriptionObserver::OnSuccess() {
  LOG(LS_INFO) << name_ << " OnSuccess";
}

void DummySetSessionDescriptionObserver::OnFailure(const std::string& error) {
  LOG(LS_INFO) << name_ << " OnFailure " << error;
}

// ---- JanusPluginHandler: identity ---------------------------------------------------------------

JanusPluginHandler::IceServers JanusPluginHandler::recv_ice_servers_;
JanusPluginHandler::IceServers JanusPluginHandler::send_ice_servers_;
rtc::scoped_ptr<webrtc::FakeConstraints> JanusPluginHandler::default_audio_constrains;
cricket::VideoFormat JanusPluginHandler::default_video_format;

JanusPluginHandler::JanusPluginHandler(JanusClient2* client, Type type)
    : client_(client),
      type_(type),
      receiving_audio_(false),
      receiving_video_(false),
      webrtc_up_(false),
      capture_name_(JanusDevice::Instance()->default_video_device_) {
  name_[0] = '\0';
}

JanusPluginHandler::~JanusPluginHandler() {
  JanusPluginHandler::DeletePeerConnection();
  // The observer is counted and may outlive this object in a running GetStats, so the link back is
  // cut; its callbacks return early when handler_ is null.
  if (stat_observer_)
    stat_observer_->Detach();
}

const char* JanusPluginHandler::name() const {
  return (type_ >= TYPE_NONE && type_ < TYPE_COUNT) ? kJanusPluginNames[type_]
                                                    : kJanusPluginNames[TYPE_NONE];
}

// The text is built once and cached. After handle_id_ changes, SetupName has to run again, or the
// log goes on showing the old name.
const char* JanusPluginHandler::ToString() {
  if (name_[0] == '\0')
    SetupName();
  return name_;
}

void JanusPluginHandler::SetupName() {
  if (handle_id_.empty())
    snprintf(name_, kNameSize, "%s", name());
  else
    snprintf(name_, kNameSize, "%s(%s)", name(), handle_id_.c_str());
}

// The id under which a stream's frames are reported: handle "77" with label "stream_label" gives
// "77stream_label", and "77" alone while there is no stream. The stream member must therefore be
// set before this is asked for.
std::string JanusPluginHandler::RenderId(bool local) {
  webrtc::MediaStreamInterface* stream = local ? local_stream_.get() : remote_stream_.get();
  return stream ? handle_id_ + stream->label() : handle_id_;
}

// ---- Peer connection ----------------------------------------------------------------------------

bool JanusPluginHandler::InitializePeerConnection() {
  ZV_DCHECK_ON_SIGNAL();
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "InitializePeerConnection", kTraceThresholdMs);
  // False here does not mean there is no connection, which is why AddStreams ignores the result
  // and tests peer_connection_ itself.
  if (peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": "
                    << " already has a PeerConnection, skip and use it or call "
                       "DeletePeerConnection first";
    return false;
  }
  InitPeerConnectionFactory();
  if (!peer_connection_factory_) {
    DeletePeerConnection();
    return false;
  }
  if (!CreatePeerConnection(true))
    DeletePeerConnection();
  return peer_connection_ != nullptr;
}

void JanusPluginHandler::InitPeerConnectionFactory() {
  // The factory comes from the process-wide device and is kept across tear-downs, so a later
  // connection of this handler uses the same one.
  if (!peer_connection_factory_)
    peer_connection_factory_ = JanusDevice::Instance()->pc_factory();
}

bool JanusPluginHandler::CreatePeerConnection(bool dtls) {
  ZV_DCHECK_ON_SIGNAL();
  webrtc::PeerConnectionInterface::RTCConfiguration configuration;
  configuration.type = webrtc::PeerConnectionInterface::kAll;
  configuration.audio_jitter_buffer_max_packets = 50;
  configuration.ice_connection_receiving_timeout = -1;
  configuration.ice_backup_candidate_pair_ping_interval = -1;
  // A fresh connection gets the receive list; the send list comes in when UpdateICE() is called
  // without arguments.
  configuration.servers = recv_ice_servers();
  return CreatePeerConnection(dtls, configuration);
}

bool JanusPluginHandler::CreatePeerConnection(
    bool /*dtls*/, webrtc::PeerConnectionInterface::RTCConfiguration& configuration) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "CreatePeerConnection";
  if (!peer_connection_factory_) {
    LOG(LS_WARNING) << ToString() << ": "
                    << " without peer_connection_factory_ can't CreatePeerConnection";
    return false;
  }
  if (peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": "
                    << " already has a PeerConnection, skip and use it, or call "
                       "DeletePeerConnection first";
    return false;
  }
  // Set here for whichever configuration is passed in: one transport carries audio, video and data
  // together, and TCP candidates are not used. The caller's object is changed.
  configuration.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  configuration.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyDisabled;
  peer_connection_ = peer_connection_factory_->CreatePeerConnection(configuration, nullptr, nullptr,
                                                                    nullptr, this);
  return peer_connection_ != nullptr;
}

// Turns the process-wide default format into upper limits for the capturer, using the best match
// the camera offers. Null means no limits: no default size was set, or the camera has no match.
// The caller owns the result.
webrtc::FakeConstraints* JanusPluginHandler::MakeVideoConstraints(
    cricket::VideoCapturer* capturer) {
  cricket::VideoFormat wanted = GetDefaultVideoFormat();
  cricket::VideoFormat best;
  if ((wanted.width == 0 && wanted.height == 0) || !capturer->GetBestCaptureFormat(wanted, &best))
    return nullptr;
  webrtc::FakeConstraints* constraints = new webrtc::FakeConstraints();
  constraints->AddMandatory(webrtc::MediaConstraintsInterface::kMaxWidth, best.width);
  constraints->AddMandatory(webrtc::MediaConstraintsInterface::kMaxHeight, best.height);
  // The interval is in nanoseconds: 33333333 gives 1000000000 / 33333333 = 30 frames a second. A
  // zero interval gives 0 instead of dividing by zero.
  constraints->AddMandatory(webrtc::MediaConstraintsInterface::kMaxFrameRate,
                            best.interval ? cricket::kNumNanosecsPerSec / best.interval : 0);
  if (best != wanted) {
    LOG(LS_INFO) << ToString() << ": " << "reset max capture format " << wanted.ToString() << "->"
                 << best.ToString();
  }
  return constraints;
}

void JanusPluginHandler::ResetRender(rtc::scoped_ptr<GlobalRender>* render,
                                     webrtc::VideoTrackInterface* track, const std::string& name) {
  rtc::scoped_ptr<GlobalRender> fresh(new GlobalRender());
  // After the swap fresh holds the old render. Destroying it before the new one is named puts its
  // closing null frame ahead of the first new frame when both use the same name.
  render->swap(fresh);
  fresh.reset();  // the old render blanks its name after the new one exists
  OnStartRender(render->get());
  // Named before it joins the track: frames read the name on the delivery thread.
  (*render)->Set(nullptr, name);
  (*render)->SetTrack(track);
}

bool JanusPluginHandler::AddStreams(bool audio, bool video) {
  ZV_DCHECK_ON_SIGNAL();
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "AddStreams", kTraceThresholdMs);
  InitializePeerConnection();
  if (!peer_connection_)
    return false;
  // A second call keeps the first stream, whatever flags it brings; to change the tracks the
  // connection must be torn down first.
  if (local_stream_) {
    LOG(LS_WARNING) << ToString() << ": " << "AddStreams already added";
    return true;
  }
  LOG(LS_INFO) << ToString() << ": " << "AddStreams bAudio=" << (audio ? 1 : 0)
               << ",bVideo=" << (video ? 1 : 0);
  local_stream_ = peer_connection_factory_->CreateLocalMediaStream(kStreamLabel);
  if (audio) {
    // A copy, so the host may change the defaults while the source is made.
    rtc::scoped_ptr<webrtc::FakeConstraints> defaults;
    if (!audio_constraints_)
      defaults = GetDefaultAudioParam();
    // Constraints set on this handler win over the process-wide defaults; with neither, null
    // leaves the choice to WebRTC.
    const webrtc::MediaConstraintsInterface* constraints =
        audio_constraints_ ? audio_constraints_.get() : defaults.get();
    rtc::scoped_refptr<webrtc::AudioTrackInterface> track(
        peer_connection_factory_->CreateAudioTrack(
            kAudioLabel, peer_connection_factory_->CreateAudioSource(constraints)));
    local_stream_->AddTrack(track.get());
  }
  if (video) {
    cricket::VideoCapturer* capturer = OpenVideoCaptureDevice();
    if (capturer) {
      // Asked before the source is made, because CreateVideoSource takes ownership of the
      // capturer. The constraints stay here and are freed at the end of the block.
      rtc::scoped_ptr<webrtc::FakeConstraints> constraints(MakeVideoConstraints(capturer));
      rtc::scoped_refptr<webrtc::VideoTrackInterface> track(
          peer_connection_factory_->CreateVideoTrack(
              kVideoLabel,
              peer_connection_factory_->CreateVideoSource(capturer, constraints.get())));
      ResetRender(&local_render_, track.get(), RenderId(true));
      local_stream_->AddTrack(track.get());
    }
  }
  if (!peer_connection_->AddStream(local_stream_.get())) {
    LOG(LS_ERROR) << ToString() << ": " << "Adding stream to PeerConnection failed";
    return false;
  }
  return true;
}

// Returns a new capturer that the caller must take over. The name chosen for this handler is tried
// first; if it is empty or refused, a device is picked automatically, and capture_name_ keeps the
// name asked for.
cricket::VideoCapturer* JanusPluginHandler::OpenVideoCaptureDevice() {
  JanusVideoCapturer* capturer = new JanusVideoCapturer(JanusDevice::Instance()->work_thread());
  if (!capture_name_.empty()) {
    if (capturer->SetCaptureName(capture_name_.c_str()))
      return capturer;
    LOG(LS_INFO) << ToString() << ": " << "unable to SetCaptureName " << capture_name_
                 << " try auto select one";
  }
  capturer->AutoSelectCapture();
  return capturer;
}

// Asks for the offer and returns; the description arrives in OnSuccess or an error in OnFailure.
// True means asked for, not made.
bool JanusPluginHandler::CreateOffer() {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_)
    return false;
  peer_connection_->CreateOffer(this, nullptr);
  return true;
}

bool JanusPluginHandler::CreateAnswer(const Json::Value& jsep) {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": " << "without peer_connection!";
    return false;
  }
  // The remote offer goes in first, as an answer is worked out against it.
  SetRemoteJsep(jsep);
  LOG(LS_INFO) << ToString() << ": " << "CreateAnswer";
  peer_connection_->CreateAnswer(this, nullptr);
  return true;
}

void JanusPluginHandler::SetRemoteJsep(const Json::Value& jsep) {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": " << "without peer_connection!";
    return;
  }
  if (!jsep.isObject() || !jsep.isMember("type") || !jsep.isMember("sdp")) {
    LOG(LS_INFO) << ToString() << ": " << "SetRemoteJsep invalid sdp, must have type and sdp";
    return;
  }
  // asString fails on objects and arrays, so a member of the wrong type becomes empty text
  // instead.
  std::string type = jsep["type"].isString() ? jsep["type"].asString() : std::string();
  std::string sdp = jsep["sdp"].isString() ? jsep["sdp"].asString() : std::string();
  LOG(LS_INFO) << ToString() << ": " << "SetRemoteJsep type:" << type << ", sdp:" << RedactSdp(sdp);
  webrtc::SessionDescriptionInterface* desc = webrtc::CreateSessionDescription(type, sdp);
  if (!desc) {
    LOG(LS_WARNING) << ToString() << ": " << "Can't parse received session description message.";
  }
  // SetRemoteDescription takes ownership of desc. Its result goes to the dummy observer, so a
  // failure shows up in the log and is not returned to the caller.
  peer_connection_->SetRemoteDescription(
      DummySetSessionDescriptionObserver::Create("SetRemoteDescription"), desc);
}

void JanusPluginHandler::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_) {
    delete desc;  // nobody else will own it
    return;
  }
  // Text and type are copied before SetLocalDescription, which takes ownership of desc and may
  // free it.
  std::string text = DescriptionText(desc);
  std::string type = desc ? desc->type() : std::string();
  // Set before it is sent, so that an answer cannot arrive before the connection holds the offer
  // it belongs to.
  peer_connection_->SetLocalDescription(
      DummySetSessionDescriptionObserver::Create("SetLocalDescription"), desc);
  JanusRequest* request = OnGotMyJsep(desc);
  if (!request)
    return;
  LOG(LS_INFO) << ToString() << ": " << "OnSuccess GotMySDP:" << RedactSdp(text);
  Json::Value jsep;
  jsep["sdp"] = text;
  jsep["type"] = type;
  request->setJesp(jsep);
  if (client_)
    client_->StartRequest(request);
  else
    delete request;
}

void JanusPluginHandler::OnFailure(const std::string& error) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_ERROR) << ToString() << ": " << "OnFailure " << error;
}

// Chooses the message that carries the local description. The base uses one without a name; an
// override returns its own request, not started, or null to send nothing.
JanusRequest* JanusPluginHandler::OnGotMyJsep(webrtc::SessionDescriptionInterface* /*desc*/) {
  return client_ ? client_->MakeMsgRequest(this, "") : nullptr;
}

// ---- Connection callbacks -----------------------------------------------------------------------

void JanusPluginHandler::OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) {
  ZV_DCHECK_ON_SIGNAL();
  static const char* const kNames[] = {"kStable",          "kHaveLocalOffer",
                                       "kHaveLocalPrAnswer", "kHaveRemoteOffer",
                                       "kHaveRemotePrAnswer", "kClosed"};
  LOG(LS_INFO) << ToString() << ": " << "OnSignalingChange " << state << ","
               << Name(kNames, 6, state);
}

void JanusPluginHandler::OnIceConnectionChange(
    webrtc::PeerConnectionInterface::IceConnectionState state) {
  ZV_DCHECK_ON_SIGNAL();
  static const char* const kNames[] = {
      "kIceConnectionNew",    "kIceConnectionChecking",     "kIceConnectionConnected",
      "kIceConnectionCompleted", "kIceConnectionFailed",    "kIceConnectionDisconnected",
      "kIceConnectionClosed", "kIceConnectionMax"};
  LOG(LS_INFO) << ToString() << ": " << "OnIceConnectionChange " << state << ","
               << Name(kNames, 8, state);
  // A failed transport is passed to the client just while the session is up and this handle is
  // attached, so a handler already detached does not report it. A disconnected state is merely
  // logged, since ICE can recover from it.
  if (state == webrtc::PeerConnectionInterface::kIceConnectionFailed && client_ &&
      client_->is_connected() && client_->IsPluginAttached(this)) {
    client_->NotifyDisConnect(4);
  }
}

void JanusPluginHandler::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState state) {
  ZV_DCHECK_ON_SIGNAL();
  static const char* const kNames[] = {"kIceGatheringNew", "kIceGatheringGathering",
                                       "kIceGatheringComplete"};
  LOG(LS_INFO) << ToString() << ": " << "OnIceGatheringChange " << state << ","
               << Name(kNames, 3, state);
}

// Sends a candidate as soon as it is found, as an object like {"candidate": "...",
// "sdpMLineIndex": 0, "sdpMid": "audio"}; a null candidate ends the list with {"completed": true}.
// Without a client nothing is sent.
void JanusPluginHandler::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  ZV_DCHECK_ON_SIGNAL();
  Json::Value trickle;
  if (!candidate) {
    LOG(LS_INFO) << ToString() << ": " << "OnIceComplete";
    trickle["completed"] = true;
  } else {
    std::string line;
    candidate->ToString(&line);
    LOG(LS_INFO) << ToString() << ": " << "OnIceCandidate " << candidate->sdp_mline_index() << ","
                 << candidate->sdp_mid() << "," << line;
    trickle["candidate"] = line;
    trickle["sdpMLineIndex"] = candidate->sdp_mline_index();
    trickle["sdpMid"] = candidate->sdp_mid();
  }
  if (client_)
    client_->SendPluginTrickle(this, trickle);
}

void JanusPluginHandler::OnIceConnectionReceivingChange(bool receiving) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnIceConnectionReceivingChange " << (receiving ? 1 : 0);
}

void JanusPluginHandler::OnRenegotiationNeeded() {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnRenegotiationNeeded";
}

void JanusPluginHandler::OnDataChannel(webrtc::DataChannelInterface* /*channel*/) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnDataChannel";
}

void JanusPluginHandler::OnStateChange(webrtc::PeerConnectionObserver::StateType /*state*/) {}

void JanusPluginHandler::OnIceComplete() {
  LOG(LS_INFO) << ToString() << ": " << "OnIceComplete";
}

void JanusPluginHandler::OnAddStream(webrtc::MediaStreamInterface* stream) {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_) {
    LOG(LS_INFO) << "OnAddStream without pc, skip it";
    return;
  }
  LOG(LS_INFO) << ToString() << ": " << "OnAddStream " << (stream ? stream->label() : "");
  // Stored first because RenderId(false) reads the label from it. A stream without video still
  // gets a render, with a null track.
  remote_stream_ = stream;
  ResetRender(&remote_render_, GetFirtVideoTrack(stream), RenderId(false));
}

void JanusPluginHandler::OnRemoveStream(webrtc::MediaStreamInterface* stream) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnRemoveStream " << (stream ? stream->label() : "");
}

// ---- Data channel -------------------------------------------------------------------------------

bool JanusPluginHandler::CreateDataChannel(bool ordered) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "CreateDataChannel";
  if (!peer_connection_)
    return false;
  webrtc::DataChannelInit init;
  init.ordered = ordered;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel =
      peer_connection_->CreateDataChannel(kDataLabel, &init);
  if (!channel)
    return false;
  // Stored before the observer is registered, since OnStateChange reads the state through
  // data_channel_.
  data_channel_ = channel;
  data_channel_->RegisterObserver(this);
  return true;
}

void JanusPluginHandler::OnStateChange() {
  if (!data_channel_) {
    LOG(LS_WARNING) << ToString() << ": " << "OnStateChange without data_channel";
    return;
  }
  int state = data_channel_->state();
  LOG(LS_INFO) << ToString() << ": " << "OnDataState " << state;
  OnDataState(state);
}

// The pointer handed on leads into buffer, which is the caller's, so an override of OnRecvData
// must copy what it wants to keep.
void JanusPluginHandler::OnMessage(const webrtc::DataBuffer& buffer) {
  LOG(LS_INFO) << ToString() << ": " << "OnRecvData " << (buffer.binary ? 1 : 0)
               << ",Size:" << buffer.size();
  OnRecvData(reinterpret_cast<const char*>(buffer.data.data()), static_cast<int>(buffer.size()));
}

bool JanusPluginHandler::SendData(const char* data, int size) {
  ZV_DCHECK_ON_SIGNAL();
  // Null data is accepted with size 0 and makes an empty message; a negative size would turn into
  // a huge one in the cast to size_t.
  if (!data_channel_ || size < 0 || (!data && size > 0))
    return false;
  rtc::Buffer bytes(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
  LOG(LS_INFO) << ToString() << ": " << "SendData " << " Size:" << size;
  return data_channel_->Send(webrtc::DataBuffer(bytes, true));
}

void JanusPluginHandler::OnRecvData(const char* /*data*/, int /*size*/) {}

void JanusPluginHandler::OnDataState(int /*state*/) {}

// ---- Streams, tracks and devices ----------------------------------------------------------------

webrtc::VideoTrackInterface* JanusPluginHandler::GetFirtVideoTrack(
    webrtc::MediaStreamInterface* stream) {
  if (!stream)
    return nullptr;
  webrtc::VideoTrackVector tracks = stream->GetVideoTracks();
  return tracks.empty() ? nullptr : tracks[0].get();
}

webrtc::AudioTrackInterface* JanusPluginHandler::GetFirstAudioTrack(
    webrtc::MediaStreamInterface* stream) {
  if (!stream)
    return nullptr;
  webrtc::AudioTrackVector tracks = stream->GetAudioTracks();
  return tracks.empty() ? nullptr : tracks[0].get();
}

webrtc::AudioTrackInterface* JanusPluginHandler::GetAudioRecordTrack() {
  return GetFirstAudioTrack(local_stream_.get());
}

webrtc::AudioTrackInterface* JanusPluginHandler::GetAudioPlayTrack() {
  return GetFirstAudioTrack(remote_stream_.get());
}

// Silences the microphone by disabling the local track; the connection and the played audio are
// not touched. False when there is no local audio track, otherwise the track's own answer.
bool JanusPluginHandler::Mute(bool mute) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "Mute " << (mute ? 1 : 0);
  webrtc::AudioTrackInterface* track = GetAudioRecordTrack();
  return track ? track->set_enabled(!mute) : false;
}

// The return value says whether muted was written; without a local audio track it is left as it
// was.
bool JanusPluginHandler::is_mute(bool& muted) {
  ZV_DCHECK_ON_SIGNAL();
  webrtc::AudioTrackInterface* track = GetAudioRecordTrack();
  if (!track)
    return false;
  muted = !track->enabled();
  return true;
}

JanusVideoCapturer* JanusPluginHandler::GetCurVideoCapture() {
  // Local tracks of the factory hold their source; a track of any other kind has no camera here.
  webrtc::SourcedVideoTrack* track =
      dynamic_cast<webrtc::SourcedVideoTrack*>(GetFirtVideoTrack(local_stream_.get()));
  webrtc::VideoSourceInterface* source = track ? track->GetSource() : nullptr;
  return source ? dynamic_cast<JanusVideoCapturer*>(source->GetVideoCapturer()) : nullptr;
}

std::string JanusPluginHandler::GetVideoDevice() {
  JanusVideoCapturer* capturer = GetCurVideoCapture();
  return capturer ? capturer->capture_name() : capture_name_;
}

int JanusPluginHandler::GetVideoDeviceIndex() {
  ZV_DCHECK_ON_SIGNAL();
  JanusVideoCapturer* capturer = GetCurVideoCapture();
  return capturer ? capturer->GetVideoDevice() : -1;
}

bool JanusPluginHandler::SetVideoDevice(const char* name) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "SetVideoDevice " << (name ? name : "");
  if (!name)
    return false;
  JanusVideoCapturer* capturer = GetCurVideoCapture();
  // A running camera has to accept the name before it is kept, so a refused name does not carry
  // over to the next connection. Without a camera the name is stored unchecked and tried in
  // OpenVideoCaptureDevice.
  if (capturer && !capturer->SetCaptureName(name))
    return false;
  capture_name_ = name;
  return true;
}

// An index is resolved by an open capturer, so unlike a name it cannot be set ahead of the
// connection. The name behind it is what is kept, and the next connection tries the same camera.
bool JanusPluginHandler::SetVideoDevice(int index) {
  ZV_DCHECK_ON_SIGNAL();
  JanusVideoCapturer* capturer = GetCurVideoCapture();
  if (!capturer || !capturer->SetVideoDevice(index))
    return false;
  capture_name_ = capturer->capture_name();
  return true;
}

void JanusPluginHandler::SetVideoParam(int fps, int width, int height) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "NoSupported Function SetVideoParam " << fps << ","
               << width << "x" << height;
}

namespace {

// Appended, never replaced: readers take the first entry of a key.
void AppendAudioParam(webrtc::FakeConstraints* constraints, int agc, int aec) {
  constraints->AddMandatory(webrtc::MediaConstraintsInterface::kEchoCancellation, aec != 0);
  constraints->AddMandatory(webrtc::MediaConstraintsInterface::kAutoGainControl, agc != 0);
}

}  // namespace

// Concerns this handler alone and is read when AddStreams makes the audio source, so it has to be
// set before that. Non-zero switches a feature on.
void JanusPluginHandler::SetAudioParam(int agc, int aec) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "SetAudioParam " << agc << "," << aec;
  if (!audio_constraints_)
    audio_constraints_.reset(new webrtc::FakeConstraints());
  AppendAudioParam(audio_constraints_.get(), agc, aec);
}

void JanusPluginHandler::DefaultAudioParam(int agc, int aec) {
  LOG(LS_INFO) << "DefaultAudioParam " << agc << "," << aec;
  rtc::CritScope lock(&SettingsLock());
  if (!default_audio_constrains)
    default_audio_constrains.reset(new webrtc::FakeConstraints());
  AppendAudioParam(default_audio_constrains.get(), agc, aec);
}

void JanusPluginHandler::DefaultVideoParam(int fps, int width, int height) {
  LOG(LS_INFO) << "DefaultVideoParam " << fps << "," << width << "x" << height;
  rtc::CritScope lock(&SettingsLock());
  // Frames a second become an interval: 15 gives 1000000000 / 15 = 66666666 ns. Zero or less takes
  // the shortest interval, which asks for the highest rate and avoids dividing by zero.
  default_video_format = cricket::VideoFormat(
      width, height,
      fps > 0 ? cricket::kNumNanosecsPerSec / fps : cricket::VideoFormat::kMinimumInterval,
      cricket::FOURCC_ANY);
}

cricket::VideoFormat JanusPluginHandler::GetDefaultVideoFormat() {
  rtc::CritScope lock(&SettingsLock());
  return default_video_format;
}

// Returns a copy that the caller owns, or null when no defaults were set. AddStreams can then use
// it without holding the lock across WebRTC calls.
rtc::scoped_ptr<webrtc::FakeConstraints> JanusPluginHandler::GetDefaultAudioParam() {
  rtc::CritScope lock(&SettingsLock());
  rtc::scoped_ptr<webrtc::FakeConstraints> copy;
  if (default_audio_constrains)
    copy.reset(new webrtc::FakeConstraints(*default_audio_constrains));
  return copy;
}

bool JanusPluginHandler::SetLoundSpeakStatus(bool on) {
  JanusAudioDeviceModule* module = JanusDevice::Instance()->audio_module();
  return module ? module->SetLoudspeakerStatus(on) == 0 : false;
}

bool JanusPluginHandler::GetLoundSpeakStatus() {
  JanusAudioDeviceModule* module = JanusDevice::Instance()->audio_module();
  if (!module)
    return false;
  bool on = false;
  module->GetLoudspeakerStatus(&on);
  return on;
}

// ---- ICE lists ----------------------------------------------------------------------------------

namespace {

// Adds a server or updates the one with exactly the same uri. Returns -1 for an empty uri, 0 for
// an update and the new list size for an addition: two different uris on an empty list return 1
// and 2, and repeating the first returns 0.
int AddIceServer(JanusPluginHandler::IceServers* servers, const char* uri, const char* username,
                 const char* password) {
  if (!uri || !*uri) {
    LOG(LS_WARNING) << "addIceServer" << ": " << "ice server url can't be empty";
    return -1;
  }
  rtc::CritScope lock(&SettingsLock());
  for (JanusPluginHandler::IceServer& server : *servers) {
    if (server.uri == uri) {
      LOG(LS_WARNING) << "addIceServer" << ": " << "update ice server url " << uri;
      // On an update null keeps the stored credential, while "" blanks it; on an addition null is
      // stored as empty.
      if (username)
        server.username = username;
      if (password)
        server.password = password;
      return 0;
    }
  }
  JanusPluginHandler::IceServer server;
  server.uri = uri;
  server.username = username ? username : "";
  server.password = password ? password : "";
  servers->push_back(server);
  LOG(LS_INFO) << "AddIceServer " << uri << "," << server.username;
  return static_cast<int>(servers->size());
}

int ClearIceServers(JanusPluginHandler::IceServers* servers, const char* what) {
  int count;
  {
    rtc::CritScope lock(&SettingsLock());
    // Counted and cleared under one lock, so the number returned is what was removed even if
    // another thread adds a server.
    count = static_cast<int>(servers->size());
    servers->clear();
  }
  LOG(LS_INFO) << "clear " << count << what;
  return count;
}

}  // namespace

int JanusPluginHandler::AddRecvIce(const char* uri, const char* username, const char* password) {
  return AddIceServer(&recv_ice_servers_, uri, username, password);
}

int JanusPluginHandler::AddSendIce(const char* uri, const char* username, const char* password) {
  return AddIceServer(&send_ice_servers_, uri, username, password);
}

int JanusPluginHandler::GetRecvIceCount() {
  rtc::CritScope lock(&SettingsLock());
  return static_cast<int>(recv_ice_servers_.size());
}

int JanusPluginHandler::GetSendIceCount() {
  rtc::CritScope lock(&SettingsLock());
  return static_cast<int>(send_ice_servers_.size());
}

int JanusPluginHandler::ClearRecvIce() {
  return ClearIceServers(&recv_ice_servers_, " ice servers");
}

int JanusPluginHandler::ClearSendIce() {
  return ClearIceServers(&send_ice_servers_, " ice servers2");
}

// Returns a copy, so that the caller can hand it to WebRTC while the host changes the list.
JanusPluginHandler::IceServers JanusPluginHandler::recv_ice_servers() {
  rtc::CritScope lock(&SettingsLock());
  return recv_ice_servers_;
}

JanusPluginHandler::IceServers JanusPluginHandler::send_ice_servers() {
  rtc::CritScope lock(&SettingsLock());
  return send_ice_servers_;
}

bool JanusPluginHandler::UpdateICE() {
  ZV_DCHECK_ON_SIGNAL();
  IceServers servers = send_ice_servers();
  return UpdateICE(servers);
}

bool JanusPluginHandler::UpdateICE(std::vector<IceServer>& servers) {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_)
    return false;
  LOG(LS_INFO) << ToString() << ": " << "UpdateICE With " << servers.size() << " servers";
  return peer_connection_->UpdateIce(servers, nullptr);
}

// ---- Tear-down ----------------------------------------------------------------------------------

void JanusPluginHandler::OnHangup(const char* reason) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnHangup " << (reason ? reason : "unknown reason");
  DeletePeerConnection();
}

// A poll waits in the thread's queue as a message for the observer; clearing it ends the chain
// that loadStats keeps going.
void JanusPluginHandler::StopStatsTimer() {
  if (!stat_observer_ || !client_)
    return;
  rtc::Thread* thread = client_->signal_thread();
  if (thread)
    thread->Clear(stat_observer_.get());
}

void JanusPluginHandler::DeletePeerConnection() {
  ZV_DCHECK_ON_SIGNAL();
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "DeletePeerConnection", kTraceThresholdMs);
  LOG(LS_INFO) << ToString() << ": " << "DeletePeerConnection";
  // Polling stops first. The data channel loses its observer before its reference goes, because
  // WebRTC may hold the channel longer and would call back. The renders leave their tracks while
  // the streams still hold them, and the connection goes last. stat_observer_ is kept, so the last
  // figures can still be read. A repeated call finds the members empty.
  StopStatsTimer();
  if (data_channel_)
    data_channel_->UnregisterObserver();
  data_channel_ = nullptr;
  local_render_.reset();
  remote_render_.reset();
  local_stream_ = nullptr;
  remote_stream_ = nullptr;
  peer_connection_ = nullptr;
  receiving_audio_ = false;
  receiving_video_ = false;
  webrtc_up_ = false;
}

void JanusPluginHandler::Close() {
  ZV_DCHECK_ON_SIGNAL();
  // Virtual, so a derived class clears its own call state too, and the media is down before the
  // handle is detached.
  OnHangup("ByClose");
  if (client_)
    client_->DetachPlugin(this);
}

void JanusPluginHandler::OnDetached(int result) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnDetached " << result;
}

void JanusPluginHandler::OnReceivingVideo(bool on) {
  ZV_DCHECK_ON_SIGNAL();
  receiving_video_ = on;
}

void JanusPluginHandler::OnReceivingAudio(bool on) {
  ZV_DCHECK_ON_SIGNAL();
  receiving_audio_ = on;
}

void JanusPluginHandler::OnWebrtcUp(bool up) {
  ZV_DCHECK_ON_SIGNAL();
  webrtc_up_ = up;
}

// Hook that ResetRender calls before the render has its name and track, so an override can prepare
// it before the first frame.
void JanusPluginHandler::OnStartRender(RenderBase* /*render*/) {}

// ---- Statistics ---------------------------------------------------------------------------------

bool JanusPluginHandler::loadStats(int ms) {
  // Negative ms stops polling, 0 takes one reading and leaves a running poll alone, and a positive
  // value takes a reading now and repeats it. The results come in JanusStatObserver::OnComplete.
  // Without a connection nothing is posted again, so a running poll ends by itself.
  ZV_DCHECK_ON_SIGNAL();
  bool result;
  bool log = true;
  if (!peer_connection_) {
    result = false;
  } else if (ms < 0) {
    StopStatsTimer();
    result = true;
  } else {
    bool made = false;
    if (!stat_observer_) {
      stat_observer_ = new rtc::RefCountedObject<JanusStatObserver>(this);
      made = true;
    } else if (ms > 0) {
      // A new period replaces the old one; otherwise two chains of messages would poll side by
      // side.
      StopStatsTimer();
    }
    rtc::Thread* thread = client_ ? client_->signal_thread() : nullptr;
    // The period travels as the message id: loadStats(1000) posts id 1000, and after 1000 ms
    // OnMessage calls loadStats(1000) again.
    if (ms > 0 && thread)
      thread->PostDelayed(ms, stat_observer_.get(), static_cast<uint32_t>(ms));
    result = peer_connection_->GetStats(stat_observer_.get(), nullptr,
                                        webrtc::PeerConnectionInterface::kStatsOutputLevelStandard);
    log = !result || (ms > 0 && made);
  }
  if (log) {
    LOG(LS_INFO) << ToString() << ": " << "loadStats " << ms << " return " << (result ? 1 : 0);
  }
  return result;
}

// Null and "" both mean the sending connection. The pointer leads into the observer's own records,
// so it must not be held across Remove or Clear. Null when no reading was asked for yet or the key
// is unknown.
MemberStats* JanusPluginHandler::GetStats(const char* key) {
  ZV_DCHECK_ON_SIGNAL();
  return stat_observer_ ? stat_observer_->getStat(key ? key : "") : nullptr;
}

MemberStats* JanusPluginHandler::GetStats() {
  ZV_DCHECK_ON_SIGNAL();
  return GetStats("");
}

void JanusPluginHandler::OnGotStat(const char* /*key*/, const MemberStats& stats) {
  IVideoMgr::current()->OnGotStats(RenderId(false).c_str(), stats);
}

// An absent value and a text value both give 0, so a caller that must tell absent from 0 uses
// FindValue first. Fractions are cut off: 3.9 gives 3.
int64_t GetIntValue(const webrtc::StatsReport* report, webrtc::StatsReport::StatsValueName name) {
  const webrtc::StatsReport::Value* value = report ? report->FindValue(name) : nullptr;
  if (!value)
    return 0;
  switch (value->type()) {
    case webrtc::StatsReport::Value::kInt:
      return value->int_val();
    case webrtc::StatsReport::Value::kInt64:
      return value->int64_val();
    case webrtc::StatsReport::Value::kFloat:
      return static_cast<int64_t>(value->float_val());
    case webrtc::StatsReport::Value::kBool:
      return value->bool_val() ? 1 : 0;
    default:
      return 0;
  }
}

void DumpReport(const webrtc::StatsReport* report) {
  if (!report)
    return;
  for (const auto& entry : report->values())
    LOG(LS_VERBOSE) << entry.second->display_name() << " = " << entry.second->ToString();
}

MemberStats* JanusStatObserver::getStat(const std::string& key) {
  auto it = stats_.find(key);
  return it == stats_.end() ? nullptr : &it->second;
}

// Both maps drop the key; with runs_ left behind, a member that returns would start from its old
// totals.
void JanusStatObserver::Remove(const char* key) {
  stats_.erase(key ? key : "");
  runs_.erase(key ? key : "");
}

void JanusStatObserver::Clear() {
  stats_.clear();
  runs_.clear();
}

void JanusStatObserver::OnMessage(rtc::Message* msg) {
  if (handler_)
    handler_->loadStats(static_cast<int>(msg->message_id));
}

namespace {

// The member a track id names: the id without its 3-character prefix and 2-character suffix
// ("mem" + feed id + "au" / "vi", as the gateway front of tools/gateway-front labels tracks);
// the own tracks ("..._label") and short ids name the sending connection ("").
std::string MemberKey(const webrtc::StatsReport* report) {
  const webrtc::StatsReport::Value* value =
      report->FindValue(webrtc::StatsReport::kStatsValueNameTrackId);
  if (!value)
    return std::string();
  const std::string track = value->ToString();
  static const char kSuffix[] = "_label";
  const size_t suffix = sizeof(kSuffix) - 1;
  // A shorter id has no room for a member between prefix and suffix.
  if (track.size() < 6 ||
      (track.size() >= suffix && track.compare(track.size() - suffix, suffix, kSuffix) == 0)) {
    return std::string();
  }
  // "mem42au" has 7 characters: from position 3, 7 - 5 = 2 characters are taken, giving "42", and
  // "mem42vi" gives the same key. The result is cut at 63 characters.
  std::string key = track.substr(3, track.size() - 5).substr(0, 63);
  LOG(LS_VERBOSE) << "> GotMember " << key << " from " << track;
  return key;
}

}  // namespace

// Merges one report into the record of its member and sets key to that member. Audio and video of
// a member share a key, so their reports fill two blocks of one record. A return of false leaves
// key and records unchanged.
bool JanusStatObserver::FoldReport(const webrtc::StatsReport* report, std::string* key) {
  using webrtc::StatsReport;
  // WebRTC names these reports like "ssrc_1234_send" or "ssrc_1234_recv", so the id gives the
  // direction.
  const bool send = report->id()->ToString().find("_send") != std::string::npos;
  bool audio = true;
  const StatsReport::Value* media = report->FindValue(StatsReport::kStatsValueNameMediaType);
  if (media) {
    const std::string type = media->ToString();
    if (strcasecmp(type.c_str(), "video") == 0) {
      audio = false;
    } else if (strcasecmp(type.c_str(), "audio") != 0) {
      LOG(LS_WARNING) << "skip unknown type " << type;
      return false;
    }
  }
  *key = MemberKey(report);
  MemberStats& record = stats_[*key];
  // Written just when present: a video report of the same member has no level, and the 0 from
  // GetIntValue would wipe the audio one.
  if (report->FindValue(StatsReport::kStatsValueNameAudioOutputLevel)) {
    record.audio_output_level =
        static_cast<int32_t>(GetIntValue(report, StatsReport::kStatsValueNameAudioOutputLevel));
  }
  if (report->FindValue(StatsReport::kStatsValueNameAudioInputLevel)) {
    record.audio_input_level =
        static_cast<int32_t>(GetIntValue(report, StatsReport::kStatsValueNameAudioInputLevel));
  }
  const int64_t now = static_cast<int64_t>(report->timestamp());
  const int32_t rtt = static_cast<int32_t>(GetIntValue(report, StatsReport::kStatsValueNameRtt));
  Counts counts;
  counts.lost = GetIntValue(report, StatsReport::kStatsValueNamePacketsLost);
  counts.bytes = GetIntValue(report, send ? StatsReport::kStatsValueNameBytesSent
                                          : StatsReport::kStatsValueNameBytesReceived);
  counts.packets = GetIntValue(report, send ? StatsReport::kStatsValueNamePacketsSent
                                            : StatsReport::kStatsValueNamePacketsReceived);
  SsrcStat& block = audio ? record.audio : record.video;
  // A repeated timestamp brings nothing new; folding it again would set the bitrate and the output
  // level to 0.
  if (now != block.timestamp) {
    Runs& runs = runs_[*key].of[send ? 1 : 0][audio ? 0 : 1];
    // With 5000 bytes counted last and 300 now, before grows by 5000 and the total comes to 5300,
    // so the totals do not fall back.
    if (counts.bytes < runs.last.bytes || counts.packets < runs.last.packets) {
      // The member's connection was replaced (a re-join after the gateway lost it): what the
      // old one counted stays counted.
      runs.before.bytes += runs.last.bytes;
      runs.before.packets += runs.last.packets;
      runs.before.lost += runs.last.lost;
    }
    runs.last = counts;
    const int64_t bytes = runs.before.bytes + counts.bytes;
    const int64_t packets = runs.before.packets + counts.packets;
    const int64_t lost = runs.before.lost + counts.lost;
    int64_t bitrate = 0;
    // Timestamps are in milliseconds, so bytes * 8 / ms is kilobits a second: 25000 more bytes in
    // 1000 ms give 200. The first reading has no earlier one to compare with and stays at 0.
    if (block.timestamp != 0 && now > block.timestamp && bytes >= block.bytes)
      bitrate = (bytes - block.bytes) * 8 / (now - block.timestamp);
    // The kit keeps the level of the last sound it played: without new audio it is silence.
    if (audio && !send && block.timestamp != 0 && bytes == block.bytes)
      record.audio_output_level = 0;
    LOG(LS_VERBOSE) << *key << "_" << (audio ? "audio" : "video") << " " << bytes << "/" << rtt
                    << " " << lost << "/" << packets << ",bps " << bitrate;
    // The block is overwritten last, because the bitrate and silence tests above compare with the
    // previous reading.
    block.bitrate = static_cast<double>(bitrate);
    block.bytes = bytes;
    block.packets = packets;
    block.packets_lost = lost;
    block.rtt = rtt;
    block.timestamp = now;
  }
  // The totals add audio and video and go to the direction of this report; the other direction is
  // set to 0.
  const int64_t total_bytes = record.audio.bytes + record.video.bytes;
  const double total_bitrate = record.audio.bitrate + record.video.bitrate;
  record.send_bytes = send ? total_bytes : 0;
  record.send_bitrate = send ? total_bitrate : 0;
  record.recv_bytes = send ? 0 : total_bytes;
  record.recv_bitrate = send ? 0 : total_bitrate;
  return true;
}

void JanusStatObserver::OnComplete(const webrtc::StatsReports& reports) {
  if (!handler_)
    return;
  LogTrace trace(rtc::LS_VERBOSE, __FILE__, __LINE__, "OnComplete", kTraceThresholdMs);
  // A member can appear in two reports, audio and video. Collecting the keys first gives one
  // OnGotStat per member, with both folded in.
  std::set<std::string> keys;
  for (size_t i = 0; i < reports.size(); ++i) {
    const webrtc::StatsReport* report = reports[i];
    if (!report)
      continue;
    LOG(LS_VERBOSE) << " <<< " << i << " " << report->id()->ToString();
    if (report->type() != webrtc::StatsReport::kStatsReportTypeSsrc)
      continue;
    DumpReport(report);
    std::string key;
    if (FoldReport(report, &key))
      keys.insert(key);
  }
  for (const std::string& key : keys) {
    // Looked up afresh, since an OnGotStat override for an earlier key may have removed this one.
    MemberStats* record = getStat(key);
    if (!record)
      continue;
    LOG(LS_VERBOSE) << key << ": " << record->recv_bytes << "/" << record->send_bytes
                    << ", rate " << record->recv_bitrate << "/" << record->send_bitrate
                    << ", vol " << record->audio_output_level << "/" << record->audio_input_level;
    handler_->OnGotStat(key.c_str(), *record);
  }
}

}  // namespace zelvo_rtc
