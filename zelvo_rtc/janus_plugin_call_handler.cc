/*
 * Drives one-to-one calls: host operations become plugin messages, and plugin events and session
 * descriptions come back through OnMessage and OnRemoteJsep. Placing and answering a call both
 * build the connection, streams and data channel; is_caller_ then decides in OnGotMyJsep whether
 * the local description travels with "call" or "accept". An incoming call takes two steps, the
 * event and then its offer, and expect_offer_ and incoming_offer_ bridge the gap until the host
 * answers. OnHangup resets this state whether the far end or the host ends the call.
 */
#include "zelvo_rtc/janus_plugin_call_handler.h"

#include "webrtc/base/logging.h"
#include "zelvo_rtc/janus_client2.h"

namespace zelvo_rtc {

namespace {

// A const Json lookup needs an object or null, hence the isObject tests before indexing. A
// non-empty return also tells the caller that data["result"] is an object and may be indexed.
std::string EventOf(const Json::Value& data) {
  if (!data.isObject() || !data["result"].isObject())
    return std::string();
  const Json::Value& event = data["result"]["event"];
  return event.isString() ? event.asString() : std::string();
}

std::string TextOf(const Json::Value& value) {
  return value.isString() ? value.asString() : std::string();
}

}  // namespace

std::string PluginErrorText(const Json::Value& data) {
  if (!data.isObject())
    return std::string();
  Json::FastWriter writer;
  std::string text = writer.write(RedactJson(data["error"]));
  // FastWriter ends its text with a newline, which would break the one-line log entry.
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

JanusPluginCallHandler::JanusPluginCallHandler(JanusClient2* client)
    : JanusPluginHandler(client, TYPE_VIDEOCALL), is_caller_(false), expect_offer_(false) {}

JanusPluginCallHandler::~JanusPluginCallHandler() {}

void JanusPluginCallHandler::OnAttached(int /*result*/) {}

bool JanusPluginCallHandler::Register(const char* user) {
  ZV_DCHECK_ON_SIGNAL();
  // Null falls back to the confirmed name, but an empty string does not and is refused below.
  std::string name = user ? user : username_;
  if (name.empty()) {
    LOG(LS_INFO) << ToString() << ": " << "register without user";
    return false;
  }
  LOG(LS_INFO) << ToString() << ": " << "register with " << name;
  JanusRequest* request = MakeRequest("register", &JanusPluginCallHandler::HandleRegisterResp);
  if (!request)
    return false;
  request->addBody("username", name);
  client_->StartRequest(request);
  return true;
}

bool JanusPluginCallHandler::LoadUserList() {
  ZV_DCHECK_ON_SIGNAL();
  LOG(LS_INFO) << ToString() << ": " << "GetUserList";
  JanusRequest* request = MakeRequest("list", &JanusPluginCallHandler::HandleListResp);
  if (!request)
    return false;
  client_->StartRequest(request);
  return true;
}

bool JanusPluginCallHandler::MakeCall(const char* peer) {
  ZV_DCHECK_ON_SIGNAL();
  if (peer)
    peer_ = peer;
  if (peer_.empty()) {
    LOG(LS_INFO) << ToString() << ": " << "Call without user";
    return false;
  }
  if (connection_active()) {
    LOG(LS_INFO) << ToString() << ": " << "can't MakeCall for exist connection";
    return false;
  }
  LOG(LS_INFO) << ToString() << ": " << "Call " << (peer ? peer : "");
  // Set before the offer is asked for: a description may be ready inside CreateOffer.
  is_caller_ = true;
  InitializePeerConnection();
  // Streams and the data channel join before CreateOffer, because the offer describes what the
  // connection holds at that moment.
  AddStreams(true, true);
  CreateDataChannel(true);
  CreateOffer();
  return true;
}

bool JanusPluginCallHandler::AnswerCall(const char* peer) {
  ZV_DCHECK_ON_SIGNAL();
  if (!peer) {
    LOG(LS_INFO) << ToString() << ": " << "AnswerCall args error";
    return false;
  }
  if (connection_active()) {
    LOG(LS_INFO) << ToString() << ": " << "can't AnswerCall for exist connection";
    return false;
  }
  LOG(LS_INFO) << ToString() << ": " << "AnswerCall " << peer;
  peer_ = peer;
  is_caller_ = false;
  InitializePeerConnection();
  AddStreams(true, true);
  CreateDataChannel(true);
  // Answered after the event: the offer that came with it is answered now. Answered from inside
  // SignalIncomingCall, the offer is still to come and OnRemoteJsep answers it.
  if (!incoming_offer_.isNull()) {
    Json::Value offer;
    // Swapping leaves incoming_offer_ null, so the same offer cannot be answered twice.
    offer.swap(incoming_offer_);
    expect_offer_ = false;
    CreateAnswer(offer);
  }
  return true;
}

bool JanusPluginCallHandler::Hangup() {
  ZV_DCHECK_ON_SIGNAL();
  // The message is started before Close, which detaches the handle it is addressed to.
  JanusRequest* request = MakeRequest("hangup", &JanusPluginCallHandler::HandleHangupResp);
  if (request)
    client_->StartRequest(request);
  Close();
  return true;
}

// Called by the base's OnSuccess, which puts the description on the returned request and starts
// it, so the request must not be started here. Null, without a client, sends nothing.
JanusRequest* JanusPluginCallHandler::OnGotMyJsep(webrtc::SessionDescriptionInterface* /*desc*/) {
  if (is_caller_) {
    JanusRequest* request = MakeRequest("call", &JanusPluginCallHandler::HandleMakeCallResp);
    if (request)
      request->addBody("username", peer_);
    LOG(LS_INFO) << ToString() << ": " << "call " << peer_;
    return request;
  }
  LOG(LS_INFO) << ToString() << ": " << "accept with sdp";
  return MakeRequest("accept", &JanusPluginCallHandler::HandleAnswerCallResp);
}

void JanusPluginCallHandler::HandleRegisterResp(int /*code*/, const Json::Value& data,
                                                JanusRequest* /*request*/) {
  if (EventOf(data) != "registered")
    return;
  // The name is stored once the gateway confirms it, and the confirmation triggers the list
  // request that ends in SignalUserList.
  username_ = TextOf(data["result"]["username"]);
  LOG(LS_INFO) << ToString() << ": " << "registered with " << username_;
  LoadUserList();
}

// A reply without a "list" member keeps the old users and raises no signal, while a "list" that is
// not an array empties them and does signal.
void JanusPluginCallHandler::HandleListResp(int code, const Json::Value& data,
                                            JanusRequest* /*request*/) {
  if (code != RESP_SUCCESS || !data.isObject() || !data["result"].isObject() ||
      !data["result"].isMember("list"))
    return;
  ParseUserList(data["result"]["list"]);
}

void JanusPluginCallHandler::ParseUserList(const Json::Value& list) {
  users_.clear();
  if (list.isArray()) {
    for (const Json::Value& user : list) {
      std::string name = TextOf(user);
      LOG(LS_INFO) << ToString() << ": " << "GotUser [" << name << "]";
      users_.push_back(name);
    }
  }
  SignalUserList(this, users_);
}

void JanusPluginCallHandler::HandleMakeCallResp(int /*code*/, const Json::Value& data,
                                                JanusRequest* /*request*/) {
  if (EventOf(data) == "calling")
    LOG(LS_INFO) << ToString() << ": " << "Waiting for the peer to answer...";
}

void JanusPluginCallHandler::HandleAnswerCallResp(int /*code*/, const Json::Value& /*data*/,
                                                  JanusRequest* /*request*/) {}

void JanusPluginCallHandler::HandleHangupResp(int /*code*/, const Json::Value& /*data*/,
                                              JanusRequest* /*request*/) {}

void JanusPluginCallHandler::OnMessage(const Json::Value& data) {
  ZV_DCHECK_ON_SIGNAL();
  if (!data.isObject() || !data.isMember("result")) {
    LOG(LS_WARNING) << ToString() << ": " << PluginErrorText(data);
    return;
  }
  const Json::Value& result = data["result"];
  // When "result" is not an object the event is empty and no branch below runs, so result is not
  // indexed.
  std::string event = EventOf(data);
  if (event == "incomingcall") {
    OnIncomingCall(TextOf(result["username"]));
  } else if (event == "accepted") {
    if (!result.isMember("username")) {
      LOG(LS_INFO) << ToString() << ": " << "Call started!";
      return;
    }
    peer_ = TextOf(result["username"]);
    SignalCallAccepted(this, peer_.c_str());
    LOG(LS_INFO) << ToString() << ": " << peer_ << " accepted the call!";
  } else if (event == "hangup") {
    // OnHangup clears peer_, so the name is copied for the signal, which comes last so that a slot
    // finds the old call already reset.
    std::string peer = peer_;
    OnHangup("");
    SignalCallHangup(this, peer.c_str());
  }
}

void JanusPluginCallHandler::OnIncomingCall(const std::string& caller) {
  // Busy is decided before the host sees the call, so an AnswerCall from inside the signal
  // answers this call instead of counting as a call in progress.
  if (connection_active()) {
    LOG(LS_INFO) << ToString() << ": " << "skip " << caller << "'s call for busy";
    expect_offer_ = false;
    Hangup();
    return;
  }
  LOG(LS_INFO) << ToString() << ": " << "Incoming call from " << caller << "!";
  incoming_offer_ = Json::Value();
  // Set before the signal: a slot that hangs up clears it through OnHangup, and setting it
  // afterwards would undo that.
  expect_offer_ = true;
  SignalIncomingCall(this, caller.c_str());
}

// The role gives the description its meaning. For the caller it is the answer and is just applied;
// for the called side it is an offer, answered at once if AnswerCall has made the connection, held
// if the host has yet to decide, and dropped if no call was announced.
void JanusPluginCallHandler::OnRemoteJsep(const Json::Value& jsep) {
  ZV_DCHECK_ON_SIGNAL();
  if (is_caller_) {
    SetRemoteJsep(jsep);
    return;
  }
  if (connection_active()) {
    expect_offer_ = false;
    CreateAnswer(jsep);
    return;
  }
  if (expect_offer_)
    incoming_offer_ = jsep;  // answered by a later AnswerCall
}

void JanusPluginCallHandler::OnHangup(const char* reason) {
  ZV_DCHECK_ON_SIGNAL();
  is_caller_ = false;
  peer_.clear();
  expect_offer_ = false;
  incoming_offer_ = Json::Value();
  JanusPluginHandler::OnHangup(reason);
}

}  // namespace zelvo_rtc
