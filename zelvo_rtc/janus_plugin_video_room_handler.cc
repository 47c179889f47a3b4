#include "zelvo_rtc/janus_plugin_video_room_handler.h"

#include <stdio.h>

#include <algorithm>

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/test/fakeconstraints.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_video_manager.h"
#include "zelvo_rtc/log_trace.h"

namespace zelvo_rtc {

namespace {

const unsigned long kTraceMs = 5000;
const size_t kMaxFileName = 255;

// A JSON id or display as text: numbers in decimal, texts as they are, anything else empty.
std::string JsonText(const Json::Value& value) {
  if (value.isString())
    return value.asString();
  if (value.isUInt64())
    return std::to_string(value.asUInt64());
  if (value.isInt64())
    return std::to_string(value.asInt64());
  if (value.isBool())
    return value.asBool() ? "true" : "false";
  return std::string();
}

Json::Value U64(uint64_t value) {
  return Json::Value(static_cast<Json::UInt64>(value));
}

std::string VideoRoomWord(const Json::Value& data) {
  return data.isObject() && data["videoroom"].isString() ? data["videoroom"].asString()
                                                         : std::string();
}

bool BoolOr(const Json::Value& value, bool fallback) {
  return value.isBool() ? value.asBool() : fallback;
}

void WriteMedia(JanusRequest* request, const MediaInfo& media) {
  request->addBody("audio", media.audio).addBody("video", media.video).addBody("data", media.data);
}

MediaInfo ReadMedia(const Json::Value& body, const MediaInfo& fallback) {
  MediaInfo media;
  media.audio = BoolOr(body["audio"], fallback.audio);
  media.video = BoolOr(body["video"], fallback.video);
  media.data = BoolOr(body["data"], fallback.data);
  return media;
}

const MediaInfo kAllMedia = {true, true, true};

std::string KeepSafe(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-')
      out.push_back(c);
  }
  return out;
}

// The audio source behind a track of our kit, or null.
webrtc::AudioSourceInterface* SourceOf(webrtc::AudioTrackInterface* track) {
  webrtc::AudioTrack* kit_track = dynamic_cast<webrtc::AudioTrack*>(track);
  return kit_track ? kit_track->GetSource() : nullptr;
}

}  // namespace

std::string GetMemberId(webrtc::MediaStreamInterface* stream) {
  if (!stream)
    return std::string();
  std::string label = stream->label();
  return label.size() > 4 ? label.substr(3) : label;
}

int Feeds2Json(Json::Value& array, const std::vector<uint64_t>& feeds) {
  for (size_t i = 0; i < feeds.size(); ++i)
    array[static_cast<Json::ArrayIndex>(i)] = U64(feeds[i]);
  return static_cast<int>(feeds.size());
}

bool ParseFeedId(const std::string& text, uint64_t* feed) {
  uint64_t value = 0;
  bool ok = !text.empty() && text.size() <= 20;
  for (size_t i = 0; ok && i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      ok = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!ok) {
    LOG(LS_WARNING) << "invalid feed id '" << text << "', skip it";
    return false;
  }
  if (feed)
    *feed = value;
  return true;
}

std::string RecordFileName(const std::string& room_name, const std::string& display) {
  std::string name = "videoroom-" + KeepSafe(room_name) + "-user-" + KeepSafe(display);
  if (name.size() > kMaxFileName)
    name.resize(kMaxFileName);
  return name;
}

namespace {

// Asks for the answer once the offer is applied; the handle stays alive until then.
class AnswerWhenSet : public webrtc::SetSessionDescriptionObserver {
 public:
  explicit AnswerWhenSet(JanusPluginHandler* handle) : handle_(handle) {}
  void OnSuccess() override {
    if (!handle_->peer_connection())
      return;
    LOG(LS_INFO) << handle_->ToString() << ": " << "CreateAnswer";
    handle_->peer_connection()->CreateAnswer(handle_.get(), nullptr);
  }
  void OnFailure(const std::string& error) override {
    LOG(LS_WARNING) << handle_->ToString() << ": " << "SetRemoteDescription failed " << error;
    handle_->OnFailure(error);
  }

 private:
  rtc::scoped_refptr<JanusPluginHandler> handle_;
};

// Applies an answer to the connection itself and sends it nowhere.
class ApplyLocalAnswer : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit ApplyLocalAnswer(JanusPluginHandler* handle) : handle_(handle) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    if (!handle_->peer_connection()) {
      delete desc;
      return;
    }
    handle_->peer_connection()->SetLocalDescription(
        DummySetSessionDescriptionObserver::Create("local answer"), desc);
  }
  void OnFailure(const std::string& error) override {
    LOG(LS_WARNING) << handle_->ToString() << ": " << "local answer failed " << error;
  }

 private:
  rtc::scoped_refptr<JanusPluginHandler> handle_;
};

// Takes a later offer in: once applied, the connection answers it locally, so the streams it
// adds are received (a connection left waiting for its answer routes no new stream).
class AnswerLocallyWhenSet : public webrtc::SetSessionDescriptionObserver {
 public:
  explicit AnswerLocallyWhenSet(JanusPluginHandler* handle) : handle_(handle) {}
  void OnSuccess() override {
    if (handle_->peer_connection())
      handle_->peer_connection()->CreateAnswer(
          new rtc::RefCountedObject<ApplyLocalAnswer>(handle_.get()), nullptr);
  }
  void OnFailure(const std::string& error) override {
    LOG(LS_WARNING) << handle_->ToString() << ": " << "SetRemoteDescription failed " << error;
  }

 private:
  rtc::scoped_refptr<JanusPluginHandler> handle_;
};

}  // namespace

namespace {

std::string JsepText(const Json::Value& jsep, const char* key) {
  return jsep[key].isString() ? jsep[key].asString() : std::string();
}

// The gateway's jsep as a description, or null (logged) when it does not parse.
webrtc::SessionDescriptionInterface* ParseJsep(JanusPluginHandler* handle,
                                               const Json::Value& jsep) {
  webrtc::SessionDescriptionInterface* desc =
      webrtc::CreateSessionDescription(JsepText(jsep, "type"), JsepText(jsep, "sdp"));
  if (!desc)
    LOG(LS_WARNING) << handle->ToString() << ": " << "Can't parse received session description";
  return desc;
}

}  // namespace

bool ApplyLaterOffer(JanusPluginHandler* handle, const Json::Value& jsep) {
  webrtc::PeerConnectionInterface* pc = handle->peer_connection();
  if (!pc || JsepText(jsep, "type") != "offer") {
    handle->SetRemoteJsep(jsep);
    return false;
  }
  webrtc::SessionDescriptionInterface* desc = ParseJsep(handle, jsep);
  if (!desc)
    return false;
  LOG(LS_INFO) << handle->ToString() << ": " << "SetRemoteJsep type:" << desc->type()
               << " (later offer)";
  pc->SetRemoteDescription(new rtc::RefCountedObject<AnswerLocallyWhenSet>(handle), desc);
  return true;
}

