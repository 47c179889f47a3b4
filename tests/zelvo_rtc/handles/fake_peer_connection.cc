/*
 * Stands in for WebRTC's peer connection, data channel and factory, so that signalling can be
 * tested without a network. The factory records each connection it makes, and the connection
 * records what it is given and answers through the caller's observer before the call returns. A
 * single SDP text serves for offers and answers alike. Flags set by a test make calls fail, while
 * streams, tracks and sources are real WebRTC objects.
 */
#include "tests/zelvo_rtc/handles/fake_peer_connection.h"

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/mediastream.h"
#include "webrtc/api/videosource.h"

namespace handles_test {

// Has to remain parseable SDP, since CreateSessionDescription builds both offers and answers from
// it. Tests also compare the sent jsep with this text.
const char kOfferSdp[] =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:abcd\r\n"
    "a=ice-pwd:verysecretpassword0123\r\n"
    "a=rtpmap:96 VP8/90000\r\n";

namespace {

// Keeps the constraints readable after the call that passed them has returned. Null stays null, so
// a test can tell "none given" from an empty set.
std::unique_ptr<webrtc::FakeConstraints> Copy(const webrtc::MediaConstraintsInterface* from) {
  if (!from)
    return nullptr;
  std::unique_ptr<webrtc::FakeConstraints> copy(new webrtc::FakeConstraints());
  for (const auto& c : from->GetMandatory())
    copy->AddMandatory(c.key, c.value);
  for (const auto& c : from->GetOptional())
    copy->AddOptional(c.key, c.value);
  return copy;
}

}  // namespace

bool FakeDataChannel::Send(const webrtc::DataBuffer& buffer) {
  // A refused buffer is not recorded, so sent and sent_binary keep matching indexes.
  if (state_ != kOpen)
    return false;
  // Built from pointer and length, so zero bytes inside the payload are kept.
  sent.emplace_back(reinterpret_cast<const char*>(buffer.data.data()), buffer.size());
  sent_binary.push_back(buffer.binary);
  return true;
}

void FakeDataChannel::SetState(DataState state) {
  // Stored before the callback, because OnStateChange carries no state and an observer has to ask
  // the channel for it.
  state_ = state;
  if (observer_)
    observer_->OnStateChange();
}

// Plays a text message from the far side. The channel's state is not checked, and without an
// observer the message is dropped.
void FakeDataChannel::Deliver(const std::string& text) {
  if (observer_)
    observer_->OnMessage(webrtc::DataBuffer(text));
}

bool FakePeerConnection::AddStream(webrtc::MediaStreamInterface* stream) {
  if (refuse_streams)
    return false;
  streams.push_back(stream);
  return true;
}

rtc::scoped_refptr<webrtc::DataChannelInterface> FakePeerConnection::CreateDataChannel(
    const std::string& label, const webrtc::DataChannelInit* config) {
  // Only the latest channel is kept here; a second call replaces the reference to the first.
  channel = new rtc::RefCountedObject<FakeDataChannel>(
      label, config ? *config : webrtc::DataChannelInit());
  return channel;
}

bool FakePeerConnection::GetStats(webrtc::StatsObserver* stats_observer,
                                  webrtc::MediaStreamTrackInterface* /*track*/,
                                  StatsOutputLevel /*level*/) {
  // Counted before the checks, so polling after a close still shows up in the number.
  ++stats_calls;
  if (!stats_observer || closed)
    return false;
  // The batch holds plain pointers to reports the connection owns; they are handed over only for
  // the length of the callback.
  webrtc::StatsReports batch;
  for (const auto& report : reports)
    batch.push_back(report.get());
  stats_observer->OnComplete(batch);
  return true;
}

void FakePeerConnection::CreateOffer(webrtc::CreateSessionDescriptionObserver* desc_observer,
                                     const webrtc::MediaConstraintsInterface* /*constraints*/) {
  ++offers;
  // Callers may pass a new observer that nobody references yet. Holding it here keeps it alive
  // through the callback and frees it afterwards if no one else took a reference.
  rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver> hold(desc_observer);
  // The observer takes ownership of the description. It runs inside this call, so a
  // SetLocalDescription made from it happens before CreateOffer returns.
  desc_observer->OnSuccess(webrtc::CreateSessionDescription("offer", kOfferSdp));
}

void FakePeerConnection::CreateAnswer(webrtc::CreateSessionDescriptionObserver* desc_observer,
                                      const webrtc::MediaConstraintsInterface* /*constraints*/) {
  ++answers;
  rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver> hold(desc_observer);
  // The same SDP under the type "answer"; no remote description is required first.
  desc_observer->OnSuccess(webrtc::CreateSessionDescription("answer", kOfferSdp));
}

void FakePeerConnection::SetLocalDescription(webrtc::SetSessionDescriptionObserver* desc_observer,
                                             webrtc::SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> hold(desc_observer);
  // Takes ownership and stores before reporting, so the observer already finds it in place. Null
  // clears the old description and reports failure.
  local.reset(desc);
  if (desc)
    desc_observer->OnSuccess();
  else
    desc_observer->OnFailure("no description");
}

void FakePeerConnection::SetRemoteDescription(webrtc::SetSessionDescriptionObserver* desc_observer,
                                              webrtc::SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> hold(desc_observer);
  // Unlike the local side, null leaves the earlier remote description untouched and is counted.
  if (!desc) {
    ++remote_failures;
    desc_observer->OnFailure("no description");
    return;
  }
  remote.reset(desc);
  desc_observer->OnSuccess();
}

bool FakePeerConnection::UpdateIce(const IceServers& servers,
                                   const webrtc::MediaConstraintsInterface* /*constraints*/) {
  // The servers are recorded even when the scripted result is false.
  ice_updates.push_back(servers);
  return update_ice_result;
}

rtc::scoped_refptr<webrtc::PeerConnectionInterface> FakePeerConnectionFactory::CreatePeerConnection(
    const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    const webrtc::MediaConstraintsInterface* /*constraints*/,
    std::unique_ptr<cricket::PortAllocator> /*allocator*/,
    std::unique_ptr<webrtc::DtlsIdentityStoreInterface> /*dtls_identity_store*/,
    webrtc::PeerConnectionObserver* observer) {
  // A refused request leaves no entry, so the size of connections counts only those made.
  if (refuse_connections)
    return nullptr;
  connections.push_back(new rtc::RefCountedObject<FakePeerConnection>(configuration, observer));
  return connections.back();
}

rtc::scoped_refptr<webrtc::MediaStreamInterface> FakePeerConnectionFactory::CreateLocalMediaStream(
    const std::string& label) {
  return webrtc::MediaStream::Create(label);
}

rtc::scoped_refptr<webrtc::AudioSourceInterface> FakePeerConnectionFactory::CreateAudioSource(
    const webrtc::MediaConstraintsInterface* constraints) {
  // One entry per call, null included, so indexes follow the order in which sources were created.
  audio_constraints.push_back(Copy(constraints));
  return webrtc::LocalAudioSource::Create(constraints);
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> FakePeerConnectionFactory::CreateAudioTrack(
    const std::string& label, webrtc::AudioSourceInterface* source) {
  return webrtc::AudioTrack::Create(label, source);
}

rtc::scoped_refptr<webrtc::VideoSourceInterface> FakePeerConnectionFactory::CreateVideoSource(
    cricket::VideoCapturer* capturer, const webrtc::MediaConstraintsInterface* constraints) {
  video_constraints.push_back(Copy(constraints));
  return webrtc::VideoSource::Create(worker_, capturer, constraints);
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> FakePeerConnectionFactory::CreateVideoTrack(
    const std::string& label, webrtc::VideoSourceInterface* source) {
  return webrtc::SourcedVideoTrack::Create(label, source);
}

}  // namespace handles_test
