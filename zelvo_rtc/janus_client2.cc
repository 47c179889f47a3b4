/*
 * Runs one Janus gateway session on the signal thread, over HTTP posts with a long poll or over a
 * WebSocket, as the first letter of the URL decides. Connecting leads to a create request, whose
 * answer sends the attaches of the waiting handlers and starts either the poll or the keepalive. A
 * started request waits in pending_requests_ under its transaction until a reply, an error or a
 * timeout takes it out through ResponseTrans. Replies of both transports meet in onRecvJSon, which
 * answers the request, the handler named as sender, or both. ClearOnSignal drops all of this state
 * at once, and slots may trigger it, so code that runs after a signal checks again what is left.
 * The update check and the file download at the end use the same HTTP class but no session.
 */
#include "zelvo_rtc/janus_client2.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <vector>

#include "webrtc/base/fileutils.h"
#include "webrtc/base/helpers.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/stream.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/base/url.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/log_trace.h"

namespace zelvo_rtc {

const char kJanusClientName[] = "janus-client";
// Letters and digits only, because a RandomId also goes into the long poll's query string as it
// is, without escaping.
const std::string kRandomTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

namespace {

// The index is the ACTION_ value itself: ActionStr reads the row by type and ActionType returns
// the row number, so the order must follow the enum. A row holds 11 characters and the terminating
// zero.
const char action_map[][12] = {"create", "destroy", "attach", "detach",
                               "message", "trickle", "keepalive"};
// The row number is what the switch in onRecvJSon tests as a plain number, "ack" being 3 for
// example, so a new word belongs at the end.
const char action_resp[][12] = {"success", "error", "event", "ack",
                                "webrtcup", "media", "hangup", "detached"};
const int kActionCount = sizeof(action_map) / sizeof(action_map[0]);
const int kActionRespCount = sizeof(action_resp) / sizeof(action_resp[0]);

const int kHttpRequestTimeoutMs = 15000;
const int kHttpRequestRetries = 3;
const int kLongPollTimeoutMs = 45000;
// Used on the WebSocket transport only; with HTTP no keepalive is armed and the repeated poll
// keeps the session in use.
const int kKeepaliveMs = 30000;
const int kLongPollNextMs = 100;
const int kLongPollRetryMs = 2000;
// Counts failures in a row: one poll reply that parses sets the count back to 0.
const int kMaxLongPollFailures = 5;
const int kDownloadTimeoutMs = 1800000;
const unsigned long kTraceThresholdMs = 5000;

// Members whose values never reach a log line.
const char* const kSecretKeys[] = {"secret", "pin", "token", "apisecret", "admin_key",
                                   "password", "credential"};

std::string RandomId(size_t length) {
  std::string id;
  // A failure is logged and the id returned as it stands; StartRequest then turns away a request
  // whose transaction is empty.
  if (!rtc::CreateRandomString(length, kRandomTable, &id) || id.size() != length)
    LOG(LS_ERROR) << "CreateRandomString failed";
  return id;
}

// A gateway id (JSON number or text) as decimal text.
std::string IdText(const Json::Value& id) {
  // JsonCpp reports a whole number of zero or more as UInt64, so the signed branch below is
  // reached by negative ids, such as -5. Anything that is neither a whole number nor a string
  // gives an empty text, which the callers treat as no id.
  if (id.isUInt64())
    return std::to_string(id.asUInt64());
  if (id.isInt64())
    return std::to_string(id.asInt64());
  if (id.isString())
    return id.asString();
  return std::string();
}

// A string, number or boolean as text; anything else (an object from a faulty gateway) as "".
std::string ScalarText(const Json::Value& value) {
  if (value.isString() || value.isNumeric() || value.isBool())
    return value.asString();
  return std::string();
}

std::string WriteJson(const Json::Value& json) {
  Json::FastWriter writer;
  std::string text = writer.write(json);
  // FastWriter ends its text with a newline, which is not wanted in a message or a log line.
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

std::string LogJson(const Json::Value& json) {
  return WriteJson(RedactJson(json));
}

// The two types are alike in two ways: their traffic is logged as verbose, and the ack is their
// final answer, so onRecvJSon deletes them on it instead of waiting for an event.
bool IsQuietRequest(int type) {
  return type == ACTION_TRICKLE || type == ACTION_KEEPALIVE;
}

// Request target of a URL: its path (or "/") and query.
std::string UrlTarget(const rtc::Url<char>& url) {
  std::string path = url.path().empty() ? "/" : url.path();
  if (!url.query().empty())
    path += "?" + url.query();
  return path;
}

// Splits the URL into the parts the HTTP client wants. The verb, timeout, body and response
// document stay with the caller, who must set them before Start.
void SetupHttpRequest(AsyncHttpRequest* request, const std::string& url_text) {
  rtc::Url<char> url(url_text);
  request->set_host(url.host());
  request->set_port(url.port());
  request->set_secure(url.secure());
  request->request().path = UrlTarget(url);
}

// A download carries whether it asked for a range.
class DownloadRequest : public MyHttpRequest {
 public:
  DownloadRequest() : MyHttpRequest(nullptr) {}
  // True when a Range header was sent. OnFileDownload then accepts status 206 alone, since a 200
  // carries the whole file, which would have been written behind the part already kept.
  bool ranged_ = false;
};

}  // namespace

// ---- tables and helpers ----------------------------------------------------------------------

const char* ActionStr(int type) {
  if (type < 0 || type >= kActionCount) {
    LOG(LS_WARNING) << " unknown action type " << type;
    return "";
  }
  return action_map[type];
}

// Compares without regard to case. A null word fails the loop condition at once, so it is logged
// as empty and gives -1 like an unknown one.
int ActionType(const char* word) {
  for (int i = 0; word && i < kActionCount; ++i) {
    if (strcasecmp(word, action_map[i]) == 0)
      return i;
  }
  LOG(LS_WARNING) << " unknown action " << (word ? word : "");
  return -1;
}

// The -1 for an unknown, empty or null word makes onRecvJSon drop the message.
int ActionResp(const char* word) {
  for (int i = 0; word && i < kActionRespCount; ++i) {
    if (strcasecmp(word, action_resp[i]) == 0)
      return i;
  }
  LOG(LS_WARNING) << " unknown action resp " << (word ? word : "");
  return -1;
}

const char* ActionRespStr(int type) {
  if (type < 0 || type >= kActionRespCount) {
    LOG(LS_WARNING) << " unknown action resp type " << type;
    return "";
  }
  return action_resp[type];
}

// Works line by line and blanks the value of each ICE password line but keeps its line ending, so
// the logged SDP has the same lines. "a=ice-pwd:abc\r\n" becomes "a=ice-pwd:\r\n": value_end
// starts behind the newline and steps back over both end characters, and the rest from there is
// copied. A last line without a newline ends at the end of the text.
std::string RedactSdp(const std::string& sdp) {
  static const char kIcePwd[] = "a=ice-pwd:";
  std::string out;
  out.reserve(sdp.size());
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t nl = sdp.find('\n', pos);
    size_t end = nl == std::string::npos ? sdp.size() : nl + 1;
    if (sdp.compare(pos, sizeof(kIcePwd) - 1, kIcePwd) == 0) {
      out += kIcePwd;
      size_t value_end = end;
      while (value_end > pos && (sdp[value_end - 1] == '\n' || sdp[value_end - 1] == '\r'))
        --value_end;
      out.append(sdp, value_end, end - value_end);
    } else {
      out.append(sdp, pos, end - pos);
    }
    pos = end;
  }
  return out;
}

// Builds a copy for the log and leaves the message to be sent untouched. It goes down through
// arrays and objects, so an "sdp" inside a "jsep" object is reached too. Key names are compared
// without regard to case, and a matching number or boolean becomes an empty string just as a text
// does.
Json::Value RedactJson(const Json::Value& json) {
  if (json.isArray()) {
    Json::Value out(Json::arrayValue);
    for (const Json::Value& item : json)
      out.append(RedactJson(item));
    return out;
  }
  if (!json.isObject())
    return json;
  Json::Value out(Json::objectValue);
  for (const std::string& key : json.getMemberNames()) {
    const Json::Value& value = json[key];
    bool secret = false;
    for (const char* name : kSecretKeys)
      secret = secret || strcasecmp(key.c_str(), name) == 0;
    if (secret && !value.isObject() && !value.isArray())
      out[key] = "";
    else if (key == "sdp" && value.isString())
      out[key] = RedactSdp(value.asString());
    else
      out[key] = RedactJson(value);
  }
  return out;
}

// True only for status 200 with a non-empty body that parses; other success codes such as 204
// count as failures here. The callers tell a network failure from a bad reply by asking the
// request for its error afterwards.
bool ParseJsonResponse(AsyncHttpRequest* request, Json::Value& json) {
  uint32_t scode = request->response().scode;
  if (scode != 200) {
    LOG(LS_ERROR) << "http response error " << scode;
    return false;
  }
  rtc::StreamInterface* doc = request->response().document.get();
  size_t size = 0;
  if (!doc || !doc->GetSize(&size) || size == 0) {
    LOG(LS_ERROR) << "ParseJsonResponse" << ": " << "size error ";
    return false;
  }
  // The body was written through this same stream, so reading has to start again from the front.
  doc->SetPosition(0);
  std::string text, line;
  while (doc->ReadLine(&line) == rtc::SR_SUCCESS) {
    text += line;
    text += "\n";
  }
  Json::Reader reader;
  if (!reader.parse(text, json)) {
    // Text that does not parse cannot be redacted member by member, so its size is logged in place
    // of its content.
    LOG(LS_INFO) << "< " << request->request().path << "\n(" << text.size() << " bytes)";
    LOG(LS_ERROR) << "ParseJsonResponse" << ": " << "json parse error: "
                  << reader.getFormattedErrorMessages();
    return false;
  }
  LOG(LS_INFO) << "< " << request->request().path << "\n" << LogJson(json);
  return true;
}

// ---- JanusRequest --------------------------------------------------------------------------------

JanusRequest::JanusRequest(int type, JanusPluginHandler* handler) {
  Init(type, handler);
}

// The name is kept in name_ as well as in the body, because a later setBody replaces the whole
// body; SendRequestNow then writes the name back.
JanusRequest::JanusRequest(JanusPluginHandler* handler, const char* name) {
  Init(ACTION_MESSAGE, handler);
  if (name && *name) {
    name_ = name;
    msg_["body"]["request"] = name;
  }
}

// The handle id is copied now, so a request made before its handler is attached stays at session
// level. handler_ is left null even when a handler is given; SendAttachRequest sets it itself. The
// transaction is the key in pending_requests_ and has to be unique among the requests under way.
void JanusRequest::Init(int type, JanusPluginHandler* handler) {
  if (handler)
    handle_id_ = handler->handle_id();
  retrans_count = 0;
  type_ = type;
  handler_ = nullptr;
  transaction_ = RandomId(12);
}

// Gives for example "attach(" with the transaction and ")" at session level, and the handle id
// with a slash before the transaction when there is one.
std::string JanusRequest::ToString() const {
  std::string out = name_.empty() ? ActionStr(type_) : name_;
  out += "(";
  if (!handle_id_.empty())
    out += handle_id_ + "/";
  out += transaction_ + ")";
  return out;
}

// On a const value JsonCpp's operator[] adds no member and gives a null value for a missing one,
// so asking for an absent key is harmless and the callers test the type of what they get.
const Json::Value& JanusRequest::getBody(const char* key) const {
  return msg_["body"][key];
}

// Replaces the whole body, members set by addBody before included; a null value leaves the body as
// it was.
void JanusRequest::setBody(const Json::Value& body) {
  if (!body.isNull())
    msg_["body"] = body;
}

void JanusRequest::setJesp(const Json::Value& jsep) {
  if (!jsep.isNull())
    msg_["jsep"] = jsep;
}

// The tag carries the transaction instead of a pointer, so a completion that arrives after the
// request is gone finds nothing and is dropped. The long poll stores its session id there and a
// download its target path.
MyHttpRequest::MyHttpRequest(JanusRequest* request)
    : AsyncHttpRequest(kJanusClientName, rtc::Thread::Current()),
      tag_(request ? request->transaction_ : std::string()) {}

bool IsGatewayUrl(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos)
    return false;
  const std::string url = text.substr(b, e - b + 1);
  // A space or control character would end up inside a request line.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return false;
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon + 3 >= url.size())
    return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss")
    return false;
  char first = url[colon + 3];
  return first != '/' && first != ':' && first != '?' && first != '#';
}