bool AnswerOffer(JanusPluginHandler* handle, const Json::Value& jsep) {
  webrtc::PeerConnectionInterface* pc = handle->peer_connection();
  if (!pc) {
    LOG(LS_WARNING) << handle->ToString() << ": " << "without peer_connection!";
    return false;
  }
  webrtc::SessionDescriptionInterface* desc = ParseJsep(handle, jsep);
  if (!desc)
    return false;
  LOG(LS_INFO) << handle->ToString() << ": " << "SetRemoteJsep type:" << desc->type();
  pc->SetRemoteDescription(new rtc::RefCountedObject<AnswerWhenSet>(handle), desc);
  return true;
}

// ---- PublisherReceiveHandler -------------------------------------------------------------------

PublisherReceiveHandler::PublisherReceiveHandler(JanusPluginVideoRoomHandler* owner)
    : JanusPluginHandler(owner ? owner->client() : nullptr, TYPE_VIDEOROOM),
      started_(false),
      room_(owner ? owner->room() : 0),
      owner_(owner),
      member_(),
      media_(kAllMedia),
      extra_(false) {
  InitPeerConnectionFactory();
}

PublisherReceiveHandler::~PublisherReceiveHandler() {}

void PublisherReceiveHandler::SetupName() {
  if (handle_id_.empty()) {
    snprintf(name_, kNameSize, "roomRecv(- %llu/%s,%s)", static_cast<unsigned long long>(room_),
             member_.id, member_.name);
  } else {
    snprintf(name_, kNameSize, "roomRecv(%s %llu/%s,%s)", handle_id_.c_str(),
             static_cast<unsigned long long>(room_), member_.id, member_.name);
  }
}

std::string PublisherReceiveHandler::RenderId(bool /*local*/) {
  if (extra_)
    return handle_id_;
  if (!owner_ || owner_->render_by_id())
    return member_.id;
  return member_.name;
}

void PublisherReceiveHandler::OnAttached(int code) {
  if (code == 0) {
    LOG(LS_INFO) << ToString() << ": " << "OnAttached";
    Join();
    InitializePeerConnection();
    return;
  }
  if (handle_id_.empty() && owner_)
    NotifyOpen(MEMBER_ATTACH_FAILED);
}

void PublisherReceiveHandler::Join() {
  uint64_t feed = 0;
  if (!client_ || !ParseFeedId(member_.id, &feed))
    return;
  JanusRequest* request = client_->MakeMsgRequest(this, "join");
  if (!request)
    return;
  request->addBody("room", static_cast<unsigned long long>(room_))
      .addBody("ptype", "listener")
      .addBody("feed", static_cast<long long>(feed));
  WriteMedia(request, media_);
  request->SignalResponse.connect(this, &PublisherReceiveHandler::HandleJoinResp);
  client_->StartRequest(request);
}

void PublisherReceiveHandler::HandleJoinResp(int code, const Json::Value& data, JanusRequest*) {
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS) {
    NotifyOpen(MEMBER_JOIN_FAILED);
    return;
  }
  if (VideoRoomWord(data) == "attached") {
    LOG(LS_INFO) << ToString() << ": " << "attached " << JsonText(data["id"]) << "/"
                 << JsonText(data["display"]);
  }
}

void PublisherReceiveHandler::OnRemoteJsep(const Json::Value& jsep) {
  AnswerOffer(this, jsep);
}

void PublisherReceiveHandler::OnFailure(const std::string& error) {
  LOG(LS_ERROR) << ToString() << ": " << "CreateAnswer Failure " << error;
  NotifyOpen(MEMBER_ANSWER_FAILED);
}

JanusRequest* PublisherReceiveHandler::OnGotMyJsep(webrtc::SessionDescriptionInterface*) {
  if (!client_)
    return nullptr;
  JanusRequest* request = client_->MakeMsgRequest(this, "start");
  if (!request)
    return nullptr;
  request->addBody("room", static_cast<unsigned long long>(room_));
  WriteMedia(request, media_);
  request->SignalResponse.connect(this, &PublisherReceiveHandler::HandleStartResp);
  return request;
}

void PublisherReceiveHandler::OnAddStream(webrtc::MediaStreamInterface* stream) {
  JanusPluginHandler::OnAddStream(stream);
  if (!owner_)
    return;
  NotifyOpen(MEMBER_OK);
  if (owner_ && owner_->stats_interval() >= 1)
    loadStats(owner_->stats_interval());
}

bool PublisherReceiveHandler::Configure(const MediaInfo& media) {
  LOG(LS_INFO) << ToString() << ": " << "Switch " << media.ToString();
  media_ = media;
  if (!peer_connection_ || !client_) {
    LOG(LS_WARNING) << ToString() << ": "
                    << "Switch without connection is not support, will try later";
    return false;
  }
  JanusRequest* request = client_->MakeMsgRequest(this, "configure");
  if (!request)
    return false;
  WriteMedia(request, media);
  request->SignalResponse.connect(this, &PublisherReceiveHandler::HandleConfigResp);
  client_->StartRequest(request);
  return true;
}

void PublisherReceiveHandler::HandleConfigResp(int code, const Json::Value&,
                                               JanusRequest* request) {
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS) {
    LOG(LS_ERROR) << ToString() << ": " << "switched error " << code;
    if (owner_)
      owner_->SignalMemberSwitch(member_, MEMBER_SWITCH_FAILED);
    return;
  }
  LOG(LS_INFO) << ToString() << ": " << "switched return";
  if (request)
    media_ = ReadMedia(request->getBody(), media_);
  if (owner_)
    owner_->SignalMemberSwitch(member_, MEMBER_OK);
}

bool PublisherReceiveHandler::SendRoomRequest(
    const char* name,
    void (PublisherReceiveHandler::*slot)(int, const Json::Value&, JanusRequest*)) {
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, name) : nullptr;
  if (!request)
    return false;
  request->addBody("room", static_cast<unsigned long long>(room_));
  request->SignalResponse.connect(this, slot);
  client_->StartRequest(request);
  return true;
}

bool PublisherReceiveHandler::Start() {
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": " << "Start without connection is not support";
    return false;
  }
  SendRoomRequest("start", &PublisherReceiveHandler::HandleStartResp);
  return true;
}

bool PublisherReceiveHandler::Pause() {
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": " << "Pause connection_not_active";
    return false;
  }
  SendRoomRequest("pause", &PublisherReceiveHandler::HandlePauseResp);
  return true;
}

void PublisherReceiveHandler::HandleStartResp(int code, const Json::Value& data, JanusRequest*) {
  if (code == RESP_SUCCESS && data.isObject() && data.isMember("started")) {
    LOG(LS_INFO) << ToString() << ": " << "started set started to true";
    started_ = true;
  }
}

