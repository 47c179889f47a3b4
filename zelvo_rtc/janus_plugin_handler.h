#ifndef ZELVO_RTC_JANUS_PLUGIN_HANDLER_H_
#define ZELVO_RTC_JANUS_PLUGIN_HANDLER_H_

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "webrtc/api/datachannelinterface.h"
#include "webrtc/api/jsep.h"
#include "webrtc/api/mediastreaminterface.h"
#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/api/statstypes.h"
#include "webrtc/api/test/fakeconstraints.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/base/messagehandler.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ptr.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/media/base/videocommon.h"
#include "zelvo_rtc/janus_video_render.h"
#include "zelvo_rtc/member_stats.h"

namespace cricket {
class VideoCapturer;
}

namespace zelvo_rtc {

class JanusClient2;
class JanusPluginHandler;
class JanusRequest;
class JanusVideoCapturer;

// Plugin texts, indexed by JanusPluginHandler::Type.
extern const char* const kJanusPluginNames[];
extern const char kStreamLabel[];
extern const char kAudioLabel[];
extern const char kVideoLabel[];
extern const char kDataLabel[];

// Host hook that sees every frame a GlobalRender passes on, on the frame's delivery thread.
typedef void (*RenderFunc)(void* user, const char* name, const cricket::VideoFrame* frame);
extern RenderFunc gFnRender;
extern void* gArgsRender;

// The render of a plugin handle: hands each frame of its track to the window manager under its
// stream name, then to the host's render function when one is set.
// Threading: frames arrive on the track's delivery thread; the render function is read under a
// lock because the host may set it from its own thread while frames flow.
class GlobalRender : public RenderBase {
 public:
  GlobalRender() {}
  // Leaves its track, then, with a name, sends one null frame (the windows showing it turn
  // black); no frame of the track follows it.
  ~GlobalRender() override;

  void RenderFrame(const cricket::VideoFrame* frame) override;

  static void SetRenderFunc(RenderFunc fn, void* user);
};

// Logs the outcome of a SetLocal/RemoteDescription under its name.
class DummySetSessionDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  // No reference is taken; the connection takes the first.
  static DummySetSessionDescriptionObserver* Create(const char* name);
  void OnSuccess() override;
  void OnFailure(const std::string& error) override;

 protected:
  explicit DummySetSessionDescriptionObserver(const char* name) : name_(name ? name : "") {}
  ~DummySetSessionDescriptionObserver() override {}

 private:
  std::string name_;
};

// A report's value as an integer: floats truncated, bools 0 or 1; 0 when absent or a text.
int64_t GetIntValue(const webrtc::StatsReport* report, webrtc::StatsReport::StatsValueName name);
// One VERBOSE line per value of the report.
void DumpReport(const webrtc::StatsReport* report);

// Samples the statistics of one handle's connection and turns its SSRC reports into one record
// per member; also the timer that re-arms periodic sampling (the period is the message id).
// Threading: "ZVSignal" only (the kit delivers OnComplete there); no lock. Owned by its handle;
// the kit may hold it past the handle's end with a request in flight, so the handle detaches it
// when it goes and a late answer is dropped.
class JanusStatObserver : public webrtc::StatsObserver, public rtc::MessageHandler {
 public:
  explicit JanusStatObserver(JanusPluginHandler* handler) : handler_(handler) {}

  void OnComplete(const webrtc::StatsReports& reports) override;
  void OnMessage(rtc::Message* msg) override;

  // The entry of that key, or null; no entry is made.
  MemberStats* getStat(const std::string& key);
  void Remove(const char* key);
  void Clear();
  void Detach() { handler_ = nullptr; }

 protected:
  ~JanusStatObserver() override {}

 private:
  // Folds one SSRC report into its member's record; returns false when it was skipped.
  bool FoldReport(const webrtc::StatsReport* report, std::string* key);

  // Cumulative counters of one medium.
  struct Counts {
    int64_t bytes = 0;
    int64_t packets = 0;
    int64_t lost = 0;
  };
  // What the member's current connection last reported, and what the connections it replaced
  // had counted: a new connection starts its counters at zero, a record never goes back.
  struct Runs {
    Counts last;
    Counts before;
  };
  // By direction (receive, send), then medium (audio, video).
  struct MemberRuns {
    Runs of[2][2];
  };

  JanusPluginHandler* handler_;  // not owned
  std::map<std::string, MemberStats> stats_;
  std::map<std::string, MemberRuns> runs_;  // by the keys of stats_
};