// ---- JanusClient2: session ----------------------------------------------------------------------

JanusClient2::JanusClient2()
    : transport_(0), connected_(false), long_poll_failures_(0), update_interval_(0) {}

JanusClient2::~JanusClient2() = default;

rtc::Thread* ExistingSignalThread() {
  return JanusDevice::Instance()->existing_signal_thread();
}

std::string JanusClient2::session_id() const {
  ZV_DCHECK_ON_SIGNAL();
  return session_id_;
}

bool JanusClient2::is_connected() const {
  ZV_DCHECK_ON_SIGNAL();
  return connected_;
}

rtc::Thread* JanusClient2::signal_thread() {
  return JanusDevice::Instance()->signal_thread();
}

std::string JanusClient2::host() const {
  return rtc::Url<char>(server_url_).host();
}

// From another thread this blocks until the attempt has been started, not until the session
// exists. Success is reported by SignalConnected, and a failed create by SignalDisConnect.
void JanusClient2::Connect(const std::string& url) {
  rtc::Thread* thread = signal_thread();
  if (!thread->IsCurrent()) {
    thread->Invoke<void>([this, url] { ConnectOnSignal(url); });
    return;
  }
  ConnectOnSignal(url);
}

// Replaces the current connection unless it is already connected to the same URL. A refused URL
// returns before anything is touched, so the running session goes on.
void JanusClient2::ConnectOnSignal(const std::string& url) {
  ZV_DCHECK_ON_SIGNAL();
  size_t b = url.find_first_not_of(" \t\r\n");
  size_t e = url.find_last_not_of(" \t\r\n");
  std::string trimmed = b == std::string::npos ? std::string() : url.substr(b, e - b + 1);
  // An unknown scheme would otherwise fall through to long poll against whatever it names.
  if (!trimmed.empty() && !IsGatewayUrl(trimmed)) {
    LOG(LS_WARNING) << "refused gateway url " << trimmed << " (http, https, ws or wss only)";
    return;
  }
  if (connected_) {
    if (trimmed == server_url_)
      return;
    LOG(LS_INFO) << "disconect old connection " << server_url_;
    // The destroy has to go first, as it needs the old session id and the old server_url_.
    // ClearOnSignal then drops the pending destroy, so its reply finds no request and no
    // SignalDisConnect is raised for the replaced session.
    DestroySession();
    ClearOnSignal();
  }
  server_url_ = trimmed;
  LOG(LS_INFO) << "connect with " << server_url_;
  // An empty URL is thus a way to drop a connected session without opening another.
  if (server_url_.empty())
    return;
  // IsGatewayUrl lets only http, https, ws and wss through in either case, so the first letter is
  // enough to tell them apart. On a WebSocket the session is created once OnSocketEvent reports
  // the socket open; over HTTP the create request can go out at once.
  if (server_url_[0] == 'w' || server_url_[0] == 'W') {
    transport_ = 1;
    rtc::WebSocketClient* client = new rtc::WebSocketClient(rtc::Thread::Current());
    websocket_ = client;
    client->Release();  // websocket_ holds the one reference
    // Both slots are connected before Open so that no early event of the socket is missed.
    client->SignalMessage.connect(this, &JanusClient2::OnSocketMessage);
    client->SignalStateChange.connect(this, &JanusClient2::OnSocketEvent);
    client->Open(server_url_.c_str());
  } else {
    transport_ = 0;
    CreateSession();
  }
}

