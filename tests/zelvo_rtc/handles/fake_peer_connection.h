/*
 * Replaces the WebRTC factory, peer connection and data channel with in-process fakes that tests
 * steer and inspect through public fields. A handler asks the factory for a connection, and the
 * factory's list and last() lead the test to it. The test sets a field such as refuse_streams or
 * update_ice_result before calling the handler, then reads the counters, lists and descriptions
 * left behind. Objects are reference counted, while observers and the worker thread are plain
 * pointers that their owners must keep alive.
 */
#ifndef TESTS_ZELVO_RTC_HANDLES_FAKE_PEER_CONNECTION_H_
#define TESTS_ZELVO_RTC_HANDLES_FAKE_PEER_CONNECTION_H_

#include <memory>
#include <string>
#include <vector>

#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/api/test/fakeconstraints.h"
#include "webrtc/base/thread.h"

namespace handles_test {

// An SDP text the kit's parser accepts.
extern const char kOfferSdp[];

// A data channel that records what is sent and lets the test open it and deliver messages.
class FakeDataChannel : public webrtc::DataChannelInterface {
 public:
  FakeDataChannel(const std::string& label, const webrtc::DataChannelInit& init)
      : label_(label), init_(init) {}
  // The pointer is borrowed and a later registration replaces it, so the observer has to
  // unregister before it is destroyed.
  void RegisterObserver(webrtc::DataChannelObserver* observer) override { observer_ = observer; }
  void UnregisterObserver() override { observer_ = nullptr; }
  std::string label() const override { return label_; }
  bool reliable() const override { return init_.reliable; }
  bool ordered() const override { return init_.ordered; }
  int id() const override { return init_.id; }
  DataState state() const override { return state_; }
  // Constant zero: code that waits for queued bytes to drain never sees a backlog here.
  uint64_t buffered_amount() const override { return 0; }
  // Changes the state without calling the observer; a test that needs the handler to hear of a
  // state goes through SetState.
  void Close() override { state_ = kClosed; }
  bool Send(const webrtc::DataBuffer& buffer) override;

  // The handle refuses SendData until a test has called SetState(kOpen), which also reaches it as
  // a data state callback.
  void SetState(DataState state);
  void Deliver(const std::string& text);

  const webrtc::DataChannelInit& init() const { return init_; }
  webrtc::DataChannelObserver* observer() const { return observer_; }
  std::vector<std::string> sent;
  std::vector<bool> sent_binary;

 private:
  std::string label_;
  webrtc::DataChannelInit init_;
  // A new channel is not open, which lets a test check that an early send is refused.
  DataState state_ = kConnecting;
  webrtc::DataChannelObserver* observer_ = nullptr;
};

// A connection that answers on the spot: offers and answers are made of kOfferSdp, descriptions
// are kept, statistics come from reports the test supplies.
class FakePeerConnection : public webrtc::PeerConnectionInterface {
 public:
  // The configuration is copied, so clearing or changing the handler's server lists later leaves
  // this record as it was at creation. The observer is borrowed.
  FakePeerConnection(const RTCConfiguration& configuration,
                     webrtc::PeerConnectionObserver* observer)
      : configuration(configuration), observer(observer) {}