// Base of every Janus plugin handle: one object per handle attached to one gateway plugin
// through the session client. It owns at most one peer connection with its local and remote
// streams, data channel, two renders and a statistics observer; subclasses supply the plugin
// protocol. Also holds the process-wide ICE lists and default media settings.
// Threading: every operation, every connection, description and data-channel callback and every
// delivery from the session client runs on the signalling thread "ZVSignal"; the instance takes
// no lock. The process-wide settings have a lock of their own, since the host writes them from
// its thread while connections are made on "ZVSignal". Made as rtc::RefCountedObject<Subclass>
// and held through rtc::scoped_refptr.
class JanusPluginHandler : public webrtc::PeerConnectionObserver,
                           public webrtc::CreateSessionDescriptionObserver,
                           public webrtc::DataChannelObserver,
                           public sigslot::has_slots<sigslot::single_threaded> {
 public:
  enum Type {
    TYPE_NONE = 0,
    TYPE_ECHOTEST,
    TYPE_AUDIOBRIDGE,
    TYPE_RECORDPLAY,
    TYPE_SIP,
    TYPE_STREAMING,
    TYPE_VIDEOCALL,
    TYPE_VIDEOROOM,
    TYPE_VOICEMAIL,
    TYPE_COUNT
  };
  typedef webrtc::PeerConnectionInterface::IceServer IceServer;
  typedef std::vector<IceServer> IceServers;

  JanusPluginHandler(JanusClient2* client, Type type);

  // Connection observer, in the kit's order.
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) override;
  void OnAddStream(webrtc::MediaStreamInterface* stream) override;
  void OnRemoveStream(webrtc::MediaStreamInterface* stream) override;
  void OnDataChannel(webrtc::DataChannelInterface* channel) override;
  void OnRenegotiationNeeded() override;
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnIceConnectionReceivingChange(bool receiving) override;

  ~JanusPluginHandler() override;

  // Outcome of "attach": 0 on success, else a response code (-1: reply without id).
  virtual void OnAttached(int result) = 0;
  virtual void OnDetached(int result);
  // Plugin data of a gateway event.
  virtual void OnMessage(const Json::Value& data) = 0;
  virtual void OnRemoteJsep(const Json::Value& jsep) = 0;
  // reason is null when the gateway gave none.
  virtual void OnHangup(const char* reason);
  virtual void OnRecvData(const char* data, int size);
  virtual void OnDataState(int state);
  virtual void OnReceivingVideo(bool on);
  virtual void OnReceivingAudio(bool on);
  virtual void OnWebrtcUp(bool up);
  virtual std::string RenderId(bool local);
  virtual void SetupName();
  // Hangs up ("ByClose") and detaches through the session client.
  virtual void Close();
  // Never null: the camera proxy, on the named camera or one it picks.
  virtual cricket::VideoCapturer* OpenVideoCaptureDevice();
  virtual void DeletePeerConnection();
  virtual void OnStateChange(webrtc::PeerConnectionObserver::StateType state);
  virtual void OnIceComplete();
  // Data channel.
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnStateChange() override;
  // A local offer or answer is ready.
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(const std::string& error) override;
  // The request that will carry the local description: a plain plugin "message".
  virtual JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc);
  virtual void OnGotStat(const char* key, const MemberStats& stats);
  // Called once for every new render before it is bound.
  virtual void OnStartRender(RenderBase* render);

  // The log name: the plugin text, with the handle id in parentheses once attached.
  const char* ToString();
  const char* name() const;
  Type type() const { return type_; }
  const std::string& handle_id() const { return handle_id_; }
  JanusClient2* client() const { return client_; }
  bool receiving_audio() const { return receiving_audio_; }
  bool receiving_video() const { return receiving_video_; }
  bool webrtc_up() const { return webrtc_up_; }
  bool connection_active() const { return peer_connection_ != nullptr; }

  // Peer connection. The bool of CreatePeerConnection has no effect.
  bool InitializePeerConnection();
  void InitPeerConnectionFactory();
  bool CreatePeerConnection(bool dtls);
  bool CreatePeerConnection(bool dtls,
                            webrtc::PeerConnectionInterface::RTCConfiguration& configuration);
  bool AddStreams(bool audio, bool video);
  bool CreateOffer();
  bool CreateAnswer(const Json::Value& jsep);
  void SetRemoteJsep(const Json::Value& jsep);
  bool CreateDataChannel(bool ordered);
  bool SendData(const char* data, int size);

  // Streams and tracks; no reference is added.
  webrtc::MediaStreamInterface* GetLocalStream() { return local_stream_.get(); }
  webrtc::MediaStreamInterface* GetRemoteStream() { return remote_stream_.get(); }
  static webrtc::VideoTrackInterface* GetFirtVideoTrack(webrtc::MediaStreamInterface* stream);
  static webrtc::AudioTrackInterface* GetFirstAudioTrack(webrtc::MediaStreamInterface* stream);
  webrtc::AudioTrackInterface* GetAudioRecordTrack();
  webrtc::AudioTrackInterface* GetAudioPlayTrack();
  webrtc::PeerConnectionInterface* peer_connection() { return peer_connection_.get(); }
  webrtc::DataChannelInterface* data_channel() { return data_channel_.get(); }
  RenderBase* local_render() { return local_render_.get(); }
  RenderBase* remote_render() { return remote_render_.get(); }

  // Devices and media settings.
  bool Mute(bool mute);
  bool is_mute(bool& muted);
  JanusVideoCapturer* GetCurVideoCapture();
  std::string GetVideoDevice();
  int GetVideoDeviceIndex();
  bool SetVideoDevice(const char* name);
  bool SetVideoDevice(int index);
  void SetVideoParam(int fps, int width, int height);
  void SetAudioParam(int agc, int aec);
  static bool SetLoundSpeakStatus(bool on);
  static bool GetLoundSpeakStatus();

  // Process-wide ICE lists: -1 for an empty uri, 0 when the uri was there (its credentials
  // updated), else the new count.
  static int AddRecvIce(const char* uri, const char* username, const char* password);
  static int AddSendIce(const char* uri, const char* username, const char* password);
  static int GetRecvIceCount();
  static int GetSendIceCount();
  static int ClearRecvIce();
  static int ClearSendIce();
  static IceServers recv_ice_servers();
  static IceServers send_ice_servers();
  static void DefaultVideoParam(int fps, int width, int height);
  static void DefaultAudioParam(int agc, int aec);
  static cricket::VideoFormat GetDefaultVideoFormat();
  // A copy of the default audio constraints, or null before DefaultAudioParam.
  static rtc::scoped_ptr<webrtc::FakeConstraints> GetDefaultAudioParam();
  bool UpdateICE();
  bool UpdateICE(std::vector<IceServer>& servers);

  // Statistics: ms < 0 stops periodic sampling, 0 samples once, > 0 now and every ms.
  bool loadStats(int ms);
  MemberStats* GetStats(const char* key);
  MemberStats* GetStats();
  JanusStatObserver* stat_observer() { return stat_observer_.get(); }

 protected:
  static const size_t kNameSize = 260;

  rtc::scoped_refptr<JanusStatObserver> stat_observer_;
  JanusClient2* client_;  // not owned
  char name_[kNameSize];
  Type type_;
  std::string handle_id_;
  bool receiving_audio_;
  bool receiving_video_;
  bool webrtc_up_;
  std::string capture_name_;
  rtc::scoped_ptr<webrtc::FakeConstraints> audio_constraints_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection_;
  rtc::scoped_refptr<webrtc::DataChannelInterface> data_channel_;
  rtc::scoped_refptr<webrtc::MediaStreamInterface> local_stream_;
  rtc::scoped_refptr<webrtc::MediaStreamInterface> remote_stream_;
  rtc::scoped_ptr<GlobalRender> local_render_;
  rtc::scoped_ptr<GlobalRender> remote_render_;

  // Process-wide; read and written under the settings lock of the source file.
  static IceServers recv_ice_servers_;
  static IceServers send_ice_servers_;
  static rtc::scoped_ptr<webrtc::FakeConstraints> default_audio_constrains;
  static cricket::VideoFormat default_video_format;

 private:
  friend class JanusClient2;
  // Called by the session client on a successful attach: a new id renames the handle.
  void set_handle_id(const std::string& id) {
    handle_id_ = id;
    name_[0] = '\0';
  }
  // Replaces `render` by a new one bound to `track` under `name`; the old one blanks its name.
  void ResetRender(rtc::scoped_ptr<GlobalRender>* render, webrtc::VideoTrackInterface* track,
                   const std::string& name);
  // Size constraints from the default capture format, or null when it says nothing.
  webrtc::FakeConstraints* MakeVideoConstraints(cricket::VideoCapturer* capturer);
  void StopStatsTimer();
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_PLUGIN_HANDLER_H_