// Sends the destroy and returns; handlers, requests and session id remain until HandleDestroyResp
// gets the outcome and clears them. Without a session id nothing is sent and no signal follows.
void JanusClient2::Disconnect() {
  rtc::Thread* thread = signal_thread();
  if (!thread->IsCurrent()) {
    thread->Invoke<void>([this] { Disconnect(); });
    return;
  }
  LOG(LS_INFO) << "Disconnect";
  DestroySession();
}

void JanusClient2::Clear() {
  rtc::Thread* thread = signal_thread();
  if (!thread->IsCurrent()) {
    thread->Invoke<void>([this] { ClearOnSignal(); });
    return;
  }
  ClearOnSignal();
}

// Brings the client back to its unconnected state without telling the gateway and without raising
// SignalDisConnect; callers that want either do it themselves. server_url_ and the update settings
// are kept, but a scheduled update check is removed with the other messages.
void JanusClient2::ClearOnSignal() {
  ZV_DCHECK_ON_SIGNAL();
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "Clear", kTraceThresholdMs);
  if (!attached_handlers_.empty()) {
    LOG(LS_INFO) << "clear " << attached_handlers_.size() << " attached plugins";
    // The copy keeps the loop valid when a Close changes attached_handlers_, and its references
    // keep the handlers alive meanwhile. This runs while session_id_ is still set, because
    // DetachPlugin sends nothing without one.
    std::map<std::string, rtc::scoped_refptr<JanusPluginHandler>> copy = attached_handlers_;
    for (auto& entry : copy)
      entry.second->Close();
    attached_handlers_.clear();
  }
  if (!pending_handlers_.empty()) {
    LOG(LS_INFO) << "clear " << pending_handlers_.size() << " pending plugins";
    pending_handlers_.clear();
  }
  // Removes whatever is queued for this object: the next poll, the keepalive, request timeouts,
  // and requests posted by other threads, which are deleted with their message data.
  signal_thread()->Clear(this);
  size_t count = pending_requests_.size();
  for (auto& entry : pending_requests_) {
    LOG(LS_INFO) << "clear Request " << entry.second->ToString();
    // A slot may call Clear while ResponseTrans is still emitting an ack on this request. Deleting
    // it here would destroy the signal under its own emission, so it is only marked and
    // ResponseTrans deletes it. Final replies need no such mark, as their request has left the map
    // before the slot runs.
    if (entry.second.get() == emitting_) {
      emitting_doomed_ = true;
      entry.second.release();  // deleted once its emission has returned
    }
  }
  pending_requests_.clear();
  ws_deadlines_.clear();
  if (count)
    LOG(LS_INFO) << "Clear " << count << " Requests";
  long_poll_failures_ = 0;
  long_poll_pausing_ = false;
  session_id_.clear();
  connected_ = false;
  // Events of the old socket that still arrive no longer match websocket_ and are skipped by
  // OnSocketEvent.
  websocket_ = nullptr;
}

void JanusClient2::NotifyDisConnect(int reason) {
  // Posted rather than signalled at once, because the caller is inside a callback of the socket
  // and the clearing that follows drops the reference to that socket.
  signal_thread()->Post(this, MSG_DISCONNECT, new ReasonData(reason));
}

// The create request goes out while session_id_ is empty, so it carries no session id and over
// HTTP is posted to the base URL.
void JanusClient2::CreateSession() {
  if (connected_) {
    LOG(LS_WARNING) << "already connect, call DestroySession first";
    return;
  }
  JanusRequest* request = MakeRequest(ACTION_CREATE, nullptr);
  request->SignalResponse.connect(this, &JanusClient2::HandleCreateResp);
  StartRequest(request);
}

void JanusClient2::HandleCreateResp(int code, const Json::Value& data, JanusRequest* /*request*/) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "HandleCreateResp", kTraceThresholdMs);
  if (code == RESP_ACK)
    return;
  if (code != RESP_SUCCESS || !data.isObject() || !data.isMember("id")) {
    // The gateway's own error code is preferred to the general response code. An error object with
    // code 403 gives reason 403; data without a whole-number code leaves the RESP_ value.
    int reason = code;
    if (data.isObject() && data["code"].isInt())
      reason = data["code"].asInt();
    LOG(LS_WARNING) << "create error " << LogJson(data);
    SignalDisConnect(reason);
    return;
  }
  session_id_ = IdText(data["id"]);
  // Set before the signal so that a slot already sees a connected client and can use the session.
  connected_ = true;
  SignalConnected(session_id_);
  if (!connected_)
    return;  // a slot ended the session again
  // The copy keeps the loop independent of changes to the list. The handlers stay in
  // pending_handlers_ until HandleAttachResp takes each one out.
  std::vector<rtc::scoped_refptr<JanusPluginHandler>> pending(pending_handlers_.begin(),
                                                               pending_handlers_.end());
  for (auto& handler : pending)
    SendAttachRequest(handler.get());
  if (!pending.empty())
    LOG(LS_INFO) << "Attach " << pending.size() << " PendingPlugins";
  if (transport_ == 0)
    LongPoll();
  else
    ArmKeepalive();
}

void JanusClient2::DestroySession() {
  if (session_id_.empty()) {
    LOG(LS_WARNING) << "Destroy without session id, skip it";
    return;
  }
  if (!attached_handlers_.empty())
    LOG(LS_INFO) << "Destroy with " << attached_handlers_.size() << " plugins";
  JanusRequest* request = MakeRequest(ACTION_DESTROY, nullptr);
  // The id travels in the body so that DestroyingOwnSession and HandleDestroyResp can tell which
  // session the request was meant for, even after a new one has been created.
  request->addBody("session", session_id_);
  request->SignalResponse.connect(this, &JanusClient2::HandleDestroyResp);
  StartRequest(request);
}

bool JanusClient2::DestroyingOwnSession() const {
  for (const auto& entry : pending_requests_) {
    const JanusRequest& request = *entry.second;
    const Json::Value& session = request.getBody("session");
    if (request.type() == ACTION_DESTROY && session.isString() && session.asString() == session_id_)
      return true;
  }
  return false;
}

// A failed or timed-out destroy ends the session locally just like a successful one. A reply about
// an earlier session is ignored, so it cannot tear down the present one. The state is cleared
// before the signal, so a slot may connect again straight away.
void JanusClient2::HandleDestroyResp(int code, const Json::Value& /*data*/, JanusRequest* request) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "HandleDestroyResp", kTraceThresholdMs);
  if (code == RESP_ACK)
    return;
  const Json::Value& session = request->getBody("session");
  if (session_id_.empty() || !session.isString() || session.asString() != session_id_)
    return;
  ClearOnSignal();
  SignalDisConnect(0);
}

