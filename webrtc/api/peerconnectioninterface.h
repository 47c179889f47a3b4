#ifndef WEBRTC_API_PEERCONNECTIONINTERFACE_H_
#define WEBRTC_API_PEERCONNECTIONINTERFACE_H_

#include <memory>
#include <string>
#include <vector>

#include "webrtc/api/datachannelinterface.h"
#include "webrtc/api/jsep.h"
#include "webrtc/api/mediaconstraintsinterface.h"
#include "webrtc/api/mediastreaminterface.h"
#include "webrtc/api/statstypes.h"
#include "webrtc/api/videosourceinterface.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ref_ptr.h"

namespace rtc {
class Thread;
// Adapter types the port allocator leaves alone (16: loopback).
const int kDefaultNetworkIgnoreMask = 16;
enum SSLProtocolVersion { SSL_PROTOCOL_TLS_10, SSL_PROTOCOL_TLS_11, SSL_PROTOCOL_TLS_12,
                          SSL_PROTOCOL_DTLS_10 = SSL_PROTOCOL_TLS_11,
                          SSL_PROTOCOL_DTLS_12 = SSL_PROTOCOL_TLS_12 };
}  // namespace rtc

namespace cricket {
class WebRtcVideoEncoderFactory;
class WebRtcVideoDecoderFactory;
// Candidate gathering is the ICE agent's own; callers pass none.
class PortAllocator {
 public:
  virtual ~PortAllocator() {}
};
}  // namespace cricket

namespace webrtc {

class AudioDeviceModule;
class AudioSourceInterface;
class VoiceEngine;

// DTLS identities are made by the transport itself; callers pass none.
class DtlsIdentityStoreInterface {
 public:
  virtual ~DtlsIdentityStoreInterface() {}
};

// One peer connection. Threading: every call and every observer callback belongs to the
// signalling thread of the factory that made it (calls from other threads are carried over to
// it); the last reference must be dropped there too.
class PeerConnectionInterface : public rtc::RefCountInterface {
 public:
  enum SignalingState {
    kStable, kHaveLocalOffer, kHaveLocalPrAnswer, kHaveRemoteOffer, kHaveRemotePrAnswer, kClosed
  };
  enum IceGatheringState { kIceGatheringNew, kIceGatheringGathering, kIceGatheringComplete };
  enum IceConnectionState {
    kIceConnectionNew, kIceConnectionChecking, kIceConnectionConnected, kIceConnectionCompleted,
    kIceConnectionFailed, kIceConnectionDisconnected, kIceConnectionClosed, kIceConnectionMax
  };

  struct IceServer {
    std::string uri;  // used when urls is empty
    std::vector<std::string> urls;
    std::string username;
    std::string password;
  };
  typedef std::vector<IceServer> IceServers;

  enum IceTransportsType { kNone, kRelay, kNoHost, kAll };
  enum BundlePolicy { kBundlePolicyBalanced, kBundlePolicyMaxBundle, kBundlePolicyMaxCompat };
  enum RtcpMuxPolicy { kRtcpMuxPolicyNegotiate, kRtcpMuxPolicyRequire };
  enum TcpCandidatePolicy { kTcpCandidatePolicyEnabled, kTcpCandidatePolicyDisabled };
  enum ContinualGatheringPolicy { GATHER_ONCE, GATHER_CONTINUALLY };

  struct RTCConfiguration {
    IceTransportsType type = kAll;
    IceServers servers;
    BundlePolicy bundle_policy = kBundlePolicyBalanced;
    RtcpMuxPolicy rtcp_mux_policy = kRtcpMuxPolicyNegotiate;
    TcpCandidatePolicy tcp_candidate_policy = kTcpCandidatePolicyEnabled;
    int audio_jitter_buffer_max_packets = 50;
    bool audio_jitter_buffer_fast_accelerate = false;
    int ice_connection_receiving_timeout = -1;
    int ice_backup_candidate_pair_ping_interval = -1;
    ContinualGatheringPolicy continual_gathering_policy = GATHER_ONCE;
    bool disable_ipv6 = false;
    bool disable_prerenderer_smoothing = false;
  };

  enum StatsOutputLevel { kStatsOutputLevelStandard, kStatsOutputLevelDebug };

