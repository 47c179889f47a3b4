/*
 * Receives the feeds of a room over one gateway handle and one peer connection. start() begins a
 * repeating check that attaches the handle and joins until a join reply sets started_. Before
 * that, Add, Remove and Configure only edit feeds_; afterwards they send requests, and feeds_
 * follows the replies. The first offer is answered to the gateway and later ones locally; the
 * resulting streams get their renders in OnAddStream, under lock_. A hangup resets both flags but
 * leaves feeds_ alone, so the next join asks for the same feeds again.
 */
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

#include <stdio.h>

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_video_room_util.h"
#include "zelvo_rtc/janus_video_manager.h"

namespace zelvo_rtc {

using namespace video_room;

// ---- MultiReceiveHandler -----------------------------------------------------------------------

MultiReceiveHandler::MultiReceiveHandler(JanusPluginVideoRoomHandler* owner)
    : JanusPluginHandler(owner ? owner->client() : nullptr, TYPE_VIDEOROOM),
      started_(false),
      answered_(false),
      owner_(owner) {
  InitializePeerConnection();
}

MultiReceiveHandler::~MultiReceiveHandler() {
  // Queued timer messages hold a plain pointer to this object; they must be gone before it is, or
  // the thread would deliver one to freed memory.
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
  // The message fires once. The check repeats because reconnect ends by arming it again.
  thread->PostDelayed(kReconnectMs, this, MSG_RECONNECT);
}

// Both the timer and start() come here. Nothing is attached or joined unless the owner's
// connection is active, the client is connected and no join has succeeded since the last reset.
void MultiReceiveHandler::reconnect() {
  ZV_DCHECK_ON_SIGNAL();
  if (owner_ && owner_->connection_active() && client_ && client_->is_connected() &&
      !started_) {
    // A hangup took the connection; without a new one the next offer could not be answered.
    if (!peer_connection_)
      InitializePeerConnection();
    // An attached handle lacks only its join, so the attach success path is reused. A handle the
    // client does not know is attached first, and OnAttached then sends the join.
    if (client_->IsPluginAttached(this)) {
      OnAttached(0);
    } else {
      LOG(LS_INFO) << ToString() << ": " << "reAttach";
      client_->AttachPlugin(this);
    }
  }
  // Armed even when there was nothing to do, since a later hangup is picked up by this check.
  ArmCheck();
}

void MultiReceiveHandler::OnMessage(rtc::Message* msg) {
  ZV_DCHECK_ON_SIGNAL();
  if (msg && msg->message_id == MSG_RECONNECT)
    reconnect();
}

bool MultiReceiveHandler::start() {
  ZV_DCHECK_ON_SIGNAL();
  reconnect();
  return true;
}

void MultiReceiveHandler::Close() {
  ZV_DCHECK_ON_SIGNAL();
  // The base class closes while owner_ is still set. With owner_ null afterwards, replies and
  // stream events that arrive late no longer signal anything to the room handler.
  JanusPluginHandler::Close();
  owner_ = nullptr;
  started_ = false;
}

void MultiReceiveHandler::OnAttached(int code) {
  ZV_DCHECK_ON_SIGNAL();
  if (code != 0) {
    LOG(LS_WARNING) << ToString() << ": " << "**Attach Error " << code;
    return;
  }
  LOG(LS_INFO) << ToString() << ": " << "Join with " << feeds_.size() << " feeds";
  // The join names no feeds. HandleJoinResp adds them afterwards in the form that carries audio,
  // video and data for each feed, which a plain list of ids cannot.
  SendJoin(std::vector<uint64_t>());
}

void MultiReceiveHandler::OnDetached(int code) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnDetached " << code;
}

void MultiReceiveHandler::OnMessage(const Json::Value&) {}

void MultiReceiveHandler::SendJoin(const std::vector<uint64_t>& feeds) {
  ZV_DCHECK_ON_SIGNAL();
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
  ZV_DCHECK_ON_SIGNAL();
  if (!client_ || !owner_)
    return false;
  // True says only that a client and an owner were there; the outcome of the join arrives in
  // HandleJoinResp.
  SendJoin(feeds);
  return true;
}

void MultiReceiveHandler::HandleJoinResp(int code, const Json::Value& data, JanusRequest*) {
  // An acknowledgement is not the outcome, so this and the other reply handlers pass over it and
  // wait for the final reply.
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS) {
    LOG(LS_WARNING) << ToString() << ": " << "HandleJoinResp error " << code
                    << ", reset started_!";
    // With started_ false, feed changes go back to being kept in feeds_, and the next check tries
    // the join again.
    started_ = false;
    // A plugin refusal carries its own code; a transport failure only the response code.
    join_refusal_ = data.isObject() && data["error_code"].isInt() ? data["error_code"].asInt()
                                                                  : code;
    // The isObject test has to come first, because jsoncpp asserts when a value such as a string
    // or a number is indexed by key.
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
  // Must be set before Add is called: with started_ false, Add would only write the feeds back
  // into feeds_ and send nothing.
  started_ = true;
  if (!feeds_.empty())
    Add(std::map<uint64_t, MediaInfo>(feeds_));
}