// ---- handles ------------------------------------------------------------------------------------

bool JanusClient2::AttachPlugin(JanusPluginHandler* handler) {
  ZV_DCHECK_ON_SIGNAL();
  if (!handler) {
    LOG(LS_INFO) << "AttachPlugin args error";
    return false;
  }
  for (auto& pending : pending_handlers_) {
    if (pending.get() == handler) {
      LOG(LS_WARNING) << static_cast<void*>(handler) << handler->ToString() << " attach twice";
      return false;
    }
  }
  if (!handler->handle_id().empty() && attached_handlers_.count(handler->handle_id())) {
    LOG(LS_WARNING) << static_cast<void*>(handler) << handler->ToString() << " already attached";
    return false;
  }
  pending_handlers_.push_back(handler);
  if (connected_)
    SendAttachRequest(handler);
  else
    LOG(LS_INFO) << "addPending plugin " << handler->ToString() << "@"
                 << static_cast<void*>(handler);
  return true;
}

bool JanusClient2::SendAttachRequest(JanusPluginHandler* handler) {
  LOG(LS_INFO) << "AttachPlugin " << handler->ToString() << "@" << static_cast<void*>(handler);
  // Session level: a handle id left from an earlier session must not land in the path.
  JanusRequest* request = MakeRequest(ACTION_ATTACH, nullptr);
  // Holds no reference. HandleAttachResp uses the pointer just to compare it with the waiting
  // handlers and makes its calls through the reference found there.
  request->handler_ = handler;
  request->addHeader("plugin", handler->name());
  request->SignalResponse.connect(this, &JanusClient2::HandleAttachResp);
  return StartRequest(request);
}

void JanusClient2::HandleAttachResp(int code, const Json::Value& data, JanusRequest* request) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "HandleAttachResp", kTraceThresholdMs);
  JanusPluginHandler* handler = request->handler_;
  if (!handler) {
    LOG(LS_WARNING) << " attached without handler";
    return;
  }
  if (code == RESP_ACK)
    return;
  // Takes over the reference from the list, so the handler outlives its removal and the OnAttached
  // call. If the handler was detached in the meantime this stays null. After a failure the handler
  // is no longer waiting and needs a new AttachPlugin.
  rtc::scoped_refptr<JanusPluginHandler> pending;
  for (auto it = pending_handlers_.begin(); it != pending_handlers_.end(); ++it) {
    if (it->get() == handler) {
      pending = *it;
      pending_handlers_.erase(it);
      break;
    }
  }
  if (code != RESP_SUCCESS) {
    if (pending)
      pending->OnAttached(code);
    return;
  }
  if (!data.isObject() || !data.isMember("id")) {
    LOG(LS_WARNING) << " attached response without id";
    if (pending)
      pending->OnAttached(-1);
    return;
  }
  std::string id = IdText(data["id"]);
  if (!pending) {
    LOG(LS_WARNING) << " handler has detached, try send detach to server with id " << id;
    // The gateway has created a handle that nobody here wants, so it is given back. There is no
    // handler to take the id from, so it is set by hand, and with no slot connected the outcome is
    // ignored.
    JanusRequest* detach = MakeRequest(ACTION_DETACH, nullptr);
    detach->handle_id_ = id;
    StartRequest(detach);
    return;
  }
  // The id and the map entry come before OnAttached, so the handler can send messages from inside
  // that call and replies naming it as sender are delivered.
  pending->set_handle_id(id);
  attached_handlers_[id] = pending;
  pending->OnAttached(0);
}

// A waiting handler is simply dropped, and if its attach was already sent, HandleAttachResp gives
// the new handle back. An attached one stays in attached_handlers_ until the gateway answers, and
// OnDetached tells it the result. False means that no detach was sent and no OnDetached will
// follow from this call.
bool JanusClient2::DetachPlugin(JanusPluginHandler* handler) {
  ZV_DCHECK_ON_SIGNAL();
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "DetachPlugin", kTraceThresholdMs);
  if (!handler)
    return false;
  for (auto it = pending_handlers_.begin(); it != pending_handlers_.end(); ++it) {
    if (it->get() == handler) {
      LOG(LS_INFO) << "detach pending plugin " << handler->ToString();
      pending_handlers_.erase(it);  // may drop the last reference: touch nothing after
      return true;
    }
  }
  if (handler->handle_id().empty()) {
    LOG(LS_WARNING) << handler->ToString() << " without id can't datach";
    return false;
  }
  if (session_id_.empty()) {
    // The session, and every handle with it, is gone already.
    LOG(LS_INFO) << handler->ToString() << " without session, skip detach";
    return false;
  }
  if (!attached_handlers_.count(handler->handle_id()))
    LOG(LS_WARNING) << " plugin " << handler->ToString() << " not attached";
  JanusRequest* request = MakeRequest(ACTION_DETACH, handler);
  request->SignalResponse.connect(this, &JanusClient2::HandleDetachResp);
  StartRequest(request);
  return true;
}

void JanusClient2::HandleDetachResp(int code, const Json::Value& /*data*/, JanusRequest* request) {
  if (code == RESP_ACK)
    return;
  // Looked up by the id stored in the request, as the handler itself may be gone. On success the
  // entry is erased before OnDetached, with a local reference keeping the handler alive; on
  // failure the entry stays and the handler gets the error code.
  auto it = attached_handlers_.find(request->handle_id_);
  if (code == RESP_SUCCESS) {
    if (it == attached_handlers_.end()) {
      LOG(LS_WARNING) << request->handle_id_ << " no attached";
      return;
    }
    rtc::scoped_refptr<JanusPluginHandler> handler = it->second;
    attached_handlers_.erase(it);
    handler->OnDetached(0);
    return;
  }
  if (it != attached_handlers_.end()) {
    rtc::scoped_refptr<JanusPluginHandler> handler = it->second;
    handler->OnDetached(code);
  }
}

size_t JanusClient2::handle_request_count() const {
  size_t count = 0;
  for (const auto& entry : pending_requests_) {
    int type = entry.second->type();
    // The comparison adds 1 for an attach or a detach and 0 for the other types.
    count += type == ACTION_ATTACH || type == ACTION_DETACH;
  }
  return count;
}

bool JanusClient2::IsPluginAttached(JanusPluginHandler* handler) const {
  ZV_DCHECK_ON_SIGNAL();
  return handler && !handler->handle_id().empty() &&
         attached_handlers_.count(handler->handle_id()) > 0;
}

// ---- requests -----------------------------------------------------------------------------------

JanusRequest* JanusClient2::MakeRequest(int type, JanusPluginHandler* handler) {
  // Relies on ACTION_KEEPALIVE being the highest type. The returned request belongs to the caller
  // until StartRequest accepts it.
  if (type < 0 || type > ACTION_KEEPALIVE)
    return nullptr;
  return new JanusRequest(type, handler);
}

JanusRequest* JanusClient2::MakeMsgRequest(JanusPluginHandler* handler, const char* name) {
  return new JanusRequest(handler, name);
}

bool JanusClient2::SendPluginMessage(JanusPluginHandler* handler, const Json::Value& body,
                                     const Json::Value& jsep) {
  ZV_DCHECK_ON_SIGNAL();
  // With an empty name the body is sent just as given, without a "request" member being added. No
  // slot is connected either: the plugin's answer reaches the handler through OnMessage when the
  // event names it as sender.
  JanusRequest* request = MakeMsgRequest(handler, "");
  request->setBody(body);
  request->setJesp(jsep);
  return StartRequest(request);
}