void PublisherReceiveHandler::HandlePauseResp(int code, const Json::Value& data, JanusRequest*) {
  if (code == RESP_SUCCESS && data.isObject() && data.isMember("paused")) {
    LOG(LS_INFO) << ToString() << ": " << "paused set started to false";
    started_ = false;
  }
}

void PublisherReceiveHandler::OnMessage(const Json::Value& data) {
  if (VideoRoomWord(data) == "event" && data.isMember("error")) {
    LOG(LS_ERROR) << ToString() << ": " << "error " << JsonText(data["error"]);
    DeletePeerConnection();
  }
}

void PublisherReceiveHandler::NotifyOpen(int result) {
  if (!owner_)
    return;
  if (!extra_) {
    owner_->SignalMemberOpen(member_, result);
    return;
  }
  IdName member = member_;
  member.set_id(handle_id_);
  owner_->SignalMemberOpen(member, result);
}

void PublisherReceiveHandler::OnGotStat(const char*, const MemberStats& stats) {
  if (!owner_)
    return;
  if (!extra_) {
    owner_->GotMemberStat(member_, stats);
    return;
  }
  // An extra subscription is told apart from the member's other connections as its open is:
  // under its handle id, which is also the key of its render.
  IdName member = member_;
  member.set_id(handle_id_);
  owner_->GotMemberStat(member, stats);
}

// ---- MultiReceiveHandler -----------------------------------------------------------------------

MultiReceiveHandler::MultiReceiveHandler(JanusPluginVideoRoomHandler* owner)
    : JanusPluginHandler(owner ? owner->client() : nullptr, TYPE_VIDEOROOM),
      started_(false),
      answered_(false),
      owner_(owner) {
  InitializePeerConnection();
}

MultiReceiveHandler::~MultiReceiveHandler() {
  if (client_ && client_->signal_thread())
    client_->signal_thread()->Clear(this);
  // A handle dropped without Close still leaves its windows black and frees its renders.
  ClearRender();
}

void MultiReceiveHandler::SetupName() {
  if (handle_id_.empty()) {
    snprintf(name_, kNameSize, "mutliRecv");
  } else {
    snprintf(name_, kNameSize, "multiRecv(%s %llu)", handle_id_.c_str(),
             static_cast<unsigned long long>(owner_ ? owner_->room() : 0));
  }
}

void MultiReceiveHandler::ArmCheck() {
  rtc::Thread* thread = client_ ? client_->signal_thread() : nullptr;
  if (!thread)
    return;
  // One pending check only: calls from outside the timer must not add cycles.
  thread->Clear(this, MSG_RECONNECT);
  thread->PostDelayed(kReconnectMs, this, MSG_RECONNECT);
}

void MultiReceiveHandler::reconnect() {
  if (owner_ && owner_->connection_active() && client_ && client_->is_connected() &&
      !started_) {
    // A hangup took the connection; without a new one the next offer could not be answered.
    if (!peer_connection_)
      InitializePeerConnection();
    if (client_->IsPluginAttached(this)) {
      OnAttached(0);
    } else {
      LOG(LS_INFO) << ToString() << ": " << "reAttach";
      client_->AttachPlugin(this);
    }
  }
  ArmCheck();
}

void MultiReceiveHandler::OnMessage(rtc::Message* msg) {
  if (msg && msg->message_id == MSG_RECONNECT)
    reconnect();
}

bool MultiReceiveHandler::start() {
  reconnect();
  return true;
}

void MultiReceiveHandler::Close() {
  JanusPluginHandler::Close();
  owner_ = nullptr;
  started_ = false;
}

void MultiReceiveHandler::OnAttached(int code) {
  if (code != 0) {
    LOG(LS_WARNING) << ToString() << ": " << "**Attach Error " << code;
    return;
  }
  LOG(LS_INFO) << ToString() << ": " << "Join with " << feeds_.size() << " feeds";
  SendJoin(std::vector<uint64_t>());
}

void MultiReceiveHandler::OnDetached(int code) {
  LOG(LS_INFO) << ToString() << ": " << "OnDetached " << code;
}

void MultiReceiveHandler::OnMessage(const Json::Value&) {}

void MultiReceiveHandler::SendJoin(const std::vector<uint64_t>& feeds) {
  if (!client_ || !owner_)
    return;
  JanusRequest* request = client_->MakeMsgRequest(this, "join");
  if (!request)
    return;
  request->addBody("room", static_cast<unsigned long long>(owner_->room()))
      .addBody("ptype", "muxed-listener");
  if (!feeds.empty())
    Feeds2Json(request->getBody()["feeds"], feeds);
  request->SignalResponse.connect(this, &MultiReceiveHandler::HandleJoinResp);
  client_->StartRequest(request);
}

bool MultiReceiveHandler::Join(const std::vector<uint64_t>& feeds) {
  if (!client_ || !owner_)
    return false;
  SendJoin(feeds);
  return true;
}

void MultiReceiveHandler::HandleJoinResp(int code, const Json::Value& data, JanusRequest*) {
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS) {
    LOG(LS_WARNING) << ToString() << ": " << "HandleJoinResp error " << code
                    << ", reset started_!";
    started_ = false;
    // A plugin refusal carries its own code; a transport failure only the response code.
    join_refusal_ = data.isObject() && data["error_code"].isInt() ? data["error_code"].asInt()
                                                                  : code;
    join_refusal_text_ =
        data.isObject() && data["error"].isString() ? data["error"].asString() : std::string();
    return;
  }
  if (VideoRoomWord(data) != "muxed-created")
    return;
  join_refusal_ = 0;
  join_refusal_text_.clear();
  LOG(LS_INFO) << ToString() << ": " << "HandleJoinResp success with " << feeds_.size()
               << " feeds";
  started_ = true;
  if (!feeds_.empty())
    Add(std::map<uint64_t, MediaInfo>(feeds_));
}

MediaInfo* MultiReceiveHandler::GetFeed(uint64_t feed) {
  auto it = feeds_.find(feed);
  return it == feeds_.end() ? nullptr : &it->second;
}

bool MultiReceiveHandler::Add(uint64_t feed) {
  return Add(std::vector<uint64_t>(1, feed));
}

bool MultiReceiveHandler::Add(const std::vector<uint64_t>& feeds) {
  if (!started_) {
    for (uint64_t feed : feeds) {
      LOG(LS_INFO) << ToString() << ": " << "add Pending Feed " << feed;
      feeds_[feed] = kAllMedia;
    }
    return true;
  }
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, "add") : nullptr;
  if (!request)
    return false;
  Feeds2Json(request->getBody()["feeds"], feeds);
  request->SignalResponse.connect(this, &MultiReceiveHandler::HandleAddResp);
  return client_->StartRequest(request);
}