  std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>> local_streams() override {
    return streams;
  }
  // Empty whatever the test does: remote streams are simulated by calling OnAddStream on the
  // handle, not by filling a list here.
  std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>> remote_streams() override {
    return {};
  }
  bool AddStream(webrtc::MediaStreamInterface* stream) override;
  // Leaves streams untouched, so the list tells what was added, not what is still attached.
  void RemoveStream(webrtc::MediaStreamInterface* stream) override { (void)stream; }
  rtc::scoped_refptr<webrtc::DataChannelInterface> CreateDataChannel(
      const std::string& label, const webrtc::DataChannelInit* config) override;
  bool GetStats(webrtc::StatsObserver* observer, webrtc::MediaStreamTrackInterface* track,
                StatsOutputLevel level) override;
  // The returned pointer is borrowed from local; it is null before a description is set and dies
  // when local is replaced.
  const webrtc::SessionDescriptionInterface* local_description() const override {
    return local.get();
  }
  const webrtc::SessionDescriptionInterface* remote_description() const override {
    return remote.get();
  }
  void CreateOffer(webrtc::CreateSessionDescriptionObserver* observer,
                   const webrtc::MediaConstraintsInterface* constraints) override;
  void CreateAnswer(webrtc::CreateSessionDescriptionObserver* observer,
                    const webrtc::MediaConstraintsInterface* constraints) override;
  void SetLocalDescription(webrtc::SetSessionDescriptionObserver* observer,
                           webrtc::SessionDescriptionInterface* desc) override;
  // WebRTC's interface passes ownership of desc with the call, hence the unique_ptr fields. A null
  // desc, the result of unparsable text, is counted in remote_failures.
  void SetRemoteDescription(webrtc::SetSessionDescriptionObserver* observer,
                            webrtc::SessionDescriptionInterface* desc) override;
  bool UpdateIce(const IceServers& servers,
                 const webrtc::MediaConstraintsInterface* constraints) override;
  bool AddIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    (void)candidate;
    return true;
  }
  // This and the next two states are constants; they do not follow the descriptions set on the
  // connection or Close.
  SignalingState signaling_state() override { return kStable; }
  IceConnectionState ice_connection_state() override { return kIceConnectionNew; }
  IceGatheringState ice_gathering_state() override { return kIceGatheringNew; }
  // Sets the flag alone, so descriptions, streams and counters can still be read after the handler
  // has closed the connection.
  void Close() override { closed = true; }

  RTCConfiguration configuration;
  webrtc::PeerConnectionObserver* observer;
  std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>> streams;
  bool refuse_streams = false;
  int offers = 0;
  int answers = 0;
  std::unique_ptr<webrtc::SessionDescriptionInterface> local;
  std::unique_ptr<webrtc::SessionDescriptionInterface> remote;
  int remote_failures = 0;
  // One entry per UpdateIce call, including those answered with false through update_ice_result.
  std::vector<IceServers> ice_updates;
  bool update_ice_result = true;
  // Reports handed to the next GetStats calls; owned.
  std::vector<std::unique_ptr<webrtc::StatsReport>> reports;
  int stats_calls = 0;
  rtc::scoped_refptr<FakeDataChannel> channel;
  bool closed = false;

 protected:
  // Protected because the reference count ends the object's life; instances are made as
  // rtc::RefCountedObject<FakePeerConnection>.
  ~FakePeerConnection() override {}
};

// Makes fake connections over the kit's real streams, tracks and sources; records what the
// handler asked for.
class FakePeerConnectionFactory : public webrtc::PeerConnectionFactoryInterface {
 public:
  // The thread is not owned. Tests that add no media pass null.
  explicit FakePeerConnectionFactory(rtc::Thread* worker) : worker_(worker) {}

  void SetOptions(const Options& options) override { (void)options; }
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
      const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      const webrtc::MediaConstraintsInterface* constraints,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<webrtc::DtlsIdentityStoreInterface> dtls_identity_store,
      webrtc::PeerConnectionObserver* observer) override;
  rtc::scoped_refptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(
      const std::string& label) override;
  rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(
      const webrtc::MediaConstraintsInterface* constraints) override;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(
      const std::string& label, webrtc::AudioSourceInterface* source) override;
  rtc::scoped_refptr<webrtc::VideoSourceInterface> CreateVideoSource(
      cricket::VideoCapturer* capturer,
      const webrtc::MediaConstraintsInterface* constraints) override;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(
      const std::string& label, webrtc::VideoSourceInterface* source) override;
  webrtc::VoiceEngine* getVoiceEngine() override { return nullptr; }

  // The newest connection, borrowed, or null before the first one is made.
  FakePeerConnection* last() { return connections.empty() ? nullptr : connections.back().get(); }

  bool refuse_connections = false;
  // These references keep a connection readable after the handler has let go of it. Refused
  // requests add nothing, so the size counts successes.
  std::vector<rtc::scoped_refptr<FakePeerConnection>> connections;
  // Copies of the constraints each source was made with; "none" when null.
  std::vector<std::unique_ptr<webrtc::FakeConstraints>> audio_constraints;
  // Entries follow creation order, so index 1 belongs to the second video source made by this
  // factory.
  std::vector<std::unique_ptr<webrtc::FakeConstraints>> video_constraints;

 protected:
  ~FakePeerConnectionFactory() override {}

 private:
  rtc::Thread* worker_;
};

}  // namespace handles_test

#endif  // TESTS_ZELVO_RTC_HANDLES_FAKE_PEER_CONNECTION_H_