bool JanusClient2::SendPluginTrickle(JanusPluginHandler* handler, const Json::Value& candidate) {
  ZV_DCHECK_ON_SIGNAL();
  JanusRequest* request = MakeRequest(ACTION_TRICKLE, handler);
  request->msg_["candidate"] = candidate;
  return StartRequest(request);
}

// True means that the request was accepted and is now owned by the client; delivery or failure
// shows later through its SignalResponse. From another thread it is posted, and the message data
// owns it on the way.
bool JanusClient2::StartRequest(JanusRequest* request) {
  if (!request) {
    LOG(LS_WARNING) << "** StartRequest args error";
    return false;
  }
  if (request->transaction_.empty()) {
    LOG(LS_WARNING) << "** StartRequest without id";
    return false;
  }
  rtc::Thread* thread = signal_thread();
  if (!thread->IsCurrent()) {
    thread->Post(this, MSG_START_REQUEST, new rtc::ScopedMessageData<JanusRequest>(request));
    return true;
  }
  SendRequestNow(request);
  return true;
}

void JanusClient2::SendRequestNow(JanusRequest* request) {
  ZV_DCHECK_ON_SIGNAL();
  bool quiet = IsQuietRequest(request->type_);
  rtc::LoggingSeverity severity = quiet ? rtc::LS_VERBOSE : rtc::LS_INFO;
  LOG_V(severity) << "StartRequest " << request->ToString();
  // A setBody after the constructor has replaced the body and with it the name.
  if (request->type_ == ACTION_MESSAGE && !request->name_.empty())
    request->msg_["body"]["request"] = request->name_;
  request->msg_["transaction"] = request->transaction_;
  request->msg_["janus"] = ActionStr(request->type_);

  if (transport_ == 1) {
    if (!session_id_.empty()) {
      // The ids are kept as text but go into the message as JSON numbers, with the full unsigned
      // 64-bit range. Over HTTP they form the path instead.
      request->msg_["session_id"] = Json::Value(static_cast<Json::UInt64>(
          strtoull(session_id_.c_str(), nullptr, 10)));
      if (!request->handle_id_.empty())
        request->msg_["handle_id"] = Json::Value(static_cast<Json::UInt64>(
            strtoull(request->handle_id_.c_str(), nullptr, 10)));
    }
    std::string json = WriteJson(request->msg_);
    LOG_V(severity) << "> " << LogJson(request->msg_);
    // Without a socket the write is skipped, yet the timeout below is still armed, so the request
    // ends with RESP_NET_ERROR instead of waiting for ever.
    if (websocket_)
      websocket_->Write(json);
    ArmRequestTimeout(request->transaction_);
  } else {
    std::string path;
    // Session 12 and handle 34 give "/12/34", and a request without a handle gives "/12".
    if (!session_id_.empty()) {
      path = "/" + session_id_;
      if (!request->handle_id_.empty())
        path += "/" + request->handle_id_;
    }
    std::string json = WriteJson(request->msg_);
    MyHttpRequest* http = new MyHttpRequest(request);
    http->SignalComplete.connect(this, &JanusClient2::OnTransactionDone);
    SetupHttpRequest(http, getUrl(path));
    http->request().verb = rtc::HV_POST;
    http->set_timeout(kHttpRequestTimeoutMs);
    http->set_retries(kHttpRequestRetries);
    http->request().setContent("text/json", new rtc::MemoryStream(json.data(), json.size()));
    http->response().document.reset(new rtc::MemoryStream());
    LOG_V(severity) << "> " << http->request().path << "\n" << LogJson(request->msg_);
    http->Start();
    // Gives up this side's hold on the HTTP request, which deletes itself after its completion has
    // been signalled.
    http->Release();
  }
  std::unique_ptr<JanusRequest>& slot = pending_requests_[request->transaction_];
  // A retransmitted request is still in its slot, and resetting the slot to the same pointer would
  // delete the request just sent.
  if (slot.get() != request)
    slot.reset(request);
}

std::string JanusClient2::getUrl(const std::string& path) const {
  if (relay_host_.empty())
    return server_url_ + path;
  rtc::Url<char> gateway(server_url_);
  bool secure = gateway.secure();
  std::string out = secure ? "https://" : "http://";
  out += relay_host_;
  int port = gateway.port();
  if (port != (secure ? 443 : 80))
    out += ":" + std::to_string(port);
  out += "/" + gateway.host() + gateway.path() + path;
  if (!gateway.query().empty())
    out += "?" + gateway.query();
  return out;
}

JanusRequest* JanusClient2::FindRequest(const std::string& transaction) const {
  auto it = pending_requests_.find(transaction);
  return it == pending_requests_.end() ? nullptr : it->second.get();
}

// Removes the request and its deadline from the client and hands ownership to the caller, so
// ignoring the result deletes the request. A slot that holds a different request under the same
// transaction is left alone.
std::unique_ptr<JanusRequest> JanusClient2::TakeRequest(JanusRequest* request) {
  auto it = pending_requests_.find(request->transaction_);
  if (it != pending_requests_.end() && it->second.get() == request) {
    it->second.release();
    pending_requests_.erase(it);
  }
  ws_deadlines_.erase(request->transaction_);
  return std::unique_ptr<JanusRequest>(request);
}

// An ack leaves the request pending, as a result is still to come. Other codes are final: the
// request is taken out of the map first, so a slot that clears the client cannot delete it, and it
// is destroyed when this returns. Callers must not touch it afterwards.
void JanusClient2::ResponseTrans(int code, const Json::Value& data, JanusRequest* request) {
  if (code == RESP_ACK) {
    JanusRequest* outer = emitting_;
    emitting_ = request;
    emitting_doomed_ = false;
    request->SignalResponse(code, data, request);
    // Read before the members are reset, and the deletion waits until the signal has returned.
    bool doomed = emitting_doomed_;
    emitting_ = outer;
    emitting_doomed_ = false;
    if (doomed)
      delete request;
    return;
  }
  std::unique_ptr<JanusRequest> owned = TakeRequest(request);
  // Copied: `data` may live inside a reply that a slot lets go of.
  Json::Value copy = data;
  owned->SignalResponse(code, copy, owned.get());
}

void JanusClient2::ArmRequestTimeout(const std::string& transaction) {
  // Arming again only moves the deadline; the earlier delayed message stays queued. If an ack
  // comes 2000 ms after sending, the first message fires 2000 ms before the new deadline and
  // OnRequestTimeout ignores it, while the second one counts.
  ws_deadlines_[transaction] = rtc::TimeMillis() + kRequestTimeoutMs;
  signal_thread()->PostDelayed(kRequestTimeoutMs, this, MSG_REQUEST_TIMEOUT,
                               new rtc::TypedMessageData<std::string>(transaction));
}

void JanusClient2::OnRequestTimeout(const std::string& transaction) {
  JanusRequest* request = FindRequest(transaction);
  auto deadline = ws_deadlines_.find(transaction);
  if (!request || deadline == ws_deadlines_.end() || rtc::TimeMillis() < deadline->second)
    return;  // answered, or re-armed by its ack
  // Built with the same "code" member as a gateway error, so slots can read both in one way.
  Json::Value data;
  data["code"] = RESP_NET_ERROR;
  data["reason"] = "net error timeout";
  LOG(LS_WARNING) << "Request " << request->ToString() << " " << data["reason"].asString();
  ResponseTrans(RESP_NET_ERROR, data, request);
}