bool MultiReceiveHandler::Add(const std::map<uint64_t, MediaInfo>& feeds) {
  if (feeds.empty())
    return false;
  if (!started_) {
    for (const auto& entry : feeds) {
      LOG(LS_INFO) << ToString() << ": " << "add Pending Feed " << entry.first;
      feeds_[entry.first] = entry.second;
    }
    return true;
  }
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, "add") : nullptr;
  if (!request)
    return false;
  Json::Value& listeners = request->getBody()["listeners"];
  Json::ArrayIndex i = 0;
  for (const auto& entry : feeds) {
    Json::Value item;
    item["feed"] = U64(entry.first);
    item["audio"] = entry.second.audio;
    item["video"] = entry.second.video;
    item["data"] = entry.second.data;
    listeners[i++] = item;
  }
  request->SignalResponse.connect(this, &MultiReceiveHandler::HandleAddResp);
  return client_->StartRequest(request);
}

void MultiReceiveHandler::HandleAddResp(int code, const Json::Value& data,
                                        JanusRequest* request) {
  if (code == RESP_ACK)
    return;
  if (code == RESP_SUCCESS && VideoRoomWord(data) == "muxed-attached") {
    const Json::Value& feeds = data["feeds"];
    int n = 0;
    for (Json::ArrayIndex i = 0; feeds.isArray() && i < feeds.size(); ++i) {
      const Json::Value& item = feeds[i];
      uint64_t feed = 0;
      if (!item.isObject() || !ParseFeedId(JsonText(item["id"]), &feed))
        continue;
      feeds_[feed] = ReadMedia(item, kAllMedia);
      ++n;
    }
    LOG(LS_INFO) << ToString() << ": " << "HandleAddResp" << ": " << "Add " << n
                 << " feeds, now have " << feeds_.size() << " feeds";
  }
  if (!owner_ || !request)
    return;
  const Json::Value& asked = request->getBody("feeds");
  for (Json::ArrayIndex i = 0; asked.isArray() && i < asked.size(); ++i) {
    IdName member;
    if (owner_ && owner_->getMember(JsonText(asked[i]).c_str(), member) &&
        JsonText(asked[i]) == member.id)
      owner_->SignalMemberOpen(member, code);
  }
}

bool MultiReceiveHandler::Remove(uint64_t feed) {
  return Remove(std::vector<uint64_t>(1, feed));
}

bool MultiReceiveHandler::Remove(const std::vector<uint64_t>& feeds) {
  if (!started_) {
    for (uint64_t feed : feeds) {
      if (feeds_.erase(feed))
        LOG(LS_INFO) << ToString() << ": " << "remove Pending Feed " << feed;
    }
    LOG(LS_INFO) << ToString() << ": " << "Remove" << ": " << "Del " << feeds.size()
                 << " feeds, " << feeds_.size() << " local";
    return true;
  }
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, "remove") : nullptr;
  if (!request)
    return false;
  Feeds2Json(request->getBody()["feeds"], feeds);
  request->SignalResponse.connect(this, &MultiReceiveHandler::HandleRemoveResp);
  return client_->StartRequest(request);
}

void MultiReceiveHandler::HandleRemoveResp(int code, const Json::Value& data,
                                           JanusRequest* request) {
  if (code == RESP_ACK)
    return;
  if (code == RESP_SUCCESS) {
    if (VideoRoomWord(data) != "muxed-detached")
      return;
    const Json::Value& feeds = data["feeds"];
    int erased = 0;
    for (Json::ArrayIndex i = 0; feeds.isArray() && i < feeds.size(); ++i) {
      uint64_t feed = 0;
      if (feeds[i].isObject() && ParseFeedId(JsonText(feeds[i]["id"]), &feed))
        erased += static_cast<int>(feeds_.erase(feed));
    }
    LOG(LS_INFO) << ToString() << ": " << "HandleRemoveResp" << ": " << "Del "
                 << (feeds.isArray() ? feeds.size() : 0) << " feeds, " << erased << " local";
    return;
  }
  if (!owner_ || !request)
    return;
  const Json::Value& asked = request->getBody("feeds");
  for (Json::ArrayIndex i = 0; asked.isArray() && i < asked.size(); ++i) {
    if (owner_)
      owner_->SignalMemberClose(MemberOf(JsonText(asked[i])), MEMBER_CLOSE_FAILED);
  }
}

bool MultiReceiveHandler::Configure(uint64_t feed, MediaInfo media) {
  if (!started_) {
    LOG(LS_INFO) << ToString() << ": " << "conf Pending Feed " << feed;
    feeds_[feed] = media;
    return true;
  }
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, "configure") : nullptr;
  if (!request)
    return false;
  WriteMedia(request, media);
  request->getBody()["feed"] = U64(feed);
  request->SignalResponse.connect(this, &MultiReceiveHandler::HandleConfResp);
  return client_->StartRequest(request);
}

void MultiReceiveHandler::HandleConfResp(int code, const Json::Value&, JanusRequest* request) {
  if (code == RESP_ACK || !owner_ || !request)
    return;
  std::string id = JsonText(request->getBody("feed"));
  if (code != RESP_SUCCESS) {
    IdName member = IdName();
    member.set_id(id);
    owner_->SignalMemberSwitch(member, MEMBER_SWITCH_FAILED);
    return;
  }
  IdName member = MemberOf(id);
  MediaInfo media = ReadMedia(request->getBody(), kAllMedia);
  uint64_t feed = 0;
  if (ParseFeedId(id, &feed))
    feeds_[feed] = media;
  LOG(LS_INFO) << ToString() << ": " << "HandleConfResp" << ": " << "feed " << id
               << " config success " << media.ToString();
  owner_->SignalMemberSwitch(member, MEMBER_OK);
}

IdName MultiReceiveHandler::MemberOf(const std::string& id) {
  IdName member = IdName();
  member.set_id(id);
  if (owner_ && !id.empty()) {
    rtc::scoped_refptr<PublisherReceiveHandler> record = owner_->getMember(id.c_str());
    if (record)
      member = record->member();
  }
  return member;
}

void MultiReceiveHandler::OnRemoteJsep(const Json::Value& jsep) {
  if (!answered_) {
    if (AnswerOffer(this, jsep))
      answered_ = true;
    return;
  }
  // Later offers are not answered to the gateway; the connection still takes them in whole.
  ApplyLaterOffer(this, jsep);
}

JanusRequest* MultiReceiveHandler::OnGotMyJsep(webrtc::SessionDescriptionInterface*) {
  return client_ ? client_->MakeMsgRequest(this, "start") : nullptr;
}

void MultiReceiveHandler::OnAddStream(webrtc::MediaStreamInterface* stream) {
  if (!stream)
    return;
  std::string label = stream->label();
  LOG(LS_INFO) << ToString() << ": " << "OnAddStream " << label;
  if (label.size() <= 4)
    return;
  std::string id = GetMemberId(stream);
  rtc::CritScope scope(&lock_);
  GlobalRender* render = new GlobalRender();
  IdName member = MemberOf(id);
  if (owner_)
    owner_->SignalMemberOpen(member, MEMBER_OK);
  OnStartRender(render);
  std::string key = (!owner_ || owner_->render_by_id()) ? id : std::string(member.name);
  render->Set(GetFirtVideoTrack(stream), key);
  auto old = renders_.find(id);
  if (old != renders_.end()) {
    delete old->second;
    old->second = render;
  } else {
    renders_[id] = render;
  }
  streams_[id] = stream;
}

