// Feeds arbitrary bytes as a gateway's HTTP reply body to the session client's JSON handling
// (parse, redaction for the log), to the room types that read the videoroom's answers, and to the
// client's routing of gateway messages, with a session, an attached handle (sender 7) and
// requests pending under the transactions "t1" to "t4".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "webrtc/base/stream.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/asynchttprequest.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_plugin_handler.h"
#include "zelvo_rtc/janus_room_types.h"

namespace zelvo_rtc {

// Puts a client into the connected state without a gateway and hands it messages.
class JanusClientTestPeer {
 public:
  static void Open(JanusClient2* client, const std::string& session) {
    client->session_id_ = session;
    client->connected_ = true;
    client->transport_ = 1;  // WebSocket, without a socket: nothing leaves the process
  }
  // Attached under `id` as the gateway's attach reply would.
  static void Attach(JanusClient2* client, JanusPluginHandler* handler, int id) {
    std::unique_ptr<JanusRequest> attach(client->MakeRequest(ACTION_ATTACH, handler));
    client->pending_handlers_.push_back(handler);
    Json::Value data;
    data["id"] = id;
    client->HandleAttachResp(RESP_SUCCESS, data, attach.get());
  }
  // Waits for its attach reply under `transaction`.
  static void PendAttach(JanusClient2* client, JanusPluginHandler* handler,
                         const char* transaction) {
    JanusRequest* attach = client->MakeRequest(ACTION_ATTACH, handler);
    attach->SignalResponse.connect(client, &JanusClient2::HandleAttachResp);
    client->pending_handlers_.push_back(handler);
    Pend(client, attach, transaction);
  }
  static void Pend(JanusClient2* client, JanusRequest* request, const char* transaction) {
    request->transaction_ = transaction;
    client->pending_requests_[transaction].reset(request);
  }
  // The session's destroy, waiting for its reply under `transaction`.
  static void PendDestroy(JanusClient2* client, const char* transaction) {
    JanusRequest* destroy = client->MakeRequest(ACTION_DESTROY, nullptr);
    destroy->addBody("session", client->session_id_);
    destroy->SignalResponse.connect(client, &JanusClient2::HandleDestroyResp);
    Pend(client, destroy, transaction);
  }
  static void Deliver(JanusClient2* client, const Json::Value& json) { client->onRecvJSon(json); }
  static void TransactionDone(JanusClient2* client, AsyncHttpRequest* http) {
    client->OnTransactionDone(http);
  }
};

}  // namespace zelvo_rtc

using zelvo_rtc::AsyncHttpRequest;
using zelvo_rtc::JanusClient2;
using zelvo_rtc::JanusClientTestPeer;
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

class QuietHandler : public zelvo_rtc::JanusPluginHandler {
 public:
  explicit QuietHandler(JanusClient2* client) : JanusPluginHandler(client, TYPE_ECHOTEST) {}
  void OnAttached(int) override {}
  void OnDetached(int) override {}
  void OnMessage(const Json::Value&) override {}
  void OnRemoteJsep(const Json::Value&) override {}
};

// What a gateway message can meet: the session "1", handle 7, a handle waiting for its attach
// reply and one request of each kind that waits for a reply or an event.
class Session {
 public:
  explicit Session(rtc::Thread* thread)
      : thread_(thread),
        handler_(new rtc::RefCountedObject<QuietHandler>(&client_)),
        second_(new rtc::RefCountedObject<QuietHandler>(&client_)) {
    JanusClientTestPeer::Open(&client_, "1");
    JanusClientTestPeer::Attach(&client_, handler_.get(), 7);
    JanusClientTestPeer::Pend(&client_, client_.MakeMsgRequest(handler_.get(), "join"), "t1");
    JanusClientTestPeer::Pend(
        &client_, client_.MakeRequest(zelvo_rtc::ACTION_TRICKLE, handler_.get()), "t2");
    JanusClientTestPeer::PendAttach(&client_, second_.get(), "t3");
    JanusClientTestPeer::PendDestroy(&client_, "t4");
  }
  ~Session() {
    client_.Clear();
    thread_->Clear(nullptr);  // what the routing posted (closes, time-outs) dies with the input
  }
  JanusClient2* client() { return &client_; }

 private:
  rtc::Thread* const thread_;
  JanusClient2 client_;
  rtc::scoped_refptr<QuietHandler> handler_;
  rtc::scoped_refptr<QuietHandler> second_;
};

// The bytes as the HTTP reply to the request "t1".
void AnswerFirstRequest(rtc::Thread* thread, const uint8_t* data, size_t size) {
  Session session(thread);
  zelvo_rtc::MyHttpRequest* http = new zelvo_rtc::MyHttpRequest(nullptr);
  http->tag_ = "t1";
  http->response().scode = 200;
  http->response().document.reset(
      new rtc::MemoryStream(reinterpret_cast<const char*>(data), size));
  JanusClientTestPeer::TransactionDone(session.client(), http);
  http->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  rtc::Thread* thread = rtc::Thread::Current();
  if (!thread) {
    thread = rtc::ThreadManager::Instance()->WrapCurrentThread();
    zelvo_rtc::JanusDevice::Instance()->Init(1);  // this thread is the signalling thread
  }
  // Starts with one reference, dropped at the end.
  AsyncHttpRequest* request = new AsyncHttpRequest("fuzz", thread);
  request->response().scode = 200;
  request->response().document.reset(new rtc::MemoryStream(reinterpret_cast<const char*>(data), size));
  Json::Value json;
  if (zelvo_rtc::ParseJsonResponse(request, json)) {
    zelvo_rtc::RedactJson(json);
    ReadRoomTypes(json, 0);
    // As the messages of a long poll.
    Json::Value messages = json;
    if (!json.isArray()) {
      messages = Json::Value(Json::arrayValue);
      messages.append(json);
    }
    for (const Json::Value& message : messages) {
      Session session(thread);
      JanusClientTestPeer::Deliver(session.client(), message);
    }
  }
  request->Release();
  AnswerFirstRequest(thread, data, size);
  return 0;
}