// ---- receiving ----------------------------------------------------------------------------------

void JanusClient2::OnTransactionDone(AsyncHttpRequest* http) {
  MyHttpRequest* my = static_cast<MyHttpRequest*>(http);
  // Nothing is found when the client was cleared or the request was answered while the post was
  // under way.
  JanusRequest* request = FindRequest(my->tag_);
  if (!request) {
    LOG(LS_WARNING) << "OnTransactionDone" << ": " << "transaction without request " << my->tag_;
    return;
  }
  Json::Value json;
  if (ParseJsonResponse(http, json) && json.isObject() && json.isMember("janus")) {
    const Json::Value& error = json["error"];
    if (ScalarText(json["janus"]) == "error" && error.isObject() && error["code"].isInt()) {
      int code = error["code"].asInt();
      // For these codes the same request is sent again under its old transaction, with the session
      // id current at that time. The count is 0, 1 and 2 at the first three errors, which allows
      // three resends; the fourth error is passed on as a normal reply.
      if (code >= 454 && code <= 456 && request->retrans_count <= 2) {
        LOG(LS_WARNING) << "retrans req" << request->ToString() << " for error " << LogJson(json);
        request->retrans_count++;
        StartRequest(request);
        return;
      }
    }
    onRecvJSon(json);
    return;
  }
  Json::Value data;
  // An error set by the HTTP client means that the exchange itself failed. Otherwise a reply came
  // but was unusable, so a status such as 500 also ends up as RESP_PARSE_ERROR.
  if (http->error() != 0) {
    char reason[32];
    snprintf(reason, sizeof(reason), "net error %d", http->error());
    data["code"] = RESP_NET_ERROR;
    data["reason"] = reason;
    LOG(LS_WARNING) << "Request " << request->ToString() << " " << reason;
    ResponseTrans(RESP_NET_ERROR, data, request);
  } else {
    data["code"] = RESP_PARSE_ERROR;
    data["reason"] = "parse error";
    LOG(LS_WARNING) << "Request " << request->ToString() << "parse error";
    ResponseTrans(RESP_PARSE_ERROR, data, request);
  }
}

// Starts one poll; the next is scheduled when it completes, so that one is open at a time. The
// random rid makes each URL different, which keeps a cache from answering, and maxev allows
// several events in a reply, which then comes as an array. The tag remembers the session the poll
// was made for.
void JanusClient2::LongPoll() {
  if (session_id_.empty())
    return;
  std::string rid = RandomId(16);
  std::string path = "/" + session_id_ + "?rid=" + rid + "&maxev=5";
  MyHttpRequest* http = new MyHttpRequest(nullptr);
  http->tag_ = session_id_;
  SetupHttpRequest(http, getUrl(path));
  http->request().verb = rtc::HV_GET;
  http->set_timeout(kLongPollTimeoutMs);
  http->SignalComplete.connect(this, &JanusClient2::OnLongPollDone);
  http->response().document.reset(new rtc::MemoryStream());
  http->Start();
  http->Release();
  LOG(LS_INFO) << "start LongPool with request " << rid;
}

void JanusClient2::OnLongPollDone(AsyncHttpRequest* http) {
  MyHttpRequest* my = static_cast<MyHttpRequest*>(http);
  // The session was ended or replaced while the poll was open. Returning without scheduling
  // another poll ends the old chain.
  if (my->tag_ != session_id_) {
    LOG(LS_INFO) << "skip LongPool response for wrong session " << my->tag_ << "!=" << session_id_;
    return;
  }
  Json::Value json;
  if (ParseJsonResponse(http, json)) {
    long_poll_failures_ = 0;
    if (json.isArray()) {
      if (json.size() > 1)
        LOG(LS_INFO) << "LongPool Recv " << json.size() << " Events";
      for (const Json::Value& event : json) {
        if (my->tag_ != session_id_)
          return;  // an event ended the session
        onRecvJSon(event);
      }
    } else if (json.isObject()) {
      onRecvJSon(json);
    }
    // Checked again because the events just handled may have ended the session. The pause flag is
    // set only here, so HurryLongPoll does nothing while a poll is open or its events are being
    // handled.
    if (my->tag_ == session_id_) {
      signal_thread()->PostDelayed(kLongPollNextMs, this, MSG_LONG_POLL);
      long_poll_pausing_ = true;
    }
    return;
  }
  // The old count is compared, so failures one to four (before is 0 to 3) try again after
  // kLongPollRetryMs and the fifth gives up. The pause flag stays false during that wait, so an
  // ack does not shorten it.
  int before = long_poll_failures_++;
  if (before < kMaxLongPollFailures - 1) {
    LOG(LS_INFO) << "OnLongPollError(" << long_poll_failures_ << ") url "
                 << http->request().path;
    signal_thread()->PostDelayed(kLongPollRetryMs, this, MSG_LONG_POLL);
    return;
  }
  LOG(LS_WARNING) << "MaxLongPollFailure reached, call SignalDisConnect";
  connected_ = false;
  // Cleared before the signal, so a slot that connects again starts from an empty state.
  ClearOnSignal();
  SignalDisConnect(-1);
}

// Called after an ack over HTTP, when the result is expected on the poll, to save the rest of the
// pause. If a poll is already open it will bring the result itself, so there is nothing to move.
void JanusClient2::HurryLongPoll() {
  if (transport_ != 0 || !long_poll_pausing_ || session_id_.empty())
    return;
  // Still one poll at a time: the paused one is moved, not added.
  rtc::Thread* thread = signal_thread();
  thread->Clear(this, MSG_LONG_POLL);
  long_poll_pausing_ = false;
  thread->Post(this, MSG_LONG_POLL);
}

void JanusClient2::ArmKeepalive() {
  rtc::Thread* thread = signal_thread();
  // Removing the queued one first keeps a single keepalive chain, however often this is called.
  thread->Clear(this, MSG_KEEPALIVE);
  thread->PostDelayed(kKeepaliveMs, this, MSG_KEEPALIVE);
}

void JanusClient2::OnSocketEvent(rtc::WebSocketClient* client, int state, int code) {
  if (client != websocket_.get()) {
    LOG(LS_WARNING) << "skip wrong WebSocket event " << state << "," << code;
    return;
  }
  if (state == rtc::SS_OPEN) {
    LOG(LS_INFO) << "Websocket connection, start create session";
    CreateSession();
  } else if (state == rtc::SS_CLOSED) {
    LOG(LS_INFO) << "Websocket disconnect " << code;
    // Dropped at once so that a new AttachPlugin waits instead of sending on the closed socket;
    // the rest of the state is cleared when the posted message arrives.
    connected_ = false;
    NotifyDisConnect(code);
  }
}

void JanusClient2::OnSocketMessage(rtc::WebSocketClient* /*client*/, char* data, int length,
                                   bool binary) {
  if (binary) {
    LOG(LS_WARNING) << "OnSocketMessage" << ": " << "unsupport birnary message " << length;
    return;
  }
  Json::Reader reader;
  Json::Value json;
  // The length bounds the text, so the data need not end with a zero.
  if (!reader.parse(data, data + length, json)) {
    LOG(LS_INFO) << "< (" << length << " bytes)";
    LOG(LS_ERROR) << "OnSocketMessage" << ": " << "json parse error: "
                  << reader.getFormattedErrorMessages();
    return;
  }
  LOG(LS_INFO) << "< " << LogJson(json);
  onRecvJSon(json);
}

