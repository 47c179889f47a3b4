/*
 * Runs one video room session: it joins, keeps the members, publishes the local stream and reports
 * to the observers. Init stores the room and name, OnAttached joins with them, and the join reply
 * creates muxed_, the listener for the other members. Until then, publisher events are held back
 * and replayed after the reply. Local media goes out on peer_connection_, which Join prepares and
 * Publish offers on. Close undoes this and marks the handler closed, so that a late join reply is
 * ignored. The work runs on the signal thread, which most entry points check.
 */
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

#include <stdio.h>

#include <algorithm>

#include "webrtc/api/test/fakeconstraints.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_video_room_util.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_video_manager.h"
#include "zelvo_rtc/log_trace.h"

namespace zelvo_rtc {

using namespace video_room;

// ---- JanusPluginVideoRoomHandler ---------------------------------------------------------------

JanusPluginVideoRoomHandler::JanusPluginVideoRoomHandler(JanusClient2* client)
    : JanusPluginHandler(client, TYPE_VIDEOROOM),
      created_room_(0),
      stats_interval_(0),
      render_by_id_(true),
      room_(0),
      publish_audio_(false),
      publish_video_(false),
      bitrate_(0),
      my_info_() {
  // The client's signals are connected here if the constructor runs on the signal thread or the
  // client has none. Otherwise that waits for Init, which runs on that thread.
  rtc::Thread* signal = client ? client->signal_thread() : nullptr;
  if (client && (!signal || signal->IsCurrent()))
    ConnectClientSignals();
  InitPeerConnectionFactory();
}

void JanusPluginVideoRoomHandler::ConnectClientSignals() {
  // Both the constructor and Init come here. A second connect would make HandleConnect and
  // HandleDisconnect run twice for one event.
  if (client_signals_connected_ || !client_)
    return;
  client_signals_connected_ = true;
  client_->SignalDisConnect.connect(this, &JanusPluginVideoRoomHandler::HandleDisconnect);
  client_->SignalConnected.connect(this, &JanusPluginVideoRoomHandler::HandleConnect);
}

JanusPluginVideoRoomHandler::~JanusPluginVideoRoomHandler() {
  // The records are reference counted and may outlive this handler, so they have to forget it
  // first.
  for (auto& entry : members_)
    entry.second->clear_owner();
  for (auto& record : subscribers_)
    record->clear_owner();
  // No Close here: this may run inside the session client's own teardown, which must not be
  // asked to detach. The listener only forgets its owner and blanks its windows.
  if (muxed_) {
    muxed_->clear_owner();
    muxed_->ClearRender();
  }
}

// Writes a name such as "videoRoom(77 1234)" for handle 77 in room 1234. As the text holds room_,
// Init and Join empty name_ when they change the room. snprintf cuts a longer text to kNameSize.
void JanusPluginVideoRoomHandler::SetupName() {
  if (handle_id_.empty()) {
    snprintf(name_, kNameSize, "%s", name());
  } else {
    snprintf(name_, kNameSize, "videoRoom(%s %llu)", handle_id_.c_str(),
             static_cast<unsigned long long>(room_));
  }
}

// Sends nothing: the values wait for OnAttached, so this has to run before the handle is attached.
// A non-empty room_name also makes OnGotMyJsep ask for a recording.
void JanusPluginVideoRoomHandler::Init(const std::string& display, uint64_t room,
                                       const std::string& room_name) {
  ZV_DCHECK_ON_SIGNAL();
  ConnectClientSignals();
  room_ = room;
  room_name_ = room_name;
  my_info_.set_name(display);
  name_[0] = '\0';
  LOG(LS_INFO) << ToString() << ": " << "Init " << display << ", with room " << room << "/"
               << room_name;
}

// The list holds plain pointers and deletes none of them, so an observer has to be removed before
// it is destroyed. Null and duplicates are refused; a duplicate would be called twice for one
// event.
bool JanusPluginVideoRoomHandler::addObserver(IRoomObserver* observer) {
  ZV_DCHECK_ON_SIGNAL();
  if (!observer)
    return false;
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
    LOG(LS_WARNING) << ToString() << ": " << "addObserver already exist, skip it";
    return false;
  }
  observers_.push_back(observer);
  return true;
}

bool JanusPluginVideoRoomHandler::delObserver(IRoomObserver* observer) {
  ZV_DCHECK_ON_SIGNAL();
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) {
    LOG(LS_WARNING) << ToString() << ": " << "delObserver " << observer << " not exist";
    return false;
  }
  observers_.erase(it);
  return true;
}