void MultiReceiveHandler::OnRemoveStream(webrtc::MediaStreamInterface* stream) {
  LOG(LS_INFO) << ToString() << ": " << "OnRemoveStream " << (stream ? stream->label() : "");
  RemoveStream(GetMemberId(stream));
}

void MultiReceiveHandler::RemoveStream(const std::string& id) {
  rtc::CritScope scope(&lock_);
  auto it = renders_.find(id);
  if (it != renders_.end()) {
    if (owner_)
      owner_->SignalMemberClose(MemberOf(id), MEMBER_OK);
    delete it->second;
    renders_.erase(it);
  }
  streams_.erase(id);
}

void MultiReceiveHandler::OnMemberLeave(std::string id) {
  RemoveStream(id);
  uint64_t feed = 0;
  if (ParseFeedId(id, &feed))
    feeds_.erase(feed);
  if (stat_observer_)
    stat_observer_->Remove(id.c_str());
  LOG(LS_INFO) << ToString() << ": " << "OnMemberLeave, now have " << feeds_.size() << " feeds";
}

webrtc::MediaStreamInterface* MultiReceiveHandler::GetRemoteStream(const char* id) {
  auto it = streams_.find(id ? id : "");
  return it == streams_.end() ? nullptr : it->second.get();
}

size_t MultiReceiveHandler::render_count() {
  rtc::CritScope scope(&lock_);
  return renders_.size();
}

void MultiReceiveHandler::ClearRender() {
  rtc::CritScope scope(&lock_);
  if (renders_.empty())
    return;
  LOG(LS_INFO) << ToString() << ": " << "clear " << renders_.size() << " renders";
  for (auto& entry : renders_)
    delete entry.second;
  renders_.clear();
}

void MultiReceiveHandler::OnHangup(const char* reason) {
  JanusPluginHandler::OnHangup(reason);
  started_ = false;
  answered_ = false;
}

void MultiReceiveHandler::DeletePeerConnection() {
  ClearRender();
  JanusPluginHandler::DeletePeerConnection();
}

void MultiReceiveHandler::OnGotStat(const char* key, const MemberStats& stats) {
  if (!key || std::string(key) == "0" || !owner_)
    return;
  IdName member;
  if (*key && owner_->getMember(key, member) && std::string(member.id) == key)
    owner_->GotMemberStat(member, stats);
}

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
  rtc::Thread* signal = client ? client->signal_thread() : nullptr;
  if (client && (!signal || signal->IsCurrent()))
    ConnectClientSignals();
  InitPeerConnectionFactory();
}

void JanusPluginVideoRoomHandler::ConnectClientSignals() {
  if (client_signals_connected_ || !client_)
    return;
  client_signals_connected_ = true;
  client_->SignalDisConnect.connect(this, &JanusPluginVideoRoomHandler::HandleDisconnect);
  client_->SignalConnected.connect(this, &JanusPluginVideoRoomHandler::HandleConnect);
}

JanusPluginVideoRoomHandler::~JanusPluginVideoRoomHandler() {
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

void JanusPluginVideoRoomHandler::SetupName() {
  if (handle_id_.empty()) {
    snprintf(name_, kNameSize, "%s", name());
  } else {
    snprintf(name_, kNameSize, "videoRoom(%s %llu)", handle_id_.c_str(),
             static_cast<unsigned long long>(room_));
  }
}

void JanusPluginVideoRoomHandler::Init(const std::string& display, uint64_t room,
                                       const std::string& room_name) {
  ConnectClientSignals();
  room_ = room;
  room_name_ = room_name;
  my_info_.set_name(display);
  name_[0] = '\0';
  LOG(LS_INFO) << ToString() << ": " << "Init " << display << ", with room " << room << "/"
               << room_name;
}

bool JanusPluginVideoRoomHandler::addObserver(IRoomObserver* observer) {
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
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) {
    LOG(LS_WARNING) << ToString() << ": " << "delObserver " << observer << " not exist";
    return false;
  }
  observers_.erase(it);
  return true;
}

bool JanusPluginVideoRoomHandler::IsMe(const char* id) const {
  return !id || !*id || std::string(id) == my_info_.id;
}

JanusRequest* JanusPluginVideoRoomHandler::MakeRequest(
    const char* name,
    void (JanusPluginVideoRoomHandler::*slot)(int, const Json::Value&, JanusRequest*)) {
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, name) : nullptr;
  if (request && slot)
    request->SignalResponse.connect(this, slot);
  return request;
}

// ---- Join, members and events ------------------------------------------------------------------

void JanusPluginVideoRoomHandler::OnAttached(int code) {
  if (code != 0) {
    OnRoomDestroyed();
    return;
  }
  Join(room_, my_info_.name);
}

void JanusPluginVideoRoomHandler::Join(uint64_t room, const char* display) {
  room_ = room;
  my_info_.set_name(display);
  name_[0] = '\0';
  closed_ = false;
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
  configuration.continual_gathering_policy =
      webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
  if (!peer_connection_)
    CreatePeerConnection(true, configuration);
}

void JanusPluginVideoRoomHandler::HandleJoinResp(int code, const Json::Value& data,
                                                 JanusRequest*) {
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
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  if (!muxed_) {
    muxed_ = new rtc::RefCountedObject<MultiReceiveHandler>(this);
    if (stats_interval_ > 0)
      muxed_->loadStats(stats_interval_);
  }
  muxed_->reconnect();
  SignalRoomJoin(static_cast<int>(static_cast<uint32_t>(room_)), my_info_);
  ParsePublishers(data["publishers"], true);
}

void JanusPluginVideoRoomHandler::ParsePublishers(const Json::Value& list, bool notify) {
  if (!list.isArray() || list.empty())
    return;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    if (!entry.isObject())
      continue;
    std::string id = JsonText(entry["id"]);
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
    members_[id] = record;
    if (notify)
      SignalMemberEnter(record->member());
  }
}

void JanusPluginVideoRoomHandler::OnMessage(const Json::Value& data) {
  std::string word = VideoRoomWord(data);
  if (word == "destroyed") {
    OnRoomDestroyed();
    return;
  }
  if (word != "event")
    return;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  if (data.isMember("publishers"))
    ParsePublishers(data["publishers"], true);
  if (data.isMember("leaving")) {
    LOG(LS_INFO) << ToString() << ": " << "leaving " << JsonText(data["leaving"]);
    OnMemberLeave(JsonText(data["leaving"]));
  }
  if (data.isMember("unpublished"))
    OnMemberLeave(JsonText(data["unpublished"]));
  if (data.isMember("error"))
    LOG(LS_WARNING) << ToString() << ": " << "error " << JsonText(data["error"]);
}

