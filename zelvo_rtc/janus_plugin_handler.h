#ifndef ZELVO_RTC_JANUS_PLUGIN_HANDLER_H_
#define ZELVO_RTC_JANUS_PLUGIN_HANDLER_H_

#include <json/json.h>

#include <string>

#include "webrtc/base/refcount.h"
#include "webrtc/base/sigslot.h"
#include "zelvo_rtc/member_stats.h"

namespace cricket {
class VideoCapturer;
}
namespace webrtc {
class DataChannelInterface;
class IceCandidateInterface;
class MediaStreamInterface;
class SessionDescriptionInterface;
struct DataBuffer;
}

namespace zelvo_rtc {

class JanusClient2;
class JanusRequest;
class RenderBase;

// Plugin texts, indexed by JanusPluginHandler::Type.
extern const char* const kJanusPluginNames[];

// Base of every Janus plugin handle: one object per handle attached to one gateway plugin through
// the session client. This declaration carries the operations the session client calls and their
// base behaviour; the peer-connection work (connection, streams, renders, data channel, devices,
// statistics) builds on it with the kit's observer interfaces.
// Threading: every operation, and every delivery from the session client, runs on the signalling
// thread "ZVSignal"; no lock is taken. Made as rtc::RefCountedObject<Subclass> and held through
// rtc::scoped_refptr.
class JanusPluginHandler : public rtc::RefCountInterface,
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

  JanusPluginHandler(JanusClient2* client, Type type);

  // Connection observer operations, in the kit's order (the state-enum ones come with the kit's
  // observer base).
  virtual void OnAddStream(webrtc::MediaStreamInterface* stream);
  virtual void OnRemoveStream(webrtc::MediaStreamInterface* stream);
  virtual void OnDataChannel(webrtc::DataChannelInterface* channel);
  virtual void OnRenegotiationNeeded();
  virtual void OnIceCandidate(const webrtc::IceCandidateInterface* candidate);
  virtual void OnIceConnectionReceivingChange(bool receiving);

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
  virtual cricket::VideoCapturer* OpenVideoCaptureDevice();
  virtual void DeletePeerConnection();
  virtual void OnIceComplete();
  virtual void OnMessage(const webrtc::DataBuffer& buffer);
  virtual void OnStateChange();
  virtual void OnSuccess(webrtc::SessionDescriptionInterface* desc);
  virtual void OnFailure(const std::string& error);
  // The request that will carry the local description: a plain plugin "message".
  virtual JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc);
  virtual void OnGotStat(const char* key, const MemberStats& stats);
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

 protected:
  static const size_t kNameSize = 260;

  JanusClient2* client_;  // not owned
  char name_[kNameSize];
  Type type_;
  std::string handle_id_;
  bool receiving_audio_;
  bool receiving_video_;
  bool webrtc_up_;
  std::string capture_name_;

 private:
  friend class JanusClient2;
  // Called by the session client on a successful attach: a new id renames the handle.
  void set_handle_id(const std::string& id) {
    handle_id_ = id;
    name_[0] = '\0';
  }
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_PLUGIN_HANDLER_H_
