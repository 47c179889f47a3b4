/*
 * Sends the room administration requests and hands their answers to listeners. A call builds a
 * request with its reply slot already connected and starts it; the returned bool speaks of the
 * start, while the answer comes later to the matching Handle method. That method drops replies
 * that settle nothing, then emits a signal, except for the exists reply, which is just logged. The
 * calls share room_ as the default room, room_list_ as the last list received and created_room_ as
 * the room made through this handler.
 */
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_video_room_util.h"

namespace zelvo_rtc {

using namespace video_room;

// ---- Administration -----------------------------------------------------------------------------

bool JanusPluginVideoRoomHandler::LoadRoomList() {
  ZV_DCHECK_ON_SIGNAL();
  JanusRequest* request = MakeRequest("list", &JanusPluginVideoRoomHandler::HandleListResp);
  return request && client_->StartRequest(request);
}

bool JanusPluginVideoRoomHandler::CreateRoom(const RoomInfo& room) {
  ZV_DCHECK_ON_SIGNAL();
  JanusRequest* request = MakeRequest("create", &JanusPluginVideoRoomHandler::HandleCreateResp);
  if (!request)
    return false;
  // The body is edited in place, through a reference into the request.
  Json::Value& body = request->getBody();
  room.ToJson(body);
  // Written after ToJson, so the word holds whatever ToJson puts in the same body.
  body["request"] = "create";
  return client_->StartRequest(request);
}

// Room 0 stands for the handler's own room: with room_ at 1234, ExistRoom(0) asks about 1234.
// MakeRequest gives null without a client, so client_ is used only after that test.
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
  ZV_DCHECK_ON_SIGNAL();
  JanusRequest* request =
      MakeRequest("destroy", &JanusPluginVideoRoomHandler::HandleDestoryResp);
  if (!request)
    return false;
  request->addBody("room", static_cast<unsigned long long>(room ? room : room_));
  // A null secret leaves the field out; an empty one is still sent.
  if (secret)
    request->addBody("secret", std::string(secret));
  return client_->StartRequest(request);
}

bool JanusPluginVideoRoomHandler::ExistRoom(uint64_t room) {
  ZV_DCHECK_ON_SIGNAL();
  return SendRoomRequest("exists", room, &JanusPluginVideoRoomHandler::HandleExistResp);
}

bool JanusPluginVideoRoomHandler::LoadRoomMembers(uint64_t room) {
  ZV_DCHECK_ON_SIGNAL();
  return SendRoomRequest("listparticipants", room,
                         &JanusPluginVideoRoomHandler::HandleListMembersResp);
}

// The index counts the rooms kept by HandleListResp, not the gateway's entries: if the second of
// three was dropped, index 1 is the third. When this returns false, out is untouched.
bool JanusPluginVideoRoomHandler::GetRoomInfo(int index, RoomInfo& out) const {
  ZV_DCHECK_ON_SIGNAL();
  if (index < 0 || static_cast<size_t>(index) >= room_list_.size())
    return false;
  out = room_list_[index];
  return true;
}

void JanusPluginVideoRoomHandler::HandleListResp(int code, const Json::Value& data,
                                                 JanusRequest*) {
  // A failed request keeps the previous list and emits nothing.
  if (code != RESP_SUCCESS)
    return;
  room_list_.clear();
  const Json::Value& list = data["list"];
  // The array test sits in the condition, so a missing or odd "list" gives no rounds and listeners
  // get an empty list.
  for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
    RoomInfo info = RoomInfo();
    info.FromJson(list[i]);
    // 0 can't name a listed room, since the requests here read it as "the current room".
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
  // An acknowledgement comes before the real answer. Without this test it would be reported below
  // as a failed creation.
  if (code == RESP_ACK)
    return;
  RoomInfo info = RoomInfo();
  // The description is rebuilt from what was sent, so that a failure can also tell listeners which
  // room was meant.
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
  // The gateway's id replaces the requested one, while the other fields stay as sent.
  info.room = room;
  SignalRoomCreated(info, 0);
}

void JanusPluginVideoRoomHandler::HandleDestoryResp(int code, const Json::Value& data,
                                                    JanusRequest* request) {
  if (code == RESP_ACK)
    return;
  // The id comes from the request, so a failure can name its room too. DestroyRoom has already
  // turned 0 into room_ there.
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
  // Emitted before created_room_ is cleared, so a slot still sees the old value.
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
  // A separate list: members_ isn't touched, as the room asked about may be a different one.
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
  // Emitted for an empty room as well, so a caller can tell that the answer came.
  SignalRoomMembers(room, list);
}

}  // namespace zelvo_rtc