// The pointer leads into the map and stays valid until that feed is erased. Writing through it
// changes the local table without telling the gateway.
MediaInfo* MultiReceiveHandler::GetFeed(uint64_t feed) {
  auto it = feeds_.find(feed);
  return it == feeds_.end() ? nullptr : &it->second;
}

bool MultiReceiveHandler::Add(uint64_t feed) {
  ZV_DCHECK_ON_SIGNAL();
  return Add(std::vector<uint64_t>(1, feed));
}

bool MultiReceiveHandler::Add(const std::vector<uint64_t>& feeds) {
  ZV_DCHECK_ON_SIGNAL();
  if (!started_) {
    for (uint64_t feed : feeds) {
      LOG(LS_INFO) << ToString() << ": " << "add Pending Feed " << feed;
      // A pending feed added by id alone asks for all media, replacing what an earlier Configure
      // stored for it. The same id given twice stays one entry.
      feeds_[feed] = kAllMedia;
    }
    return true;
  }
  // From here on feeds_ is not touched by the call; HandleAddResp enters the feeds that the
  // gateway confirms.
  JanusRequest* request = client_ ? client_->MakeMsgRequest(this, "add") : nullptr;
  if (!request)
    return false;
  Feeds2Json(request->getBody()["feeds"], feeds);
  request->SignalResponse.connect(this, &MultiReceiveHandler::HandleAddResp);
  return client_->StartRequest(request);
}

bool MultiReceiveHandler::Add(const std::map<uint64_t, MediaInfo>& feeds) {
  ZV_DCHECK_ON_SIGNAL();
  // An empty map is refused before the pending branch, so no request with an empty list goes out.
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
  // Each entry becomes one object: feed 7 with audio only is sent as feed 7, audio true, video
  // false, data false.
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
      // Flags the reply leaves out count as true: an item with id 7 and only video false is stored
      // as audio true, video false, data true.
      feeds_[feed] = ReadMedia(item, kAllMedia);
      ++n;
    }
    LOG(LS_INFO) << ToString() << ": " << "HandleAddResp" << ": " << "Add " << n
                 << " feeds, now have " << feeds_.size() << " feeds";
  }
  if (!owner_ || !request)
    return;
  // Signals go to the feeds that were asked for, on success and on failure alike, with the reply
  // code passed on. A request built from the map overload has "listeners" instead of "feeds", so
  // this loop does nothing for it.
  const Json::Value& asked = request->getBody("feeds");
  for (Json::ArrayIndex i = 0; asked.isArray() && i < asked.size(); ++i) {
    IdName member;
    // owner_ is tested again on each turn because a handler of the signal may close this handle,
    // which sets it to null. The comparison accepts only a record whose own id is exactly the
    // requested text.
    if (owner_ && owner_->getMember(JsonText(asked[i]).c_str(), member) &&
        JsonText(asked[i]) == member.id)
      owner_->SignalMemberOpen(member, code);
  }
}

bool MultiReceiveHandler::Remove(uint64_t feed) {
  ZV_DCHECK_ON_SIGNAL();
  return Remove(std::vector<uint64_t>(1, feed));
}