// Resolves the sender to a handler and the transaction to a request, either of which may be
// missing, and then acts on the "janus" word. The local handler reference keeps it alive through
// the callbacks, but the request pointer is plain and has to be looked up again after a signal.
void JanusClient2::onRecvJSon(const Json::Value& json) {
  if (!json.isObject())
    return;
  rtc::scoped_refptr<JanusPluginHandler> handler;
  std::string sender;
  if (json.isMember("sender")) {
    sender = IdText(json["sender"]);
    auto it = attached_handlers_.find(sender);
    if (it != attached_handlers_.end())
      handler = it->second;
    else
      LOG(LS_WARNING) << ": *** unable to FindPluginHandler with " << sender;
  }
  JanusRequest* request = nullptr;
  std::string transaction;
  if (json.isMember("transaction")) {
    transaction = ScalarText(json["transaction"]);
    request = FindRequest(transaction);
    if (!request)
      LOG(LS_WARNING) << "unable to find req " << transaction;
  }
  std::string word = json["janus"].isString() ? json["janus"].asString() : std::string();
  int action = ActionResp(word.c_str());
  if (action < 0)
    return;

  const Json::Value& plugindata = json["plugindata"];
  bool has_pdata = plugindata.isObject() && plugindata.isMember("data");
  const Json::Value& pdata = has_pdata ? plugindata["data"] : Json::Value::nullSingleton();
  LOG(LS_INFO) << (request ? request->ToString() : sender + "/" + transaction) << " recv event "
               << (has_pdata ? LogJson(pdata) : std::string());

  if (action == 1) {
    const Json::Value& error = json["error"];
    const Json::Value& sid = json["session_id"];
    // The signal is raised only when the error names the current session, so a late error about an
    // earlier one does no more than answer its request.
    if (error.isObject() && error["code"].isInt() && error["code"].asInt() == 458 &&
        !session_id_.empty() && IdText(sid) == session_id_) {
      LOG(LS_INFO) << "*** got " << 458 << " on session " << session_id_;
      // While our own destroy is under way the gateway may end the session's other requests (the
      // pending long poll) before it answers the destroy; that reply reports the end with 0.
      if (!DestroyingOwnSession())
        SignalDisConnect(458);
      request = request ? FindRequest(transaction) : nullptr;  // a slot may have cleared it
    }
  }

  switch (action) {
    case 0: {  // success
      if (!request)
        break;
      LOG(LS_INFO) << "request " << request->ToString() << " success";
      // A plugin that answers at once puts its result in "plugindata", while the gateway's own
      // replies use "data". A plugin result with an "error" member is reported as RESP_ERROR even
      // though the word is "success"; {"data":{"id":5}} gives RESP_SUCCESS with the id object.
      bool from_plugin = !json.isMember("data") && plugindata.isObject();
      const Json::Value& data = from_plugin ? plugindata["data"] : json["data"];
      int code = (from_plugin && data.isObject() && data.isMember("error")) ? RESP_ERROR
                                                                             : RESP_SUCCESS;
      ResponseTrans(code, data, request);
      break;
    }
    case 1:  // error
      if (request) {
        LOG(LS_WARNING) << "request " << request->ToString() << " error " << LogJson(json["error"]);
        ResponseTrans(RESP_ERROR, json["error"], request);
      } else {
        LOG(LS_WARNING) << " recv error " << LogJson(json["error"]);
      }
      break;
    case 2:  // event
      // An event can serve two receivers: it finishes the request that caused it, and the handler
      // gets the same data through OnMessage. An event without plugin data leaves the request
      // pending. The jsep is delivered after the message, so the handler knows the context first.
      if (request && has_pdata) {
        int code = RESP_SUCCESS;
        if (pdata.isObject() && pdata.isMember("error")) {
          LOG(LS_WARNING) << "request " << request->ToString() << " error ";
          code = RESP_ERROR;
        }
        ResponseTrans(code, pdata, request);
      }
      if (handler) {
        if (has_pdata)
          handler->OnMessage(pdata);
        if (json.isMember("jsep"))
          handler->OnRemoteJsep(json["jsep"]);
      }
      break;
    case 3: {  // ack
      if (!request)
        break;
      bool quiet = IsQuietRequest(request->type_);
      LOG_V(quiet ? rtc::LS_VERBOSE : rtc::LS_INFO) << "AckRequest " << request->ToString();
      // Copied because a slot may clear the client during the ack, after which the request must
      // not be read.
      std::string tr = request->transaction_;
      ResponseTrans(RESP_ACK, json, request);
      request = FindRequest(tr);  // a slot may have cleared the client
      if (!request)
        break;
      if (quiet) {
        TakeRequest(request);
      } else if (transport_ == 1) {
        ArmRequestTimeout(tr);  // the event may take its time; count from the ack
      } else {
        HurryLongPoll();  // the result comes on the poll: fetch it without the pause
      }
      break;
    }
    case 4:  // webrtcup
      if (handler)
        handler->OnWebrtcUp(true);
      break;
    case 5: {  // media
      if (!handler)
        break;
      std::string type = json["type"].isString() ? json["type"].asString() : std::string();
      // A missing or non-boolean "receiving" counts as false, and a type other than audio or video
      // is ignored.
      bool receiving = json["receiving"].isBool() && json["receiving"].asBool();
      if (type == "audio")
        handler->OnReceivingAudio(receiving);
      else if (type == "video")
        handler->OnReceivingVideo(receiving);
      break;
    }
    case 6: {  // hangup
      bool has_reason = json["reason"].isString();
      std::string reason = has_reason ? json["reason"].asString() : std::string();
      LOG(LS_INFO) << "recv hangup reason " << reason;
      // The handler gets null when the gateway gave no reason text, which differs from an empty
      // reason.
      if (handler)
        handler->OnHangup(has_reason ? reason.c_str() : nullptr);
      break;
    }
    case 7:  // detached
      if (handler) {
        // Erased before the callback; the local reference keeps the handler alive until OnDetached
        // has returned.
        attached_handlers_.erase(sender);
        handler->OnDetached(0);
      }
      break;
    default:
      break;
  }
}

// Each message's data must be deleted exactly once. Cases that take their data out delete it
// themselves, set the pointer to null and return before the deletion at the end; the others leave
// it to that deletion.
void JanusClient2::OnMessage(rtc::Message* msg) {
  ZV_DCHECK_ON_SIGNAL();
  switch (msg->message_id) {
    case MSG_KEEPALIVE:
      // The chain ends by itself here once the session id is gone.
      if (!session_id_.empty()) {
        StartRequest(MakeRequest(ACTION_KEEPALIVE, nullptr));
        ArmKeepalive();
      }
      break;
    case MSG_START_REQUEST: {
      auto* data = static_cast<rtc::ScopedMessageData<JanusRequest>*>(msg->pdata);
      JanusRequest* request = data->release();
      delete data;
      msg->pdata = nullptr;
      SendRequestNow(request);
      return;
    }
    case MSG_LONG_POLL:
      long_poll_pausing_ = false;
      if (!session_id_.empty())
        LongPoll();
      break;
    case MSG_CHECK_UPDATE:
      CheckUpdate(update_interval_);
      break;
    case MSG_DISCONNECT: {
      int reason = static_cast<ReasonData*>(msg->pdata)->reason;
      delete msg->pdata;
      msg->pdata = nullptr;
      // The slots run while the session id and the handlers are still in place; they are cleared
      // right after.
      SignalDisConnect(reason);
      ClearOnSignal();
      return;
    }
    case MSG_CLOSE_HANDLER: {
      auto* data = static_cast<rtc::ScopedRefMessageData<JanusPluginHandler>*>(msg->pdata);
      // The message holds its own reference, so the handler stays alive until Close has returned
      // and the data is deleted below.
      if (data->data())
        data->data()->Close();
      break;
    }
    case MSG_REQUEST_TIMEOUT: {
      std::string transaction = static_cast<rtc::TypedMessageData<std::string>*>(msg->pdata)->data();
      delete msg->pdata;
      msg->pdata = nullptr;
      OnRequestTimeout(transaction);
      return;
    }
    default:
      break;
  }
  delete msg->pdata;
  msg->pdata = nullptr;
}

