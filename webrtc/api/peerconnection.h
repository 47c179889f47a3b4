#ifndef WEBRTC_API_PEERCONNECTION_H_
#define WEBRTC_API_PEERCONNECTION_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/api/sdpinfo.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace webrtc {

class PeerConnectionFactory;

// A connection over one webrtcbin element in a pipeline of its own. Local tracks feed encoder
// branches linked to the element's sink pads; received pads get decoder branches ending in the
// remote tracks. Threading: the public calls and every observer callback run on the signalling
// thread; the element's signals and promise replies come from its own threads and are carried
// over through a shared core that outlives the connection; decoded frames and samples go to the
// remote tracks straight from the streaming threads.
class PeerConnection : public PeerConnectionInterface {
 public:
  static rtc::scoped_refptr<PeerConnection> Create(PeerConnectionFactory* factory,
                                                   const RTCConfiguration& configuration,
                                                   PeerConnectionObserver* observer);

  std::vector<rtc::scoped_refptr<MediaStreamInterface>> local_streams() override;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> remote_streams() override;
  bool AddStream(MediaStreamInterface* stream) override;
  void RemoveStream(MediaStreamInterface* stream) override;
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label, const DataChannelInit* config) override;
  bool GetStats(StatsObserver* observer, MediaStreamTrackInterface* track,
                StatsOutputLevel level) override;
  const SessionDescriptionInterface* local_description() const override {
    return local_description_.get();
  }
  const SessionDescriptionInterface* remote_description() const override {
    return remote_description_.get();
  }
  void CreateOffer(CreateSessionDescriptionObserver* observer,
                   const MediaConstraintsInterface* constraints) override;
  void CreateAnswer(CreateSessionDescriptionObserver* observer,
                    const MediaConstraintsInterface* constraints) override;
  void SetLocalDescription(SetSessionDescriptionObserver* observer,
                           SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(SetSessionDescriptionObserver* observer,
                            SessionDescriptionInterface* desc) override;
  bool UpdateIce(const IceServers& configuration,
                 const MediaConstraintsInterface* constraints) override;
  bool AddIceCandidate(const IceCandidateInterface* candidate) override;
  SignalingState signaling_state() override { return signaling_state_; }
  IceConnectionState ice_connection_state() override { return ice_state_; }
  IceGatheringState ice_gathering_state() override { return gathering_state_; }
  void Close() override;

  struct Core;
  struct SendBranch;

 protected:
  PeerConnection(PeerConnectionFactory* factory, PeerConnectionObserver* observer);
  ~PeerConnection() override;

 private:
  friend struct Core;
  bool Initialize(const RTCConfiguration& configuration);
  void ApplyIceServers(const IceServers& servers);
  bool StartPipeline();
  bool AddAudioBranch(MediaStreamInterface* stream, AudioTrackInterface* track);
  bool AddVideoBranch(MediaStreamInterface* stream, VideoTrackInterface* track);
  // Links a branch's last element to a new sink pad of the element; the pad, referenced, or null.
  GstPad* LinkToWebrtc(GstElement* last, const std::string& msid);
  void AddReceiveOnly(bool audio, bool video);
  // Runs `then` once every linked sink pad has caps (webrtcbin writes a=ssrc only then), or
  // after the wait gives up.
  void WhenCapsReady(std::function<void()> then, int tries_left);
  // Description operations and candidates run one at a time in call order, so a call made
  // right after SetRemoteDescription sees the remote description applied. An operation gets a
  // callback it runs once (on the signalling thread) when it has finished.
  typedef std::function<void(std::function<void()> done)> Operation;
  void ChainOperation(Operation op);
  void RunOperations();
  void CreateDescription(bool offer, rtc::scoped_refptr<CreateSessionDescriptionObserver> obs,
                         std::function<void()> done);
  std::string MungeLocal(const std::string& sdp);
  void SetDescription(bool local, rtc::scoped_refptr<SetSessionDescriptionObserver> obs,
                      std::shared_ptr<SessionDescriptionInterface> held,
                      std::function<void()> done);
  void OnDescriptionSet(bool local, SessionDescriptionInterface* desc);
  void UpdateRemoteStreams(const SdpInfo& info);
  // Watches the far end's RTCP of every session webrtcbin has made so far.
  void WatchRtcp();
  void BuildReports(rtc::scoped_refptr<StatsObserver> obs, void* stats);
  int MlineOf(const SendBranch& branch);
  bool closed() const { return signaling_state_ == kClosed; }

  // Element callbacks, carried over to the signalling thread.
  void HandleSignalingState(int gst_state);
  void HandleIceState(int gst_state);
  void HandleGatheringState(int gst_state);
  void HandleCandidate(unsigned mline, const std::string& candidate);
  void HandleDataChannel(void* channel);

  const rtc::scoped_refptr<PeerConnectionFactory> factory_;
  PeerConnectionObserver* const observer_;
  std::shared_ptr<Core> core_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  bool playing_ = false;
  bool receive_only_audio_ = false;
  bool receive_only_video_ = false;

  std::vector<rtc::scoped_refptr<MediaStreamInterface>> local_streams_;
  std::vector<std::unique_ptr<SendBranch>> branches_;
  std::map<std::string, rtc::scoped_refptr<MediaStreamInterface>> remote_streams_;
  std::unique_ptr<SessionDescriptionInterface> local_description_;
  std::unique_ptr<SessionDescriptionInterface> remote_description_;
  SdpInfo local_info_;
  SdpInfo remote_info_;

  std::deque<Operation> operations_;  // waiting, in call order
  bool operation_running_ = false;
  bool running_operations_ = false;  // RunOperations is on the stack
  unsigned operation_serial_ = 0;     // of the operation started last

  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_state_ = kIceConnectionNew;
  IceGatheringState gathering_state_ = kIceGatheringNew;
};

}  // namespace webrtc

#endif  // WEBRTC_API_PEERCONNECTION_H_