void JanusPluginVideoRoomHandler::OnMemberLeave(std::string id) {
  LOG(LS_INFO) << ToString() << ": " << "onMemberLeave " << id;
  if (muxed_)
    muxed_->OnMemberLeave(id);
  auto it = members_.find(id);
  if (it == members_.end())
    return;
  rtc::scoped_refptr<PublisherReceiveHandler> record = it->second;
  if (!muxed_)
    record->Close();
  record->clear_owner();
  members_.erase(it);
  SignalMemberLeave(record->member());
}

void JanusPluginVideoRoomHandler::OnRoomDestroyed() {
  LOG(LS_INFO) << ToString() << ": " << " OnRoomDestroyed " << room_;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  Close();
  std::vector<IRoomObserver*> copy = observers_;
  for (IRoomObserver* observer : copy) {
    if (observer)
      observer->OnRoomClose(static_cast<int>(static_cast<uint32_t>(room_)));
  }
}

void JanusPluginVideoRoomHandler::Close() {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "Close", kTraceMs);
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(this);
  closed_ = true;
  if (muxed_) {
    rtc::scoped_refptr<MultiReceiveHandler> muxed = muxed_;
    muxed_ = nullptr;
    muxed->Close();
  } else {
    for (auto& entry : members_) {
      LOG(LS_INFO) << ToString() << ": " << "Close " << entry.first;
      entry.second->Close();
    }
  }
  std::list<rtc::scoped_refptr<PublisherReceiveHandler>> subscribers;
  subscribers.swap(subscribers_);
  for (auto& record : subscribers) {
    record->Close();
    record->clear_owner();
  }
  for (auto& entry : members_)
    entry.second->clear_owner();
  members_.clear();
  JanusPluginHandler::Close();
}

bool JanusPluginVideoRoomHandler::getMyInfo(IdName& out) {
  out = my_info_;
  return my_info_.id[0] != '\0';
}

bool JanusPluginVideoRoomHandler::getMember(const char* id, IdName& out) {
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

rtc::scoped_refptr<PublisherReceiveHandler> JanusPluginVideoRoomHandler::getMember(
    const char* id) {
  auto it = members_.find(id ? id : "");
  if (it == members_.end()) {
    LOG(LS_VERBOSE) << ToString() << ": " << "getMember noSuch user " << id;
    return nullptr;
  }
  return it->second;
}

int JanusPluginVideoRoomHandler::getMembers(IdName* out, int max) {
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

void JanusPluginVideoRoomHandler::SignalMemberEnter(const IdName& member) {
  LOG(LS_INFO) << "HandleMemberEnter member:" << member.id << "," << member.name;
  ZV_FAN_OUT(OnMemberEnter(member));
}

void JanusPluginVideoRoomHandler::SignalMemberLeave(const IdName& member) {
  LOG(LS_INFO) << "HandleMemberLeave member:" << member.id << "," << member.name;
  ZV_FAN_OUT(OnMemberLeave(member));
}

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
  IVideoMgr::current()->OnGotStats(RenderId(member).c_str(), stats);
}

void JanusPluginVideoRoomHandler::OnGotStat(const char*, const MemberStats& stats) {
  GotMemberStat(my_info_, stats);
}

void JanusPluginVideoRoomHandler::HandleConnect(std::string session_id) {
  LOG(LS_INFO) << "HandleConnect session id:" << session_id;
  lost_session_.clear();
  std::vector<IRoomObserver*> copy = observers_;
  for (IRoomObserver* observer : copy) {
    if (observer)
      observer->OnConnect();
  }
}

void JanusPluginVideoRoomHandler::HandleDisconnect(int reason) {
  LOG(LS_INFO) << "HandleDisconnect reason:" << reason;
  // The client reports every 458 reply of a lost session, the close's own detach among them:
  // one loss is handled once, or closing would detach and be told again without end.
  std::string session = client_ ? client_->session_id() : std::string();
  if (!session.empty() && session == lost_session_)
    return;
  lost_session_ = session;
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
  if (!audio && !video) {
    LOG(LS_WARNING) << ToString() << ": " << "wrong args, use unpublish to do it";
    return false;
  }
  if (local_stream_) {
    LOG(LS_WARNING) << ToString() << ": " << "local_stream_ already added";
    return true;
  }
  bool result = AddStreams(audio, video);
  if (result && local_stream_) {
    publish_audio_ = audio && !local_stream_->GetAudioTracks().empty();
    publish_video_ = video && !local_stream_->GetVideoTracks().empty();
    webrtc::FakeConstraints constraints;
    constraints.AddMandatory("OfferToReceiveAudio", "false");
    constraints.AddMandatory("OfferToReceiveVideo", "false");
    if (peer_connection_)
      peer_connection_->CreateOffer(this, &constraints);
    if (stats_interval_ > 0)
      loadStats(stats_interval_);
  }
  return result;
}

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
  SetRemoteJsep(jsep);
  SignalMemberOpen(my_info_, MEMBER_OK);
}

void JanusPluginVideoRoomHandler::OnFailure(const std::string& error) {
  JanusPluginHandler::OnFailure(error);
  SignalMemberOpen(my_info_, MEMBER_OFFER_FAILED);
}

void JanusPluginVideoRoomHandler::UnPublish() {
  JanusRequest* request =
      MakeRequest("unpublish", &JanusPluginVideoRoomHandler::HandleUnPublishResp);
  if (request)
    client_->StartRequest(request);
}

void JanusPluginVideoRoomHandler::HandleUnPublishResp(int code, const Json::Value& data,
                                                      JanusRequest*) {
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS) {
    SignalMemberClose(my_info_, MEMBER_CLOSE_FAILED);
    return;
  }
  if (!data.isObject() || !data.isMember("unpublished"))
    return;
  LOG(LS_INFO) << ToString() << ": " << "unpublished " << JsonText(data["unpublished"]);
  publish_audio_ = false;
  publish_video_ = false;
  SignalMemberClose(my_info_, MEMBER_OK);
}

bool JanusPluginVideoRoomHandler::Configure(const MediaInfo* media, int bitrate,
                                            const char* file) {
  bitrate_ = bitrate;
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": "
                    << "Configure without connection is not support, will try later";
    return false;
  }
  Json::Value body(Json::objectValue);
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
  if (body.empty()) {
    LOG(LS_INFO) << ToString() << ": " << "Configure nothing skip";
    return false;
  }
  JanusRequest* request = MakeRequest("configure", &JanusPluginVideoRoomHandler::HandleConfigResp);
  if (!request)
    return false;
  body["request"] = "configure";
  request->setBody(body);
  client_->StartRequest(request);
  return true;
}