// A null or empty id also means the local user, so getMember(nullptr, out) returns my_info_.
bool JanusPluginVideoRoomHandler::IsMe(const char* id) const {
  return !id || !*id || std::string(id) == my_info_.id;
}

JanusRequest* JanusPluginVideoRoomHandler::MakeRequest(
    const char* name,
    void (JanusPluginVideoRoomHandler::*slot)(int, const Json::Value&, JanusRequest*)) {
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, name) : nullptr;
  // The slot is connected before the caller can start the request, so the reply can't come too
  // early for it. With a null slot, the reply isn't handled here.
  if (request && slot)
    request->SignalResponse.connect(this, slot);
  return request;
}

// ---- Join, members and events ------------------------------------------------------------------

void JanusPluginVideoRoomHandler::OnAttached(int code) {
  ZV_DCHECK_ON_SIGNAL();
  // A failed attach is reported like a destroyed room, so observers get OnRoomClose.
  if (code != 0) {
    OnRoomDestroyed();
    return;
  }
  Join(room_, my_info_.name);
}

void JanusPluginVideoRoomHandler::Join(uint64_t room, const char* display) {
  ZV_DCHECK_ON_SIGNAL();
  room_ = room;
  my_info_.set_name(display);
  name_[0] = '\0';
  // Reopens the handler after an earlier Close; HandleJoinResp would otherwise throw the reply
  // away.
  closed_ = false;
  // Publishers held for an earlier join must not show up in this room.
  early_publishers_ = Json::Value();
  LOG(LS_INFO) << ToString() << ": " << "Join " << room << ", user=" << display;
  JanusRequest* request = MakeRequest("join", &JanusPluginVideoRoomHandler::HandleJoinResp);
  if (request) {
    request->addBody("ptype", "publisher")
        .addBody("room", static_cast<unsigned long long>(room))
        .addBody("display", std::string(my_info_.name));
    client_->StartRequest(request);
  }
  webrtc::PeerConnectionInterface::RTCConfiguration configuration;
  configuration.type = webrtc::PeerConnectionInterface::kAll;
  configuration.audio_jitter_buffer_max_packets = 50;
  configuration.servers = send_ice_servers();
  configuration.ice_connection_receiving_timeout = 3000;
  // Gathering goes on after the first candidates, so a network change can bring new ones without a
  // new offer.
  configuration.continual_gathering_policy =
      webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
  // An existing connection is kept, and the configuration above is then unused.
  if (!peer_connection_)
    CreatePeerConnection(true, configuration);
}

void JanusPluginVideoRoomHandler::HandleJoinResp(int code, const Json::Value& data,
                                                 JanusRequest*) {
  // The acknowledgement isn't the join result; taken further, it would end the room as an error.
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS) {
    LOG(LS_WARNING) << ToString() << ": " << "join error";
    OnRoomDestroyed();
    return;
  }
  if (closed_) {
    // Answering a join sent before the room was left: a listener made now would outlive it.
    LOG(LS_INFO) << ToString() << ": " << "join reply after Close, skip it";
    return;
  }
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "HandleJoinResp", kTraceMs);
  my_info_.set_id(JsonText(data["id"]));
  LOG(LS_INFO) << ToString() << ": " << "success join room " << JsonText(data["room"])
               << " with " << my_info_.id;
  // Observers run below and may release the last outside reference; this one keeps the handler
  // alive until the method returns.
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  // A non-null muxed_ also marks the join as answered: OnMessage and OnMemberLeave test it to
  // choose between members_ and the held list.
  if (!muxed_) {
    muxed_ = new rtc::RefCountedObject<MultiReceiveHandler>(this);
    if (stats_interval_ > 0)
      muxed_->loadStats(stats_interval_);
  }
  muxed_->reconnect();
  // Observers hear of the room before its members. They get the low 32 bits of the id as an int:
  // 3000000000 arrives as -1294967296.
  SignalRoomJoin(static_cast<int>(static_cast<uint32_t>(room_)), my_info_);
  ParsePublishers(data["publishers"], true);
  Json::Value early;
  // Swapped out first, so the held list is already empty while observers run. A publisher found
  // both here and in the reply is announced once, as ParsePublishers skips known ids.
  early.swap(early_publishers_);
  ParsePublishers(early, true);
}

