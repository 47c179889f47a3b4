#ifndef ZELVO_RTC_JANUS_PLUGIN_VIDEO_ROOM_HANDLER_H_
#define ZELVO_RTC_JANUS_PLUGIN_VIDEO_ROOM_HANDLER_H_

#include <json/json.h>
#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/messagehandler.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/sigslot.h"
#include "zelvo_rtc/janus_plugin_handler.h"
#include "zelvo_rtc/janus_room_types.h"
#include "zelvo_rtc/member_stats.h"

namespace zelvo_rtc {

class IRoomObserver;
class JanusPluginVideoRoomHandler;

// The member id a stream label carries: the label without its 3-character prefix when it is
// longer than 4 characters, else the label itself.
std::string GetMemberId(webrtc::MediaStreamInterface* stream);
// Writes the feeds as elements 0..n-1 of `array`; an empty vector leaves it untouched. Returns n.
int Feeds2Json(Json::Value& array, const std::vector<uint64_t>& feeds);
// A member or feed id: decimal digits only, fitting 64 bits. Anything else is refused with a log
// line, so that a malformed id never turns into feed 0.
bool ParseFeedId(const std::string& text, uint64_t* feed);
// The gateway's recording file name of the own media; only letters, digits, '.', '_' and '-'
// of the two names are kept, so a display name cannot steer the gateway's recording path.
std::string RecordFileName(const std::string& room_name, const std::string& display);
// Applies a gateway offer and answers it once it is applied: the connection layer applies a
// remote description asynchronously and refuses an answer asked for before. False when nothing
// could be applied (no connection, unreadable offer).
bool AnswerOffer(JanusPluginHandler* handle, const Json::Value& jsep);
// A later offer: applied, then answered by the connection itself; nothing is sent.
bool ApplyLaterOffer(JanusPluginHandler* handle, const Json::Value& jsep);

// A member of a room, and the handle that can receive that one member's media as a videoroom
// listener of its feed. Extra subscriptions use the same class.
// Threading: "ZVSignal" only (replies, events, kit callbacks and the owner's calls); no lock.
// Made as rtc::RefCountedObject and held by its owner; `owner_` is cleared when the owner lets go.
class PublisherReceiveHandler : public JanusPluginHandler {
 public:
  explicit PublisherReceiveHandler(JanusPluginVideoRoomHandler* owner);

  void OnAddStream(webrtc::MediaStreamInterface* stream) override;
  ~PublisherReceiveHandler() override;
  void OnAttached(int code) override;
  void OnMessage(const Json::Value& data) override;
  void OnRemoteJsep(const Json::Value& jsep) override;
  std::string RenderId(bool local) override;
  void SetupName() override;
  void OnFailure(const std::string& error) override;
  JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc) override;
  void OnGotStat(const char* key, const MemberStats& stats) override;

  void Join();
  bool Configure(const MediaInfo& media);
  bool Start();
  bool Pause();
  void NotifyOpen(int result);

  bool started() const { return started_; }
  const IdName& member() const { return member_; }
  IdName& member() { return member_; }
  const MediaInfo& media() const { return media_; }
  bool extra() const { return extra_; }
  void set_extra(bool extra) { extra_ = extra; }
  JanusPluginVideoRoomHandler* owner() const { return owner_; }
  void clear_owner() { owner_ = nullptr; }

 private:
  void HandleJoinResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleConfigResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleStartResp(int code, const Json::Value& data, JanusRequest* request);
  void HandlePauseResp(int code, const Json::Value& data, JanusRequest* request);
  bool SendRoomRequest(const char* name,
                       void (PublisherReceiveHandler::*slot)(int, const Json::Value&,
                                                             JanusRequest*));

  bool started_;
  uint64_t room_;
  JanusPluginVideoRoomHandler* owner_;  // not owned
  IdName member_;
  MediaInfo media_;
  bool extra_;
};

// Receives the media of all wanted members of a room over one handle and one peer connection,
// through the gateway's muxed-listener requests; re-joins by a 10000 ms check when the gateway
// lost the handle.
// Threading: every entry point runs on "ZVSignal". `lock_` guards `renders_` and `streams_`
// while renders are made, bound and deleted; lock order: `lock_`, then the window manager's.
class MultiReceiveHandler : public JanusPluginHandler, public rtc::MessageHandler {
 public:
  enum { MSG_RECONNECT = 0 };
  static const int kReconnectMs = 10000;

  explicit MultiReceiveHandler(JanusPluginVideoRoomHandler* owner);