void JanusPluginVideoRoomHandler::HandleConfigResp(int, const Json::Value&, JanusRequest*) {}

bool JanusPluginVideoRoomHandler::UpdateRecvICE() {
  if (!muxed_)
    return false;
  IceServers servers = recv_ice_servers();
  return muxed_->UpdateICE(servers);
}

// ---- Member media -------------------------------------------------------------------------------

bool JanusPluginVideoRoomHandler::SetMemberMedia(const char* id, const MediaInfo& media) {
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "SetMemberMedia noSuch user " << id;
    return false;
  }
  LOG(LS_INFO) << ToString() << ": " << "SetMemberMedia " << id << ", " << media.ToString();
  bool wanted = media.audio || media.video;
  if (muxed_) {
    uint64_t feed = 0;
    if (!ParseFeedId(id, &feed))
      return false;
    if (wanted)
      muxed_->Configure(feed, media);
    else if (muxed_->GetFeed(feed))
      muxed_->Remove(feed);
    return true;
  }
  if (wanted) {
    record->Configure(media);
    if (!record->connection_active() && client_)
      client_->AttachPlugin(record.get());
  } else {
    record->Close();
  }
  return true;
}

bool JanusPluginVideoRoomHandler::GetMemberMedia(const char* id, MediaInfo& out, bool* none) {
  if (IsMe(id)) {
    LOG(LS_VERBOSE) << ToString() << ": " << "GetMemberMedia return MyInfo";
    out.audio = publish_audio_;
    out.video = publish_video_;
    out.data = true;
    if (none)
      *none = !publish_audio_ && !publish_video_;
    return true;
  }
  rtc::scoped_refptr<PublisherReceiveHandler> record = getMember(id);
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "GetMemberMedia noSuch user " << id;
    return false;
  }
  if (muxed_) {
    uint64_t feed = 0;
    MediaInfo* media = ParseFeedId(id, &feed) ? muxed_->GetFeed(feed) : nullptr;
    if (!media)
      return false;
    out = *media;
    if (none)
      *none = !media->audio && !media->video;
    return true;
  }
  out = record->media();
  if (none)
    *none = !record->started();
  return true;
}

bool JanusPluginVideoRoomHandler::OpenMemberMedia(const char* id) {
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "OpenMemberMedia noSuch user " << id;
    return false;
  }
  if (muxed_) {
    uint64_t feed = 0;
    if (!ParseFeedId(id, &feed) || muxed_->GetFeed(feed))
      return false;
    return muxed_->Add(feed);
  }
  if (record->connection_active()) {
    LOG(LS_INFO) << ToString() << ": " << "OpenMemberMedia already open";
    return false;
  }
  return client_ && client_->AttachPlugin(record.get());
}

bool JanusPluginVideoRoomHandler::CloseMemberMedia(const char* id) {
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "CloseMemberMedia noSuch user " << id;
    return false;
  }
  if (muxed_) {
    uint64_t feed = 0;
    if (ParseFeedId(id, &feed) && muxed_->GetFeed(feed))
      muxed_->Remove(feed);
    return true;
  }
  if (!record->connection_active()) {
    LOG(LS_INFO) << ToString() << ": " << "CloseMemberMedia " << id << " media not open";
    return false;
  }
  record->Close();
  return true;
}

bool JanusPluginVideoRoomHandler::hasMemberMedia(const char* id) {
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "hasMemberMedia noSuch user " << id;
    return false;
  }
  if (muxed_) {
    uint64_t feed = 0;
    return ParseFeedId(id, &feed) && muxed_->GetFeed(feed) != nullptr;
  }
  return record->connection_active();
}

bool JanusPluginVideoRoomHandler::SubscribeMedia(const char* id, const MediaInfo& media) {
  if (!media.audio && !media.video) {
    LOG(LS_WARNING) << ToString() << ": " << "SubscribeMedia args error " << id << ","
                    << media.ToString();
    return false;
  }
  IdName member;
  if (!getMember(id, member) || !client_) {
    LOG(LS_WARNING) << ToString() << ": " << "SubscribeMedia noSuch user " << id;
    return false;
  }
  LOG(LS_INFO) << ToString() << ": " << "SubscribeMedia " << id << ", " << media.ToString();
  rtc::scoped_refptr<PublisherReceiveHandler> record =
      new rtc::RefCountedObject<PublisherReceiveHandler>(this);
  record->set_extra(true);
  record->member() = member;
  record->Configure(media);
  client_->AttachPlugin(record.get());
  subscribers_.push_back(record);
  return true;
}

bool JanusPluginVideoRoomHandler::UnSubscribeMedia(const char* handle_id) {
  std::string wanted = handle_id ? handle_id : "";
  bool removed = false;
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    if ((*it)->handle_id() != wanted) {
      ++it;
      continue;
    }
    rtc::scoped_refptr<PublisherReceiveHandler> record = *it;
    it = subscribers_.erase(it);
    record->Close();
    record->clear_owner();
    removed = true;
  }
  return removed;
}

bool JanusPluginVideoRoomHandler::SetVolume(const char* id, float volume) {
  webrtc::MediaStreamInterface* stream = nullptr;
  bool known = true;
  if (id && *id) {
    if (muxed_) {
      stream = muxed_->GetRemoteStream(id);
    } else {
      rtc::scoped_refptr<PublisherReceiveHandler> record = getMember(id);
      if (!record) {
        LOG(LS_WARNING) << ToString() << ": " << "unable to find member with " << id;
        known = false;
      } else {
        stream = record->GetRemoteStream();
      }
    }
  } else {
    LOG(LS_INFO) << ToString() << ": " << "set local volume " << volume;
    stream = local_stream_.get();
  }
  bool result = false;
  if (known && stream) {
    webrtc::AudioSourceInterface* source = SourceOf(GetFirstAudioTrack(stream));
    if (source) {
      source->SetVolume(volume);
      result = true;
    }
  }
  LOG(LS_INFO) << ToString() << ": " << "SetVolume " << id << "," << volume << " return "
               << (result ? 1 : 0);
  return result;
}

int JanusPluginVideoRoomHandler::GetSingalLevels(std::map<std::string, int>& levels) {
  levels.clear();
  int level = 0;
  webrtc::AudioTrackInterface* track = GetFirstAudioTrack(local_stream_.get());
  if (track && track->GetSignalLevel(&level)) {
    levels[my_info_.id] = level;
    LOG(LS_VERBOSE) << ToString() << ": " << my_info_.id << " Level: " << level;
  }
  for (auto& entry : members_) {
    track = GetFirstAudioTrack(entry.second->GetRemoteStream());
    if (track && track->GetSignalLevel(&level))
      levels[entry.first] = level;
  }
  LOG(LS_VERBOSE) << ToString() << ": " << " GetSingalLevels return " << levels.size()
                  << " items";
  return static_cast<int>(levels.size());
}

// ---- Member statistics --------------------------------------------------------------------------