void JanusPluginVideoRoomHandler::ParsePublishers(const Json::Value& list, bool notify) {
  if (!list.isArray() || list.empty())
    return;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    if (!entry.isObject())
      continue;
    std::string id = JsonText(entry["id"]);
    // An id that doesn't parse as a feed id is skipped and never becomes a member.
    if (!ParseFeedId(id, nullptr))
      continue;
    if (members_.count(id)) {
      LOG(LS_INFO) << ToString() << ": " << " skip exist id " << id;
      continue;
    }
    rtc::scoped_refptr<PublisherReceiveHandler> record =
        new rtc::RefCountedObject<PublisherReceiveHandler>(this);
    record->member().set_id(id);
    record->member().set_name(JsonText(entry["display"]));
    LOG(LS_INFO) << ToString() << ": " << i << " Got peer " << id << ","
                 << record->member().name;
    // Stored before the signal, so an observer can look the member up from within OnMemberEnter.
    members_[id] = record;
    if (notify)
      SignalMemberEnter(record->member());
  }
}

// A publisher event can overtake the join reply; nothing is known of the room before that reply,
// and a room left with Close takes no one.
void JanusPluginVideoRoomHandler::HoldEarlyPublishers(const Json::Value& list) {
  if (closed_ || !list.isArray())
    return;
  for (const Json::Value& entry : list)
    early_publishers_.append(entry);
}

// Takes back a publisher who leaves before the join reply, who would otherwise be announced after
// leaving. With 5 and 7 held, a leave of 5 keeps 7.
void JanusPluginVideoRoomHandler::DropEarlyPublisher(const std::string& id) {
  if (!early_publishers_.isArray())
    return;
  Json::Value kept(Json::arrayValue);
  for (const Json::Value& entry : early_publishers_) {
    if (!entry.isObject() || JsonText(entry["id"]) != id)
      kept.append(entry);
  }
  early_publishers_.swap(kept);
}

void JanusPluginVideoRoomHandler::OnMessage(const Json::Value& data) {
  ZV_DCHECK_ON_SIGNAL();
  std::string word = VideoRoomWord(data);
  if (word == "destroyed") {
    OnRoomDestroyed();
    return;
  }
  if (word != "event")
    return;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  if (data.isMember("publishers")) {
    // Before the join reply there is no listener, so the publishers wait for HandleJoinResp.
    if (muxed_)
      ParsePublishers(data["publishers"], true);
    else
      HoldEarlyPublishers(data["publishers"]);
  }
  if (data.isMember("leaving")) {
    LOG(LS_INFO) << ToString() << ": " << "leaving " << JsonText(data["leaving"]);
    OnMemberLeave(JsonText(data["leaving"]));
  }
  // Unpublishing ends a member just as leaving does. If both come for one id, the second finds no
  // record and observers aren't told again.
  if (data.isMember("unpublished"))
    OnMemberLeave(JsonText(data["unpublished"]));
  if (data.isMember("error"))
    LOG(LS_WARNING) << ToString() << ": " << "error " << JsonText(data["error"]);
}

void JanusPluginVideoRoomHandler::OnMemberLeave(std::string id) {
  LOG(LS_INFO) << ToString() << ": " << "onMemberLeave " << id;
  // Before the join reply the id can only be in the held list; afterwards the listener is told
  // first, while the record still exists.
  if (muxed_)
    muxed_->OnMemberLeave(id);
  else
    DropEarlyPublisher(id);
  auto it = members_.find(id);
  if (it == members_.end())
    return;
  // This reference keeps the record, and the member passed to the observers, alive after the
  // erase.
  rtc::scoped_refptr<PublisherReceiveHandler> record = it->second;
  record->clear_owner();
  // Erased before the signal, so an observer asking for this id in OnMemberLeave no longer finds
  // it.
  members_.erase(it);
  SignalMemberLeave(record->member());
}

void JanusPluginVideoRoomHandler::OnRoomDestroyed() {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << " OnRoomDestroyed " << room_;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  // Closing comes first, so observers are told about a room that is already shut down.
  Close();
  // A copy is walked, so an observer may remove itself during the callback.
  std::vector<IRoomObserver*> copy = observers_;
  for (IRoomObserver* observer : copy) {
    if (observer)
      observer->OnRoomClose(static_cast<int>(static_cast<uint32_t>(room_)));
  }
}