bool MultiReceiveHandler::Remove(const std::vector<uint64_t>& feeds) {
  ZV_DCHECK_ON_SIGNAL();
  // Before the join there is nothing to tell the gateway, so the feeds just leave the table.
  // Unknown ones are skipped and the call still returns true.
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
  // Success erases what the gateway says it detached, not what was asked. No close signal is sent
  // here on success: that comes from RemoveStream when the stream goes. A failure signals each
  // requested feed instead.
  if (code == RESP_SUCCESS) {
    if (VideoRoomWord(data) != "muxed-detached")
      return;
    const Json::Value& feeds = data["feeds"];
    int erased = 0;
    for (Json::ArrayIndex i = 0; feeds.isArray() && i < feeds.size(); ++i) {
      uint64_t feed = 0;
      // The erase returns 0 or 1, so the total counts only the feeds that were in the local table.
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
  ZV_DCHECK_ON_SIGNAL();
  if (!started_) {
    LOG(LS_INFO) << ToString() << ": " << "conf Pending Feed " << feed;
    // A feed not yet in the table is created here, so configuring before the join also subscribes
    // to it.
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
  // The feed and its media are read back from the request's own body, as the reply's content is
  // not used.
  std::string id = JsonText(request->getBody("feed"));
  if (code != RESP_SUCCESS) {
    // The failure signal carries just the id; the success path below looks up the member's full
    // record.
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

// Falls back to a member holding only the id when there is no owner or no record, so a signal
// about someone who has already left still says whom it concerns.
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
  ZV_DCHECK_ON_SIGNAL();
  if (!answered_) {
    // Set once the offer has parsed and gone to the connection, before its answer exists. An offer
    // that cannot be parsed leaves the flag false, and the next one is again treated as the first.
    if (AnswerOffer(this, jsep))
      answered_ = true;
    return;
  }
  // Later offers are not answered to the gateway; the connection still takes them in whole.
  ApplyLaterOffer(this, jsep);
}

JanusRequest* MultiReceiveHandler::OnGotMyJsep(webrtc::SessionDescriptionInterface*) {
  // The request is returned rather than sent here, and it is null without a client.
  return client_ ? client_->MakeMsgRequest(this, "start") : nullptr;
}

void MultiReceiveHandler::OnAddStream(webrtc::MediaStreamInterface* stream) {
  ZV_DCHECK_ON_SIGNAL();
  if (!stream)
    return;
  std::string label = stream->label();
  LOG(LS_INFO) << ToString() << ": " << "OnAddStream " << label;
  // The limit matches GetMemberId, which strips its three-letter prefix only from labels longer
  // than four: "mem42" has five characters and yields the id 42.
  if (label.size() <= 4)
    return;
  std::string id = GetMemberId(stream);
  // Held through the signal and the render setup. The lock is recursive, so a handler on this
  // thread may ask for render_count, but it must not wait for another thread that wants the lock.
  rtc::CritScope scope(&lock_);
  std::unique_ptr<GlobalRender> render(new GlobalRender());
  IdName member = MemberOf(id);
  if (owner_)
    owner_->SignalMemberOpen(member, MEMBER_OK);
  OnStartRender(render.get());
  // The key names the window to draw in: the member's id if the owner asks for that or is gone,
  // otherwise the member's name.
  std::string key = (!owner_ || owner_->render_by_id()) ? id : std::string(member.name);
  render->Set(GetFirtVideoTrack(stream), key);
  renders_[id] = std::move(render);  // a member's earlier render goes here, under the lock
  // The table holds a reference to the stream, which is what lets GetRemoteStream hand out a plain
  // pointer.
  streams_[id] = stream;
}

void MultiReceiveHandler::OnRemoveStream(webrtc::MediaStreamInterface* stream) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "OnRemoveStream " << (stream ? stream->label() : "");
  RemoveStream(GetMemberId(stream));
}

void MultiReceiveHandler::RemoveStream(const std::string& id) {
  rtc::CritScope scope(&lock_);
  auto it = renders_.find(id);
  // The close signal depends on a render being present. When OnMemberLeave has already removed the
  // member, the connection's later OnRemoveStream for the same id stays silent.
  if (it != renders_.end()) {
    if (owner_)
      owner_->SignalMemberClose(MemberOf(id), MEMBER_OK);
    renders_.erase(it);
  }
  streams_.erase(id);
}

// The id is a copy, so it remains valid through the close signal even if a handler drops the
// record it was read from. The feed is erased locally with no request sent, which keeps a later
// join from asking for it.
void MultiReceiveHandler::OnMemberLeave(std::string id) {
  ZV_DCHECK_ON_SIGNAL();
  RemoveStream(id);
  uint64_t feed = 0;
  if (ParseFeedId(id, &feed))
    feeds_.erase(feed);
  if (stat_observer_)
    stat_observer_->Remove(id.c_str());
  LOG(LS_INFO) << ToString() << ": " << "OnMemberLeave, now have " << feeds_.size() << " feeds";
}

// The caller gets a borrowed pointer and must take its own reference to keep the stream beyond its
// removal. A null id is looked up as an empty one.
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
  renders_.clear();
}

void MultiReceiveHandler::OnHangup(const char* reason) {
  ZV_DCHECK_ON_SIGNAL();
  JanusPluginHandler::OnHangup(reason);
  started_ = false;
  // The next connection starts with a new first offer, which has to be answered to the gateway
  // again.
  answered_ = false;
}

void MultiReceiveHandler::DeletePeerConnection() {
  ZV_DCHECK_ON_SIGNAL();
  // The renders go first, so they let go of their tracks while the connection that delivers them
  // still exists.
  ClearRender();
  JanusPluginHandler::DeletePeerConnection();
}

void MultiReceiveHandler::OnGotStat(const char* key, const MemberStats& stats) {
  if (!key || std::string(key) == "0" || !owner_)
    return;
  IdName member;
  // Statistics whose key is not exactly the id of a current member are dropped.
  if (*key && owner_->getMember(key, member) && std::string(member.id) == key)
    owner_->GotMemberStat(member, stats);
}

}  // namespace zelvo_rtc