  void OnAddStream(webrtc::MediaStreamInterface* stream) override;
  void OnRemoveStream(webrtc::MediaStreamInterface* stream) override;
  ~MultiReceiveHandler() override;
  void OnAttached(int code) override;
  void OnDetached(int code) override;
  void OnMessage(const Json::Value& data) override;
  void OnRemoteJsep(const Json::Value& jsep) override;
  void OnHangup(const char* reason) override;
  void SetupName() override;
  void Close() override;
  void DeletePeerConnection() override;
  JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc) override;
  void OnGotStat(const char* key, const MemberStats& stats) override;
  using JanusPluginHandler::OnMessage;  // the plugin-message and data-channel overloads stay
  void OnMessage(rtc::Message* msg) override;

  void reconnect();
  bool start();
  MediaInfo* GetFeed(uint64_t feed);
  bool Add(uint64_t feed);
  bool Add(const std::vector<uint64_t>& feeds);
  bool Add(const std::map<uint64_t, MediaInfo>& feeds);
  bool Remove(uint64_t feed);
  bool Remove(const std::vector<uint64_t>& feeds);
  bool Configure(uint64_t feed, MediaInfo media);
  bool Join(const std::vector<uint64_t>& feeds);
  void OnMemberLeave(std::string id);
  webrtc::MediaStreamInterface* GetRemoteStream(const char* id);
  void RemoveStream(const std::string& id);
  void ClearRender();

  bool started() const { return started_; }
  bool answered() const { return answered_; }
  // The gateway's error code and text of the last refused join; 0 and empty after a join that
  // worked or before any answer.
  int join_refusal() const { return join_refusal_; }
  const std::string& join_refusal_text() const { return join_refusal_text_; }
  // The owner lets go without Close (its own destruction): nothing more is reported to it.
  void clear_owner() { owner_ = nullptr; }
  size_t feed_count() const { return feeds_.size(); }
  size_t render_count();

 private:
  void HandleJoinResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleAddResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleRemoveResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleConfResp(int code, const Json::Value& data, JanusRequest* request);
  void SendJoin(const std::vector<uint64_t>& feeds);
  // The member of that id from the owner's table, or one holding only the id.
  IdName MemberOf(const std::string& id);
  void ArmCheck();

  bool started_;
  bool answered_;
  int join_refusal_ = 0;
  std::string join_refusal_text_;
  std::map<uint64_t, MediaInfo> feeds_;
  std::map<std::string, std::unique_ptr<GlobalRender>> renders_;
  std::map<std::string, rtc::scoped_refptr<webrtc::MediaStreamInterface>> streams_;
  rtc::CriticalSection lock_;
  JanusPluginVideoRoomHandler* owner_;  // not owned
};

// The own handle of a lesson on the videoroom plugin: joins one room as a publisher, publishes
// the local camera and microphone, keeps the table of the other publishers, owns the muxed
// listener and reports the room's events to its observers; also member media, statistics and
// room administration.
// Threading: every operation runs on "ZVSignal" (the room service brings its calls there); no
// lock. Observers are called synchronously there. Made as rtc::RefCountedObject.
class JanusPluginVideoRoomHandler : public JanusPluginHandler {
 public:
  explicit JanusPluginVideoRoomHandler(JanusClient2* client);