// Tears down the listener, the subscribers, the members and then the handle itself. Members vanish
// without OnMemberLeave; OnRoomDestroyed and HandleDisconnect tell the observers about the end as
// a whole.
void JanusPluginVideoRoomHandler::Close() {
  ZV_DCHECK_ON_SIGNAL();
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "Close", kTraceMs);
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  // Set first, so a join reply still on its way creates no new listener.
  closed_ = true;
  early_publishers_ = Json::Value();
  if (muxed_) {
    rtc::scoped_refptr<MultiReceiveHandler> muxed = muxed_;
    // Cleared before the listener closes, so code called back from its Close sees no listener. The
    // local reference keeps it alive meanwhile.
    muxed_ = nullptr;
    muxed->Close();
  }
  std::list<rtc::scoped_refptr<PublisherReceiveHandler>> subscribers;
  // The loop runs over a private list, so changes to subscribers_ during a Close can't disturb it.
  subscribers.swap(subscribers_);
  for (auto& record : subscribers) {
    // Closed while the owner is still set, then cut off from it.
    record->Close();
    record->clear_owner();
  }
  for (auto& entry : members_)
    entry.second->clear_owner();
  members_.clear();
  JanusPluginHandler::Close();
}

// out is filled either way; true means that a join reply has supplied an id.
bool JanusPluginVideoRoomHandler::getMyInfo(IdName& out) {
  ZV_DCHECK_ON_SIGNAL();
  out = my_info_;
  return my_info_.id[0] != '\0';
}

bool JanusPluginVideoRoomHandler::getMember(const char* id, IdName& out) {
  ZV_DCHECK_ON_SIGNAL();
  if (IsMe(id)) {
    LOG(LS_VERBOSE) << ToString() << ": " << "getMember return myInfo";
    out = my_info_;
    return true;
  }
  auto it = members_.find(id);
  if (it == members_.end()) {
    LOG(LS_VERBOSE) << ToString() << ": " << "getMember noSuch user " << id;
    return false;
  }
  out = it->second->member();
  return true;
}

// Looks in members_ alone: unlike the other overload, it doesn't take a null or empty id for the
// local user.
rtc::scoped_refptr<PublisherReceiveHandler> JanusPluginVideoRoomHandler::getMember(
    const char* id) {
  ZV_DCHECK_ON_SIGNAL();
  auto it = members_.find(id ? id : "");
  if (it == members_.end()) {
    LOG(LS_VERBOSE) << ToString() << ": " << "getMember noSuch user " << id;
    return nullptr;
  }
  return it->second;
}

// A null out asks for the count. A max of 0 or less sets no limit, so the array must then hold
// everyone: with 5 members, max 3 writes 3 and max 0 writes 5.
int JanusPluginVideoRoomHandler::getMembers(IdName* out, int max) {
  ZV_DCHECK_ON_SIGNAL();
  if (!out)
    return static_cast<int>(members_.size());
  int n = 0;
  for (const auto& entry : members_) {
    if (max > 0 && n >= max)
      break;
    out[n++] = entry.second->member();
  }
  return n;
}

// Gives the key that GotMemberStat passes to the video manager. When names are used, two members
// with the same name share one key.
std::string JanusPluginVideoRoomHandler::RenderId(const IdName& member) {
  return render_by_id_ ? member.id : member.name;
}

std::string JanusPluginVideoRoomHandler::RenderId(bool /*local*/) {
  return RenderId(my_info_);
}

// ---- Fan-out ------------------------------------------------------------------------------------

#define ZV_FAN_OUT(call)                   \
  for (IRoomObserver* observer : observers_) { \
    if (observer)                          \
      observer->call;                      \
  }

// Like the other signals in this group, it calls the observers directly and returns when they are
// done.
void JanusPluginVideoRoomHandler::SignalMemberEnter(const IdName& member) {
  LOG(LS_INFO) << "HandleMemberEnter member:" << member.id << "," << member.name;
  ZV_FAN_OUT(OnMemberEnter(member));
}

void JanusPluginVideoRoomHandler::SignalMemberLeave(const IdName& member) {
  LOG(LS_INFO) << "HandleMemberLeave member:" << member.id << "," << member.name;
  ZV_FAN_OUT(OnMemberLeave(member));
}

// For the local user, the result is MEMBER_OK from OnRemoteJsep or MEMBER_OFFER_FAILED from
// OnFailure.
void JanusPluginVideoRoomHandler::SignalMemberOpen(const IdName& member, int result) {
  LOG(LS_INFO) << "HandleMemberOpen member:" << member.id << "," << member.name
               << " result:" << result;
  ZV_FAN_OUT(OnMemberOpen(member, result));
}

void JanusPluginVideoRoomHandler::SignalMemberClose(const IdName& member, int result) {
  LOG(LS_INFO) << "HandleMemberClose member:" << member.id << "," << member.name
               << " result:" << result;
  ZV_FAN_OUT(OnMemberClose(member, result));
}