bool JanusPluginVideoRoomHandler::StartMemberStats(const char* id, int interval_ms) {
  if (!id || !*id) {
    stats_interval_ = interval_ms;
    bool result = loadStats(interval_ms);
    if (muxed_) {
      muxed_->loadStats(interval_ms);
    } else {
      for (auto& entry : members_)
        entry.second->loadStats(interval_ms);
    }
    return result;
  }
  if (IsMe(id))
    return loadStats(interval_ms);
  if (muxed_)
    return muxed_->loadStats(interval_ms);
  rtc::scoped_refptr<PublisherReceiveHandler> record = getMember(id);
  return record ? record->loadStats(interval_ms) : false;
}

bool JanusPluginVideoRoomHandler::StopMemberStats(const char* id) {
  return StartMemberStats(id, -1);
}

const MemberStats* JanusPluginVideoRoomHandler::GetMemberStats(const char* id) {
  if (IsMe(id))
    return GetStats();
  rtc::scoped_refptr<PublisherReceiveHandler> record = getMember(id);
  if (!record)
    return nullptr;
  if (muxed_)
    return muxed_->GetStats(id);
  return record->GetStats();
}

// ---- Administration -----------------------------------------------------------------------------

bool JanusPluginVideoRoomHandler::LoadRoomList() {
  JanusRequest* request = MakeRequest("list", &JanusPluginVideoRoomHandler::HandleListResp);
  return request && client_->StartRequest(request);
}

bool JanusPluginVideoRoomHandler::CreateRoom(const RoomInfo& room) {
  JanusRequest* request = MakeRequest("create", &JanusPluginVideoRoomHandler::HandleCreateResp);
  if (!request)
    return false;
  Json::Value& body = request->getBody();
  room.ToJson(body);
  body["request"] = "create";
  return client_->StartRequest(request);
}

bool JanusPluginVideoRoomHandler::SendRoomRequest(
    const char* name, uint64_t room,
    void (JanusPluginVideoRoomHandler::*slot)(int, const Json::Value&, JanusRequest*)) {
  JanusRequest* request = MakeRequest(name, slot);
  if (!request)
    return false;
  request->addBody("room", static_cast<unsigned long long>(room ? room : room_));
  return client_->StartRequest(request);
}

bool JanusPluginVideoRoomHandler::DestroyRoom(uint64_t room, const char* secret) {
  JanusRequest* request =
      MakeRequest("destroy", &JanusPluginVideoRoomHandler::HandleDestoryResp);
  if (!request)
    return false;
  request->addBody("room", static_cast<unsigned long long>(room ? room : room_));
  if (secret)
    request->addBody("secret", std::string(secret));
  return client_->StartRequest(request);
}

bool JanusPluginVideoRoomHandler::ExistRoom(uint64_t room) {
  return SendRoomRequest("exists", room, &JanusPluginVideoRoomHandler::HandleExistResp);
}

bool JanusPluginVideoRoomHandler::LoadRoomMembers(uint64_t room) {
  return SendRoomRequest("listparticipants", room,
                         &JanusPluginVideoRoomHandler::HandleListMembersResp);
}

bool JanusPluginVideoRoomHandler::GetRoomInfo(int index, RoomInfo& out) const {
  if (index < 0 || static_cast<size_t>(index) >= room_list_.size())
    return false;
  out = room_list_[index];
  return true;
}

void JanusPluginVideoRoomHandler::HandleListResp(int code, const Json::Value& data,
                                                 JanusRequest*) {
  if (code != RESP_SUCCESS)
    return;
  room_list_.clear();
  const Json::Value& list = data["list"];
  for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
    RoomInfo info = RoomInfo();
    info.FromJson(list[i]);
    if (info.room == 0)
      continue;
    LOG(LS_INFO) << ToString() << ": " << "GotRoom " << i << " " << info.room << "/"
                 << info.description;
    room_list_.push_back(info);
  }
  SignalRoomList(room_list_);
}

void JanusPluginVideoRoomHandler::HandleCreateResp(int code, const Json::Value& data,
                                                   JanusRequest* request) {
  if (code == RESP_ACK)
    return;
  RoomInfo info = RoomInfo();
  if (request)
    info.FromJson(request->getBody());
  if (code != RESP_SUCCESS) {
    SignalRoomCreated(info, code);
    return;
  }
  if (VideoRoomWord(data) != "created")
    return;
  uint64_t room = data["room"].isUInt64() ? data["room"].asUInt64() : 0;
  LOG(LS_INFO) << ToString() << ": " << "HandleCreateResp" << ": " << "Got roomId " << room;
  created_room_ = room;
  info.room = room;
  SignalRoomCreated(info, 0);
}

void JanusPluginVideoRoomHandler::HandleDestoryResp(int code, const Json::Value& data,
                                                    JanusRequest* request) {
  if (code == RESP_ACK)
    return;
  const Json::Value& asked = request ? request->getBody("room") : Json::Value::null;
  uint64_t room = asked.isUInt64() ? asked.asUInt64() : 0;
  if (code != RESP_SUCCESS) {
    SignalRoomDestroyed(room, code);
    return;
  }
  if (VideoRoomWord(data) != "destroyed")
    return;
  LOG(LS_INFO) << ToString() << ": " << "HandleDestoryResp" << ": " << "Room Destory "
               << JsonText(data["room"]);
  SignalRoomDestroyed(room, 0);
  if (created_room_ == room)
    created_room_ = 0;
}

void JanusPluginVideoRoomHandler::HandleExistResp(int code, const Json::Value& data,
                                                  JanusRequest*) {
  if (code != RESP_SUCCESS)
    return;
  LOG(LS_INFO) << ToString() << ": " << "HandleExistResp" << ": " << "Room "
               << JsonText(data["room"]) << " Exist " << JsonText(data["exists"]);
}

void JanusPluginVideoRoomHandler::HandleListMembersResp(int code, const Json::Value& data,
                                                        JanusRequest*) {
  if (code != RESP_SUCCESS)
    return;
  const Json::Value& participants = data["participants"];
  std::vector<IdName> list;
  for (Json::ArrayIndex i = 0; participants.isArray() && i < participants.size(); ++i) {
    const Json::Value& entry = participants[i];
    IdName member = IdName();
    member.set_id(JsonText(entry["id"]));
    member.set_name(JsonText(entry["display"]));
    LOG(LS_INFO) << ToString() << ": " << "GotMember " << member.id << "," << member.name << ","
                 << JsonText(entry["publisher"]);
    list.push_back(member);
  }
  LOG(LS_INFO) << ToString() << ": " << "HandleListMembersResp" << ": " << "Room "
               << JsonText(data["room"]) << " got " << list.size() << " members";
  uint64_t room = data["room"].isUInt64() ? data["room"].asUInt64() : 0;
  SignalRoomMembers(room, list);
}

}  // namespace zelvo_rtc
