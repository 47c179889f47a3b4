/*
 * Receives one publisher's media over its own gateway handle. Attaching triggers a "listener" join
 * for the member's feed, the gateway's offer is then answered, and a "start" request is built for
 * the local description. The open counts as successful when a stream arrives, not when the join is
 * accepted; failures along the way are reported through the same NotifyOpen. The wanted media in
 * `media_` goes out with the join, start and configure requests, while `started_` follows the
 * gateway's replies. Calls into the owner are guarded because `owner_` can be cleared while
 * replies are still due.
 */
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

#include <stdio.h>

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_video_room_util.h"

namespace zelvo_rtc {

using namespace video_room;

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

// The name has a dash until a handle id exists: room 7, member 42 "Ann" gives "roomRecv(-
// 7/42,Ann)", and with handle 9001 "roomRecv(9001 7/42,Ann)". snprintf cuts a longer text at
// kNameSize.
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
  // Without an owner the naming preference cannot be asked, so the member id is used.
  if (!owner_ || owner_->render_by_id())
    return member_.id;
  return member_.name;
}

void PublisherReceiveHandler::OnAttached(int code) {
  ZV_DCHECK_ON_SIGNAL();
  if (code == 0) {
    LOG(LS_INFO) << ToString() << ": " << "OnAttached";
    Join();
    InitializePeerConnection();
    return;
  }
  // A failure code is reported only while no handle id is held; with one already set, it is
  // ignored here.
  if (handle_id_.empty() && owner_)
    NotifyOpen(MEMBER_ATTACH_FAILED);
}

// The member id doubles as the feed number, so it must be decimal: "42" joins feed 42, while "42a"
// is refused by ParseFeedId and nothing is sent.
void PublisherReceiveHandler::Join() {
  ZV_DCHECK_ON_SIGNAL();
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

// An ack is only an interim reply, so the final one is awaited. Success is merely logged, since
// the open is reported from OnAddStream.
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
  ZV_DCHECK_ON_SIGNAL();
  AnswerOffer(this, jsep);
}

void PublisherReceiveHandler::OnFailure(const std::string& error) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_ERROR) << ToString() << ": " << "CreateAnswer Failure " << error;
  NotifyOpen(MEMBER_ANSWER_FAILED);
}

// The request is returned unsent, unlike in Join, which starts its own. Its reply shares
// HandleStartResp with Start, so answering an offer also sets `started_`.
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
  ZV_DCHECK_ON_SIGNAL();
  JanusPluginHandler::OnAddStream(stream);
  if (!owner_)
    return;
  NotifyOpen(MEMBER_OK);
  // NotifyOpen calls out synchronously and the owner may let go during it, hence the second check
  // of `owner_`. An interval of 0 or less leaves statistics off.
  if (owner_ && owner_->stats_interval() >= 1)
    loadStats(owner_->stats_interval());
}

bool PublisherReceiveHandler::Configure(const MediaInfo& media) {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "Switch " << media.ToString();
  // Stored before the connection check, so a choice refused here still counts: a later Join or
  // OnGotMyJsep sends it.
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
  // The settings are read from the request this reply belongs to, not from `media_` alone, which a
  // newer Configure may have changed meanwhile.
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
  // Connected before the request starts, so a reply cannot arrive without a receiver.
  request->SignalResponse.connect(this, slot);
  client_->StartRequest(request);
  return true;
}

// True does not mean that media is flowing: `started_` changes only once HandleStartResp sees the
// gateway's confirmation.
bool PublisherReceiveHandler::Start() {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": " << "Start without connection is not support";
    return false;
  }
  SendRoomRequest("start", &PublisherReceiveHandler::HandleStartResp);
  return true;
}

bool PublisherReceiveHandler::Pause() {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer_connection_) {
    LOG(LS_WARNING) << ToString() << ": " << "Pause connection_not_active";
    return false;
  }
  SendRoomRequest("pause", &PublisherReceiveHandler::HandlePauseResp);
  return true;
}

void PublisherReceiveHandler::HandleStartResp(int code, const Json::Value& data, JanusRequest*) {
  // The "started" member is required, so an ack or an error leaves the flag as it was.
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

// Only an "event" carrying an error matters here, and it ends the peer connection; other messages
// are ignored.
void PublisherReceiveHandler::OnMessage(const Json::Value& data) {
  ZV_DCHECK_ON_SIGNAL();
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
  // The id is replaced in a copy because `member_` must keep the real one, which Join parses as
  // the feed. With member 42 on handle 9001, the owner hears of 9001 while `member_` still says
  // 42.
  IdName member = member_;
  member.set_id(handle_id_);
  owner_->SignalMemberOpen(member, result);
}

// Samples that arrive after the owner has let go are dropped.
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

}  // namespace zelvo_rtc