void JanusPluginVideoRoomHandler::SignalMemberSwitch(const IdName& member, int result) {
  LOG(LS_INFO) << "HandleMemberSwitch member:" << member.id << "," << member.name
               << " result:" << result;
  ZV_FAN_OUT(OnMemberSwitch(member, result));
}

void JanusPluginVideoRoomHandler::SignalRoomJoin(int room, const IdName& me) {
  LOG(LS_INFO) << "HandleRoomJoin " << room << " myInfo:" << me.id << "," << me.name;
  ZV_FAN_OUT(OnJoinRoom(room, me));
}

void JanusPluginVideoRoomHandler::SignalMemberStats(const IdName& member,
                                                    const MemberStats& stats) {
  LOG(LS_VERBOSE) << "MemberStats " << member.id << "," << member.name << " Vol "
                  << stats.audio_input_level << "," << stats.audio_output_level;
  ZV_FAN_OUT(OnGotStats(member, stats));
}

#undef ZV_FAN_OUT

void JanusPluginVideoRoomHandler::GotMemberStat(const IdName& member, const MemberStats& stats) {
  SignalMemberStats(member, stats);
  // The key is a temporary string, so the pointer is valid just for the duration of this call.
  IVideoMgr::current()->OnGotStats(RenderId(member).c_str(), stats);
}

// These are the figures of the handler's own connection, so they are filed under my_info_ and the
// id is ignored.
void JanusPluginVideoRoomHandler::OnGotStat(const char*, const MemberStats& stats) {
  GotMemberStat(my_info_, stats);
}

void JanusPluginVideoRoomHandler::HandleConnect(std::string session_id) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << "HandleConnect session id:" << session_id;
  // With the new session the memory of the old loss goes, so a later 458 is handled afresh.
  lost_session_.clear();
  std::vector<IRoomObserver*> copy = observers_;
  for (IRoomObserver* observer : copy) {
    if (observer)
      observer->OnConnect();
  }
}

void JanusPluginVideoRoomHandler::HandleDisconnect(int reason) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << "HandleDisconnect reason:" << reason;
  // The client reports every 458 reply of a lost session, the close's own detach among them:
  // that loss is handled once, or closing would detach and be told again without end. Any other
  // reason (the socket closed, ICE failed) still ends the session for the observers.
  if (reason == 458) {
    std::string session = client_ ? client_->session_id() : std::string();
    // For session "A", the first 458 stores "A" and closes; the 458 answering that close finds "A"
    // and stops here. An empty session id doesn't match, so it is handled.
    if (!session.empty() && session == lost_session_)
      return;
    // Has to be stored before Close, whose detach brings the next 458.
    lost_session_ = session;
  }
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  Close();
  std::vector<IRoomObserver*> copy = observers_;
  for (IRoomObserver* observer : copy) {
    if (observer)
      observer->OnDisconnect(reason);
  }
}

// ---- Publishing ---------------------------------------------------------------------------------

bool JanusPluginVideoRoomHandler::Publish(bool audio, bool video) {
  ZV_DCHECK_ON_SIGNAL();
  if (!audio && !video) {
    LOG(LS_WARNING) << ToString() << ": " << "wrong args, use unpublish to do it";
    return false;
  }
  // A second call changes nothing: after Publish(true, false), Publish(true, true) returns true
  // and the stream stays as it was.
  if (local_stream_) {
    LOG(LS_WARNING) << ToString() << ": " << "local_stream_ already added";
    return true;
  }
  bool result = AddStreams(audio, video);
  if (result && local_stream_) {
    // The flags follow the tracks that exist, not the request: with video asked for but no video
    // track made, "configure" will say false. They are set before CreateOffer because OnGotMyJsep
    // reads them.
    publish_audio_ = audio && !local_stream_->GetAudioTracks().empty();
    publish_video_ = video && !local_stream_->GetVideoTracks().empty();
    webrtc::FakeConstraints constraints;
    // This connection just sends, so the offer declines incoming audio and video.
    constraints.AddMandatory("OfferToReceiveAudio", "false");
    constraints.AddMandatory("OfferToReceiveVideo", "false");
    if (peer_connection_)
      peer_connection_->CreateOffer(this, &constraints);
    if (stats_interval_ > 0)
      loadStats(stats_interval_);
  }
  return result;
}