  virtual std::vector<rtc::scoped_refptr<MediaStreamInterface>> local_streams() = 0;
  virtual std::vector<rtc::scoped_refptr<MediaStreamInterface>> remote_streams() = 0;
  // False when the stream is already added or the connection is closed.
  virtual bool AddStream(MediaStreamInterface* stream) = 0;
  virtual void RemoveStream(MediaStreamInterface* stream) = 0;
  virtual rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label, const DataChannelInit* config) = 0;
  // Reports arrive at the observer on the signalling thread. False when closed or no observer.
  virtual bool GetStats(StatsObserver* observer, MediaStreamTrackInterface* track,
                        StatsOutputLevel level) = 0;

  virtual const SessionDescriptionInterface* local_description() const = 0;
  virtual const SessionDescriptionInterface* remote_description() const = 0;

  virtual void CreateOffer(CreateSessionDescriptionObserver* observer,
                           const MediaConstraintsInterface* constraints) = 0;
  virtual void CreateAnswer(CreateSessionDescriptionObserver* observer,
                            const MediaConstraintsInterface* constraints) = 0;
  // Both take ownership of the description; a null one reaches the observer's OnFailure.
  virtual void SetLocalDescription(SetSessionDescriptionObserver* observer,
                                   SessionDescriptionInterface* desc) = 0;
  virtual void SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                    SessionDescriptionInterface* desc) = 0;
  virtual bool UpdateIce(const IceServers& configuration,
                         const MediaConstraintsInterface* constraints) = 0;
  virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;

  virtual SignalingState signaling_state() = 0;
  virtual IceConnectionState ice_connection_state() = 0;
  virtual IceGatheringState ice_gathering_state() = 0;

  // Ends media and ICE; observers get kClosed and nothing after it.
  virtual void Close() = 0;

 protected:
  ~PeerConnectionInterface() override {}
};

// Events of one connection, on the signalling thread.
class PeerConnectionObserver {
 public:
  enum StateType { kSignalingState, kIceState };

  virtual void OnSignalingChange(PeerConnectionInterface::SignalingState new_state) = 0;
  virtual void OnAddStream(MediaStreamInterface* stream) = 0;
  virtual void OnRemoveStream(MediaStreamInterface* stream) = 0;
  virtual void OnDataChannel(DataChannelInterface* data_channel) = 0;
  virtual void OnRenegotiationNeeded() = 0;
  virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState new_state) = 0;
  virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state) = 0;
  virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
  virtual void OnIceConnectionReceivingChange(bool receiving) { (void)receiving; }

 protected:
  virtual ~PeerConnectionObserver() {}
};

// Makes connections, streams, tracks and sources. Threading: any thread; work that belongs to
// the signalling thread is carried over to it synchronously.
class PeerConnectionFactoryInterface : public rtc::RefCountInterface {
 public:
  class Options {
   public:
    Options() {}
    bool disable_encryption = false;
    bool disable_sctp_data_channels = false;
    bool disable_network_monitor = false;
    int network_ignore_mask = rtc::kDefaultNetworkIgnoreMask;
    rtc::SSLProtocolVersion ssl_max_version = rtc::SSL_PROTOCOL_DTLS_12;
  };

  virtual void SetOptions(const Options& options) = 0;

  virtual rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      const MediaConstraintsInterface* constraints,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<DtlsIdentityStoreInterface> dtls_identity_store,
      PeerConnectionObserver* observer) = 0;

  virtual rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(
      const std::string& label) = 0;
  virtual rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(
      const MediaConstraintsInterface* constraints) = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(
      const std::string& label, AudioSourceInterface* source) = 0;
  // The source takes the capturer.
  virtual rtc::scoped_refptr<VideoSourceInterface> CreateVideoSource(
      cricket::VideoCapturer* capturer, const MediaConstraintsInterface* constraints) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(
      const std::string& label, VideoSourceInterface* source) = 0;

  virtual bool StartAecDump(int file) { (void)file; return false; }
  virtual void StopAecDump() {}
  virtual bool StartRtcEventLog(int file) { (void)file; return false; }
  virtual void StopRtcEventLog() {}
  // The voice engine behind the factory's media engine; null while there is none.
  virtual VoiceEngine* getVoiceEngine() = 0;

 protected:
  ~PeerConnectionFactoryInterface() override {}
};

// Null when a thread is missing or the media framework cannot be set up.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    AudioDeviceModule* default_adm, cricket::WebRtcVideoEncoderFactory* encoder_factory,
    cricket::WebRtcVideoDecoderFactory* decoder_factory);

}  // namespace webrtc

#endif  // WEBRTC_API_PEERCONNECTIONINTERFACE_H_
