#ifndef ZELVO_RTC_JANUS_CLIENT2_H_
#define ZELVO_RTC_JANUS_CLIENT2_H_

#include <json/json.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "webrtc/base/messagehandler.h"
#include "webrtc/base/messagequeue.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/base/thread_checker.h"
#include "zelvo_rtc/asynchttprequest.h"
#include "zelvo_rtc/janus_plugin_handler.h"
#include "zelvo_rtc/websocketclient.h"

namespace rtc {
class Thread;
}

namespace zelvo_rtc {

class JanusClient2;

// Agent of every gateway request, long poll, update check and download.
extern const char kJanusClientName[];
// The 62-character alphabet of transaction and long-poll request ids.
extern const std::string kRandomTable;

// The engine's signalling thread "ZVSignal" when it exists; never makes one.
rtc::Thread* ExistingSignalThread();
// At the top of an entry that must run on "ZVSignal": aborts elsewhere in test builds.
#define ZV_DCHECK_ON_SIGNAL() RTC_DCHECK_RUN_ON(zelvo_rtc::ExistingSignalThread())

// First argument of JanusRequest::SignalResponse.
enum JanusRespCode {
  RESP_SUCCESS = 0,
  RESP_ACK = 1,
  RESP_ERROR = 2,
  RESP_NET_ERROR = 3,
  RESP_PARSE_ERROR = 4,
};

// Request kinds: indexes into the action table.
enum JanusAction {
  ACTION_CREATE = 0,
  ACTION_DESTROY,
  ACTION_ATTACH,
  ACTION_DETACH,
  ACTION_MESSAGE,
  ACTION_TRICKLE,
  ACTION_KEEPALIVE,
};

const char* ActionStr(int type);
int ActionType(const char* word);
int ActionResp(const char* word);
const char* ActionRespStr(int type);
bool ParseJsonResponse(AsyncHttpRequest* request, Json::Value& json);

// Copy of `json` fit for a log line: the values of secret-bearing members are blanked, and so are
// the ICE passwords inside SDP texts.
Json::Value RedactJson(const Json::Value& json);
// An SDP text with the values of its a=ice-pwd lines blanked.
std::string RedactSdp(const std::string& sdp);
// A gateway address the transports can serve: http, https, ws or wss (any case), "://", a host,
// and no space or control character within the surrounding white space.
bool IsGatewayUrl(const std::string& url);

// One gateway request: a transaction id and the JSON envelope. Owned by its creator until
// StartRequest, then by the session client until its final response has been emitted.
// Threading: "ZVSignal" once started.
class JanusRequest {
 public:
  JanusRequest(int type, JanusPluginHandler* handler);
  JanusRequest(JanusPluginHandler* handler, const char* name);

  void Init(int type, JanusPluginHandler* handler);
  std::string ToString() const;

  template <typename T>
  JanusRequest& addBody(const char* key, const T& value) {
    msg_["body"][key] = Json::Value(value);
    return *this;
  }
  JanusRequest& addBody(const char* key, long long value) {
    msg_["body"][key] = Json::Value(static_cast<Json::Int64>(value));
    return *this;
  }
  JanusRequest& addBody(const char* key, unsigned long long value) {
    msg_["body"][key] = Json::Value(static_cast<Json::UInt64>(value));
    return *this;
  }
  JanusRequest& addBody(const char* key, const std::string& value) {
    msg_["body"][key] = Json::Value(value);
    return *this;
  }
  template <typename T>
  JanusRequest& addHeader(const char* key, const T& value) {
    msg_[key] = Json::Value(value);
    return *this;
  }
  JanusRequest& addHeader(const char* key, long long value) {
    msg_[key] = Json::Value(static_cast<Json::Int64>(value));
    return *this;
  }
  Json::Value& getBody() { return msg_["body"]; }
  const Json::Value& getBody(const char* key) const;
  void setBody(const Json::Value& body);
  Json::Value& getJsep() { return msg_["jsep"]; }
  void setJesp(const Json::Value& jsep);

  const std::string& transaction() const { return transaction_; }
  int type() const { return type_; }
  const std::string& name() const { return name_; }
  const std::string& handle_id() const { return handle_id_; }
  JanusPluginHandler* handler() const { return handler_; }
  const Json::Value& msg() const { return msg_; }

  std::string transaction_;
  int type_;
  int retrans_count;
  std::string name_;
  Json::Value msg_;
  sigslot::signal3<int, const Json::Value&, JanusRequest*, sigslot::single_threaded> SignalResponse;
  std::string handle_id_;
  JanusPluginHandler* handler_;
};

// The HTTP request of a gateway request, long poll or download; the tag names what it belongs
// to. Threading: the thread that made it (rtc::Thread::Current()).
class MyHttpRequest : public AsyncHttpRequest {
 public:
  explicit MyHttpRequest(JanusRequest* request);
  std::string tag_;
};

// Carries a disconnect reason to "ZVSignal".
struct ReasonData : public rtc::MessageData {
  explicit ReasonData(int r) : reason(r) {}
  int reason;
};

class JanusClientTestPeer;

// The one Janus session of the process over HTTP long poll or a WebSocket: creates and destroys
// the session, attaches and detaches plugin handles, routes gateway events to them; also the
// periodic update check and file downloads.
// Threading: the state belongs to the signalling thread "ZVSignal". StartRequest and
// NotifyDisConnect post themselves there; Connect, Disconnect, Clear, SetupUpdate and CheckUpdate
// run there by a synchronous call; the other entries are checked to be called there. Every
// reply, event, handler callback and signal happens there, except a download's, which belong to
// the thread that started it. No lock is taken.
class JanusClient2 : public rtc::MessageHandler, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  enum {
    MSG_KEEPALIVE = 100,
    MSG_START_REQUEST = 101,
    MSG_LONG_POLL = 102,
    MSG_CHECK_UPDATE = 103,
    MSG_DISCONNECT = 104,
    MSG_CLOSE_HANDLER = 106,
    MSG_REQUEST_TIMEOUT = 107,  // data: the transaction of a WebSocket request
  };
  // A WebSocket request without a reply by then ends with RESP_NET_ERROR, as over HTTP.
  static constexpr int kRequestTimeoutMs = 15000;