// Builds the "configure" that goes with the local description and returns it to the caller
// unstarted. A bitrate stored by Configure before there was a connection takes effect here; 0
// leaves the field out.
JanusRequest* JanusPluginVideoRoomHandler::OnGotMyJsep(webrtc::SessionDescriptionInterface*) {
  JanusRequest* request = MakeRequest("configure", nullptr);
  if (!request)
    return nullptr;
  request->addBody("audio", publish_audio_).addBody("video", publish_video_);
  if (bitrate_ != 0)
    request->addBody("bitrate", static_cast<int>(bitrate_));
  if (!room_name_.empty()) {
    request->addBody("record", true)
        .addBody("filename", RecordFileName(room_name_, my_info_.name));
  }
  return request;
}

void JanusPluginVideoRoomHandler::OnRemoteJsep(const Json::Value& jsep) {
  ZV_DCHECK_ON_SIGNAL();
  SetRemoteJsep(jsep);
  // The answer to the local offer has come, so observers learn here that publishing was accepted.
  SignalMemberOpen(my_info_, MEMBER_OK);
}

void JanusPluginVideoRoomHandler::OnFailure(const std::string& error) {
  ZV_DCHECK_ON_SIGNAL();
  JanusPluginHandler::OnFailure(error);
  SignalMemberOpen(my_info_, MEMBER_OFFER_FAILED);
}

void JanusPluginVideoRoomHandler::UnPublish() {
  ZV_DCHECK_ON_SIGNAL();
  JanusRequest* request =
      MakeRequest("unpublish", &JanusPluginVideoRoomHandler::HandleUnPublishResp);
  if (request)
    client_->StartRequest(request);
}

void JanusPluginVideoRoomHandler::HandleUnPublishResp(int code, const Json::Value& data,
                                                      JanusRequest*) {
  // An acknowledgement would otherwise count as a failed unpublish.
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS) {
    SignalMemberClose(my_info_, MEMBER_CLOSE_FAILED);
    return;
  }
  // A success reply without this field leaves the publish flags as they are and tells no one.
  if (!data.isObject() || !data.isMember("unpublished"))
    return;
  LOG(LS_INFO) << ToString() << ": " << "unpublished " << JsonText(data["unpublished"]);
  publish_audio_ = false;
  publish_video_ = false;
  SignalMemberClose(my_info_, MEMBER_OK);
}

bool JanusPluginVideoRoomHandler::Configure(const MediaInfo* media, int bitrate,
                                            const char* file) {
  ZV_DCHECK_ON_SIGNAL();
  // Stored before the connection test, so OnGotMyJsep can send it later even when this call
  // returns false. Passing 0 clears the stored value.
  bitrate_ = bitrate;
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": "
                    << "Configure without connection is not support, will try later";
    return false;
  }
  Json::Value body(Json::objectValue);
  // A null media, a bitrate of 0 or less and a null or empty file each leave their fields out, and
  // so leave those settings unmentioned.
  if (media) {
    LOG(LS_INFO) << ToString() << ": " << "Configure media " << media->ToString();
    body["audio"] = media->audio;
    body["video"] = media->video;
    body["data"] = media->data;
  }
  if (bitrate > 0) {
    LOG(LS_INFO) << ToString() << ": " << "Configure bitrate " << bitrate;
    body["bitrate"] = bitrate;
  }
  if (file && *file) {
    LOG(LS_INFO) << ToString() << ": " << "Configure record " << file;
    body["record"] = true;
    body["filename"] = file;
  }
  // Configure(nullptr, 0, nullptr) ends here with false, and nothing is sent.
  if (body.empty()) {
    LOG(LS_INFO) << ToString() << ": " << "Configure nothing skip";
    return false;
  }
  JanusRequest* request = MakeRequest("configure", &JanusPluginVideoRoomHandler::HandleConfigResp);
  if (!request)
    return false;
  // Added after the empty test, which would otherwise never succeed.
  body["request"] = "configure";
  request->setBody(body);
  client_->StartRequest(request);
  return true;
}

// Nothing waits for this reply: Configure has already stored the bitrate.
void JanusPluginVideoRoomHandler::HandleConfigResp(int, const Json::Value&, JanusRequest*) {}

// False until the join reply has created the listener. The publishing connection isn't touched;
// Join sets its servers separately.
bool JanusPluginVideoRoomHandler::UpdateRecvICE() {
  ZV_DCHECK_ON_SIGNAL();
  if (!muxed_)
    return false;
  IceServers servers = recv_ice_servers();
  return muxed_->UpdateICE(servers);
}

}  // namespace zelvo_rtc