// ---- update check and download ------------------------------------------------------------------

bool JanusClient2::SetupUpdate(int interval_ms, const char* my_version, const char* url) {
  rtc::Thread* thread = signal_thread();
  if (!thread->IsCurrent()) {
    // The strings are copied for the call on the other thread, with a flag for null, because a
    // null version keeps the one set before whereas an empty version replaces it.
    std::string version = my_version ? my_version : "";
    std::string target = url ? url : "";
    bool has_version = my_version != nullptr;
    return thread->Invoke<bool>([=] {
      return SetupUpdate(interval_ms, has_version ? version.c_str() : nullptr, target.c_str());
    });
  }
  if (my_version)
    my_version_ = my_version;
  // Without a URL the gateway's own is used, as it stands at this moment; a later Connect does not
  // change it.
  update_url_ = (url && *url) ? url : server_url_;
  update_interval_ = interval_ms;
  LOG(LS_INFO) << "SetupUpdate " << interval_ms << ",myVer " << (my_version ? my_version : "")
               << "," << (url ? url : "");
  // Ends the earlier chain before a new one starts. An interval below 1 starts none, and otherwise
  // the first check comes after one full interval.
  thread->Clear(this, MSG_CHECK_UPDATE);
  if (interval_ms >= 1)
    thread->PostDelayed(interval_ms, this, MSG_CHECK_UPDATE);
  return true;
}

bool JanusClient2::CheckUpdate(int interval_ms) {
  // The check and its chain live on "ZVSignal", so SetupUpdate(0) and Clear stop them.
  rtc::Thread* thread = signal_thread();
  if (!thread->IsCurrent())
    return thread->Invoke<bool>([=] { return CheckUpdate(interval_ms); });
  AsyncHttpRequest* http = new AsyncHttpRequest(kJanusClientName, thread);
  SetupHttpRequest(http, update_url_);
  http->request().verb = rtc::HV_GET;
  http->set_retries(1);
  http->response().document.reset(new rtc::MemoryStream());
  http->SignalComplete.connect(this, &JanusClient2::OnCheckUpdateDone);
  http->Start();
  http->Release();
  // Scheduled without waiting for the result, so a failed check does not end the chain. The
  // argument sets only this first delay; OnMessage makes the later checks with update_interval_.
  if (interval_ms >= 1)
    thread->PostDelayed(interval_ms, this, MSG_CHECK_UPDATE);
  return true;
}

void JanusClient2::OnCheckUpdateDone(AsyncHttpRequest* http) {
  Json::Value json;
  if (!ParseJsonResponse(http, json) || !json.isObject()) {
    LOG(LS_WARNING) << "OnCheckUpdateDone" << ": " << "error: " << http->error() << ", scode:"
                    << http->response().scode;
    return;
  }
  const std::string version = ScalarText(json["version"]);
  LOG(LS_INFO) << "OnCheckUpdateDone" << ": " << "success " << version;
  // Versions are compared for equality, not for order, so an older one is reported as well. With
  // no version of our own set, each valid reply is reported.
  if (!my_version_.empty() && my_version_ == version)
    return;
  SignalUpdateInfo(json);
}

// True means that the download was started; the result comes through SignalDownloadDone. The data
// goes to a file with ".tmp" added, so the target path appears only when the download is complete.
// Unlike the session calls it is not moved to the signal thread but runs for the calling thread.
bool JanusClient2::DownloadFile(const char* url, const char* path, bool resume) {
  if (!url || !*url) {
    LOG(LS_INFO) << "url param error";
    return false;
  }
  if (!path || !*path) {
    LOG(LS_INFO) << "path param error";
    return false;
  }
  LOG(LS_INFO) << "DownloadFile " << url << "->" << path << ", bReuse=" << (resume ? 1 : 0);
  DownloadRequest* http = new DownloadRequest();
  http->tag_ = path;
  SetupHttpRequest(http, url);
  http->request().verb = rtc::HV_GET;
  http->set_timeout(kDownloadTimeoutMs);
  http->set_retries(kHttpRequestRetries);
  http->SignalComplete.connect(this, &JanusClient2::OnFileDownload);
  std::string temp = std::string(path) + ".tmp";
  std::unique_ptr<rtc::FileStream> file(new rtc::FileStream());
  int error = 0;
  // Append mode keeps what an earlier attempt has written; write mode empties the file.
  if (!file->Open(temp, resume ? "ab" : "wb", &error)) {
    LOG(LS_WARNING) << "DownloadFile: unable to open " << temp << " (" << error << ")";
    http->Release();
    return false;
  }
  size_t kept = 0;
  if (resume && file->GetSize(&kept) && kept > 0) {
    // 64-bit offset: a kept part of 2 GiB or more resumes at the right place.
    char range[40];
    // The size kept is also the offset of the first missing byte: with 1000 bytes on disk,
    // numbered 0 to 999, the request asks for "bytes=1000-".
    snprintf(range, sizeof(range), " bytes=%llu-", static_cast<unsigned long long>(kept));
    http->request().setHeader("Range", range);
    file->SetPosition(kept);
    http->ranged_ = true;
  }
  http->response().document.reset(file.release());
  http->Start();
  http->Release();
  return true;
}

void JanusClient2::OnFileDownload(AsyncHttpRequest* http) {
  DownloadRequest* download = static_cast<DownloadRequest*>(http);
  const std::string& path = download->tag_;
  uint32_t scode = http->response().scode;
  LOG(LS_INFO) << "OnFileDownload path=" << path << ",error:" << http->error() << ",scode:"
               << scode;
  // Closed before the move or the deletion, so that buffered data is on disk and the file is no
  // longer open under its old name.
  if (http->response().document)
    http->response().document->Close();
  std::string temp = path + ".tmp";
  // A resumed download answered with 200 is a failure and reports the code 200, so 0 alone means
  // success.
  bool ok = http->error() == 0 && scode >= 200 && scode <= 299 &&
            (!download->ranged_ || scode == 206);
  int code = 0;
  if (ok) {
    if (!rtc::Filesystem::MoveFile(rtc::Pathname(temp), rtc::Pathname(path))) {
      LOG(LS_WARNING) << "OnFileDownload: unable to move " << temp << " to " << path;
      // Here the finished ".tmp" file stays where it is, whereas a failed download deletes it, the
      // part kept for resuming included, and the next attempt starts from the beginning. The code
      // is then the network error if there was one, else the HTTP status.
      code = -1;
    }
  } else {
    rtc::Filesystem::DeleteFile(rtc::Pathname(temp));
    code = http->error() != 0 ? http->error() : static_cast<int>(scode);
  }
  SignalDownloadDone(path, code);
}

}  // namespace zelvo_rtc