  JanusClient2();
  ~JanusClient2() override;

  void Connect(const std::string& url);
  void Disconnect();
  void Clear();
  bool AttachPlugin(JanusPluginHandler* handler);
  bool DetachPlugin(JanusPluginHandler* handler);
  bool IsPluginAttached(JanusPluginHandler* handler) const;
  void NotifyDisConnect(int reason);

  std::string session_id() const;
  bool is_connected() const;
  rtc::Thread* signal_thread();
  std::string host() const;

  // Request side.
  JanusRequest* MakeRequest(int type, JanusPluginHandler* handler);
  JanusRequest* MakeMsgRequest(JanusPluginHandler* handler, const char* name);
  bool StartRequest(JanusRequest* request);
  bool SendPluginMessage(JanusPluginHandler* handler, const Json::Value& body,
                         const Json::Value& jsep);
  bool SendPluginTrickle(JanusPluginHandler* handler, const Json::Value& candidate);
  void set_proxy(const char* host) { relay_host_ = host ? host : ""; }

  // Update check and download.
  bool SetupUpdate(int interval_ms, const char* my_version, const char* url);
  bool CheckUpdate(int interval_ms);
  bool DownloadFile(const char* url, const char* path, bool resume);

  sigslot::signal1<const Json::Value&, sigslot::single_threaded> SignalUpdateInfo;
  sigslot::signal2<std::string, int, sigslot::single_threaded> SignalDownloadDone;
  sigslot::signal1<std::string, sigslot::single_threaded> SignalConnected;
  sigslot::signal1<int, sigslot::single_threaded> SignalDisConnect;

 protected:
  void OnMessage(rtc::Message* msg) override;

 private:
  friend class JanusClientTestPeer;

  void ConnectOnSignal(const std::string& url);
  void ClearOnSignal();
  void CreateSession();
  void DestroySession();
  bool SendAttachRequest(JanusPluginHandler* handler);
  void SendRequestNow(JanusRequest* request);
  void HandleCreateResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleAttachResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleDetachResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleDestroyResp(int code, const Json::Value& data, JanusRequest* request);

  void OnSocketEvent(rtc::WebSocketClient* client, int state, int code);
  void OnSocketMessage(rtc::WebSocketClient* client, char* data, int length, bool binary);
  void onRecvJSon(const Json::Value& json);
  void OnTransactionDone(AsyncHttpRequest* request);
  void LongPoll();
  void OnLongPollDone(AsyncHttpRequest* request);
  // An acknowledged request's result is on its way to the poll: a poll waiting out its pause
  // after the previous reply is sent now instead.
  void HurryLongPoll();
  void ArmKeepalive();
  void ArmRequestTimeout(const std::string& transaction);
  void OnRequestTimeout(const std::string& transaction);
  std::string getUrl(const std::string& path) const;
  void ResponseTrans(int code, const Json::Value& data, JanusRequest* request);
  JanusRequest* FindRequest(const std::string& transaction) const;
  // A "destroy" of the current session awaits its final reply.
  bool DestroyingOwnSession() const;
  // Takes `request` out of the pending table (when it is there) and hands its ownership over.
  std::unique_ptr<JanusRequest> TakeRequest(JanusRequest* request);
  void OnCheckUpdateDone(AsyncHttpRequest* request);
  void OnFileDownload(AsyncHttpRequest* request);

 public:
  // For tests and logs.
  size_t pending_request_count() const { return pending_requests_.size(); }
  size_t attached_count() const { return attached_handlers_.size(); }
  size_t pending_handler_count() const { return pending_handlers_.size(); }
  // "attach" and "detach" requests without their final reply.
  size_t handle_request_count() const;
  int transport() const { return transport_; }

 private:
  std::map<std::string, std::unique_ptr<JanusRequest>> pending_requests_;
  std::list<rtc::scoped_refptr<JanusPluginHandler>> pending_handlers_;
  std::map<std::string, rtc::scoped_refptr<JanusPluginHandler>> attached_handlers_;
  int transport_;
  bool connected_;
  std::string session_id_;
  rtc::scoped_refptr<rtc::WebSocketClient> websocket_;
  int long_poll_failures_;
  // The next poll is a delayed message 102 waiting out the pause after a good reply (not a
  // retry after a failure).
  bool long_poll_pausing_ = false;
  std::string server_url_;
  std::string relay_host_;
  std::string update_url_;
  std::string my_version_;
  int update_interval_;

  // The request whose "ack" is being emitted stays pending; a Clear() meanwhile must not delete
  // it under its own emission, so it is deleted afterwards.
  JanusRequest* emitting_ = nullptr;
  // Deadlines (rtc::TimeMillis) of WebSocket requests without their final reply.
  std::map<std::string, int64_t> ws_deadlines_;
  bool emitting_doomed_ = false;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_CLIENT2_H_