  ~JanusPluginVideoRoomHandler() override;
  void OnAttached(int code) override;
  void OnMessage(const Json::Value& data) override;
  void OnRemoteJsep(const Json::Value& jsep) override;
  std::string RenderId(bool local) override;
  void SetupName() override;
  void Close() override;
  void OnFailure(const std::string& error) override;
  JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc) override;
  void OnGotStat(const char* key, const MemberStats& stats) override;

  // Set-up.
  void Init(const std::string& display, uint64_t room, const std::string& room_name);
  bool addObserver(IRoomObserver* observer);
  bool delObserver(IRoomObserver* observer);

  // Room.
  void Join(uint64_t room, const char* display);
  bool Publish(bool audio, bool video);
  void UnPublish();
  bool Configure(const MediaInfo* media, int bitrate, const char* file);
  bool UpdateRecvICE();

  // Members.
  bool getMyInfo(IdName& out);
  bool getMember(const char* id, IdName& out);
  rtc::scoped_refptr<PublisherReceiveHandler> getMember(const char* id);
  int getMembers(IdName* out, int max);
  std::string RenderId(const IdName& member);

  // Event fan-out.
  void SignalMemberEnter(const IdName& member);
  void SignalMemberLeave(const IdName& member);
  void SignalMemberOpen(const IdName& member, int result);
  void SignalMemberClose(const IdName& member, int result);
  void SignalMemberSwitch(const IdName& member, int result);
  void SignalRoomJoin(int room, const IdName& me);
  void SignalMemberStats(const IdName& member, const MemberStats& stats);
  void GotMemberStat(const IdName& member, const MemberStats& stats);
  void HandleConnect(std::string session_id);
  void HandleDisconnect(int reason);
  // Connects to the session client's signals, once, on the client's signalling thread: a
  // handler built on another thread must not be reached by a signal before it is complete.
  void ConnectClientSignals();

  // Member media.
  bool SetMemberMedia(const char* id, const MediaInfo& media);
  bool GetMemberMedia(const char* id, MediaInfo& out, bool* none);
  bool OpenMemberMedia(const char* id);
  bool CloseMemberMedia(const char* id);
  bool hasMemberMedia(const char* id);
  bool SubscribeMedia(const char* id, const MediaInfo& media);
  bool UnSubscribeMedia(const char* handle_id);
  bool SetVolume(const char* id, float volume);
  int GetSingalLevels(std::map<std::string, int>& levels);

  // Member statistics.
  bool StartMemberStats(const char* id, int interval_ms);
  bool StopMemberStats(const char* id);
  const MemberStats* GetMemberStats(const char* id);

  // Administration.
  bool LoadRoomList();
  bool CreateRoom(const RoomInfo& room);
  bool DestroyRoom(uint64_t room, const char* secret);
  bool ExistRoom(uint64_t room);
  bool LoadRoomMembers(uint64_t room);
  bool GetRoomInfo(int index, RoomInfo& out) const;

  uint64_t room() const { return room_; }
  uint64_t created_room() const { return created_room_; }
  int32_t stats_interval() const { return stats_interval_; }
  bool render_by_id() const { return render_by_id_; }
  void set_render_by_id(bool on) { render_by_id_ = on; }
  bool publish_audio() const { return publish_audio_; }
  bool publish_video() const { return publish_video_; }
  MultiReceiveHandler* muxed() const { return muxed_.get(); }
  size_t subscriber_count() const { return subscribers_.size(); }
  const std::vector<RoomInfo>& room_list() const { return room_list_; }

  sigslot::signal1<const std::vector<RoomInfo>&, sigslot::single_threaded> SignalRoomList;
  sigslot::signal2<uint64_t, const std::vector<IdName>&, sigslot::single_threaded>
      SignalRoomMembers;
  sigslot::signal2<RoomInfo, int, sigslot::single_threaded> SignalRoomCreated;
  sigslot::signal2<uint64_t, int, sigslot::single_threaded> SignalRoomDestroyed;

 private:
  void HandleJoinResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleUnPublishResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleConfigResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleListResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleCreateResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleDestoryResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleExistResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleListMembersResp(int code, const Json::Value& data, JanusRequest* request);
  void ParsePublishers(const Json::Value& list, bool notify);
  void HoldEarlyPublishers(const Json::Value& list);
  void DropEarlyPublisher(const std::string& id);
  void OnMemberLeave(std::string id);
  void OnRoomDestroyed();
  bool IsMe(const char* id) const;
  // A "message" request of that tag with the slot connected; null when none can be made.
  JanusRequest* MakeRequest(const char* name,
                            void (JanusPluginVideoRoomHandler::*slot)(int, const Json::Value&,
                                                                      JanusRequest*));
  bool SendRoomRequest(const char* name, uint64_t room,
                       void (JanusPluginVideoRoomHandler::*slot)(int, const Json::Value&,
                                                                 JanusRequest*));

  uint64_t created_room_;
  int32_t stats_interval_;
  bool render_by_id_;
  std::vector<RoomInfo> room_list_;
  uint64_t room_;
  std::string room_name_;
  bool publish_audio_;
  bool publish_video_;
  int32_t bitrate_;
  IdName my_info_;
  // Members exist only while the muxed listener does (from the join reply until Close), so
  // their media always go through it.
  std::map<std::string, rtc::scoped_refptr<PublisherReceiveHandler>> members_;
  // Publishers announced before the join reply, taken in after the reply's own list.
  Json::Value early_publishers_;
  std::list<rtc::scoped_refptr<PublisherReceiveHandler>> subscribers_;
  rtc::scoped_refptr<MultiReceiveHandler> muxed_;
  std::vector<IRoomObserver*> observers_;  // not owned
  std::string lost_session_;  // the session whose 458 was last handled
  bool client_signals_connected_ = false;
  bool closed_ = false;       // Close ran and no Join since: a late join reply is dropped
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_PLUGIN_VIDEO_ROOM_HANDLER_H_
