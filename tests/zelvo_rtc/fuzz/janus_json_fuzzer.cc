// Feeds arbitrary bytes as a gateway's HTTP reply body to the session client's JSON handling
// (parse, redaction for the log) and to the room types that read the videoroom's answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "webrtc/base/stream.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/asynchttprequest.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_room_types.h"

using zelvo_rtc::AsyncHttpRequest;
using zelvo_rtc::MediaInfo;
using zelvo_rtc::RoomInfo;

namespace {

void ReadRoomTypes(const Json::Value& v, int depth) {
  if (depth > 6) return;
  RoomInfo room;
  memset(&room, 0, sizeof(room));
  if (room.FromJson(v)) {
    Json::Value out;
    room.ToJson(out);
  }
  MediaInfo media;
  memset(&media, 0, sizeof(media));
  if (zelvo_rtc::FromJson(v, media)) {
    Json::Value out;
    zelvo_rtc::ToJson(out, media);
  }
  media.FromeJson(v);
  if (v.isObject() || v.isArray()) {
    for (const Json::Value& child : v) ReadRoomTypes(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  rtc::Thread* thread = rtc::Thread::Current();
  if (!thread) thread = rtc::ThreadManager::Instance()->WrapCurrentThread();
  // Starts with one reference, dropped at the end.
  AsyncHttpRequest* request = new AsyncHttpRequest("fuzz", thread);
  request->response().scode = 200;
  request->response().document.reset(new rtc::MemoryStream(reinterpret_cast<const char*>(data), size));
  Json::Value json;
  if (zelvo_rtc::ParseJsonResponse(request, json)) {
    zelvo_rtc::RedactJson(json);
    ReadRoomTypes(json, 0);
  }
  request->Release();
  return 0;
}
