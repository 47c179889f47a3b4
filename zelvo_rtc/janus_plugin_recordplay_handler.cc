/*
 * Turns calls to record, play, seek and stop into plugin requests, and the gateway's replies and
 * events into two flags and a list of recordings. is_recording_ and is_playing_ steer the SDP
 * exchange: when recording, the local side offers and the gateway answers; when playing, the
 * gateway offers after its "preparing" status and the local side answers. A flag therefore has to
 * be set before the description it governs arrives. A finished stop clears both flags and loads
 * the list again, which reaches listeners through SignalRecordList.
 */
#include "zelvo_rtc/janus_plugin_recordplay_handler.h"

#include "webrtc/api/test/fakeconstraints.h"
#include "webrtc/base/json.h"
#include "webrtc/base/logging.h"
#include "zelvo_rtc/janus_client2.h"

namespace zelvo_rtc {

namespace {

// Reads a JSON integer as signed. A value above the int64 maximum passes the second test and
// wraps: 18446744073709551615 becomes -1. Null and text give 0.
int64_t Int64Of(const Json::Value& value) {
  if (value.isInt64())
    return value.asInt64();
  if (value.isUInt64())
    return static_cast<int64_t>(value.asUInt64());
  return 0;
}

// Accepts text or an integer, so an id of 42 and an id of "42" both come out as "42". Null,
// booleans and objects give an empty string.
std::string TextOf(const Json::Value& value) {
  if (value.isString())
    return value.asString();
  if (value.isInt64())
    return std::to_string(value.asInt64());
  if (value.isUInt64())
    return std::to_string(value.asUInt64());
  return std::string();
}

// The reply's "recordplay" word, for the log.
std::string WordOf(const Json::Value& data) {
  return data.isObject() ? TextOf(data["recordplay"]) : std::string();
}

std::string StatusOf(const Json::Value& data) {
  // Both levels are tested before the lookup, because jsoncpp takes a key on an object or null,
  // not on a string or a number.
  if (!data.isObject() || !data["result"].isObject())
    return std::string();
  return TextOf(data["result"]["status"]);
}

}  // namespace

JanusPluginRecordPlayHandler::JanusPluginRecordPlayHandler(JanusClient2* client)
    : JanusPluginHandler(client, TYPE_RECORDPLAY), is_recording_(false), is_playing_(false) {}

JanusPluginRecordPlayHandler::~JanusPluginRecordPlayHandler() {}

void JanusPluginRecordPlayHandler::OnAttached(int result) {
  ZV_DCHECK_ON_SIGNAL();
  if (result == 0)
    LoadRecordList();
}

// A null request gives false before client_ is touched.
bool JanusPluginRecordPlayHandler::Send(JanusRequest* request) {
  return request && client_->StartRequest(request);
}

bool JanusPluginRecordPlayHandler::LoadRecordList() {
  ZV_DCHECK_ON_SIGNAL();
  return Send(MakeRequest("list", &JanusPluginRecordPlayHandler::HandleListResp));
}

// A reply without "list" leaves records_ as it was and emits nothing.
void JanusPluginRecordPlayHandler::HandleListResp(int /*code*/, const Json::Value& data,
                                                  JanusRequest* /*request*/) {
  if (data.isObject() && data.isMember("list"))
    ParseList(data["list"]);
}

// Replaces records_ rather than adding to it. A value that isn't an array leaves it empty, and the
// signal still goes out, so listeners can drop their old entries.
void JanusPluginRecordPlayHandler::ParseList(const Json::Value& list) {
  records_.clear();
  if (list.isArray()) {
    for (const Json::Value& item : list) {
      if (!item.isObject())
        continue;
      Recorder record;
      record.id = Int64Of(item["id"]);
      record.date = TextOf(item["date"]);
      record.name = TextOf(item["name"]);
      // A flag that can't be read as a boolean counts as false, here and for video.
      if (!rtc::GetBoolFromJson(item["audio"], &record.audio))
        record.audio = false;
      if (!rtc::GetBoolFromJson(item["video"], &record.video))
        record.video = false;
      LOG(LS_INFO) << ToString() << ": " << "Got Record " << record.id << "," << record.name
                   << " date:" << record.date;
      records_.push_back(record);
    }
  }
  SignalRecordList(records_);
  LOG(LS_INFO) << ToString() << ": " << " ParseList Got " << records_.size() << " Records";
}

void JanusPluginRecordPlayHandler::Record(const char* name) {
  ZV_DCHECK_ON_SIGNAL();
  DeletePeerConnection();
  if (name)
    record_name_ = name;
  // Both flags are settled before the offer is created, since OnGotMyJsep reads them to choose
  // "record" and add the name.
  is_recording_ = true;
  is_playing_ = false;
  InitializePeerConnection();
  // The streams go in before CreateOffer, so that the offer describes them.
  AddStreams(true, true);
  if (!peer_connection_)
    return;
  // Send only: the gateway records, it sends nothing back.
  webrtc::FakeConstraints constraints;
  constraints.SetMandatoryReceiveAudio(false);
  constraints.SetMandatoryReceiveVideo(false);
  peer_connection_->CreateOffer(this, &constraints);
}

// Makes no local offer. The old connection is dropped here, and OnRemoteJsep makes a new one when
// the gateway's own description comes.
bool JanusPluginRecordPlayHandler::Play(int64_t id) {
  ZV_DCHECK_ON_SIGNAL();
  DeletePeerConnection();
  JanusRequest* request = MakeRequest("play", &JanusPluginRecordPlayHandler::HandlePlayResp);
  if (request)
    request->addBody("id", static_cast<long long>(id));
  bool sent = Send(request);
  is_recording_ = false;
  is_playing_ = false;  // until the gateway's "preparing"
  return sent;
}

// Changes no state: is_playing_ follows the "preparing" status handled in OnStatus.
void JanusPluginRecordPlayHandler::HandlePlayResp(int /*code*/, const Json::Value& data,
                                                  JanusRequest* /*request*/) {
  if (StatusOf(data) == "playing")
    LOG(LS_INFO) << ToString() << ": " << "Playout has started!";
}

bool JanusPluginRecordPlayHandler::Seek(int64_t pos) {
  ZV_DCHECK_ON_SIGNAL();
  if (is_recording_) {
    LOG(LS_WARNING) << ToString() << ": " << "only support seek in play! skip " << pos;
    return false;
  }
  JanusRequest* request = MakeRequest("seek", &JanusPluginRecordPlayHandler::HandleSeekResp);
  if (request)
    request->addBody("pos", static_cast<long long>(pos));
  Send(request);
  return true;
}

void JanusPluginRecordPlayHandler::HandleSeekResp(int /*code*/, const Json::Value& data,
                                                  JanusRequest* request) {
  // The position is read back from the request, so the log pairs the reply with the seek it
  // answers.
  std::string pos = request ? TextOf(request->getBody("pos")) : std::string();
  LOG(LS_INFO) << ToString() << ": " << "seek " << pos << " return " << WordOf(data);
}

bool JanusPluginRecordPlayHandler::Update() {
  ZV_DCHECK_ON_SIGNAL();
  return Send(MakeRequest("update", &JanusPluginRecordPlayHandler::HandleUpdateResp));
}

void JanusPluginRecordPlayHandler::HandleUpdateResp(int /*code*/, const Json::Value& data,
                                                    JanusRequest* /*request*/) {
  LOG(LS_INFO) << ToString() << ": " << "update return " << WordOf(data);
}

bool JanusPluginRecordPlayHandler::Stop() {
  ZV_DCHECK_ON_SIGNAL();
  return Send(MakeRequest("stop", &JanusPluginRecordPlayHandler::HandleStopResp));
}

void JanusPluginRecordPlayHandler::HandleStopResp(int /*code*/, const Json::Value& data,
                                                  JanusRequest* /*request*/) {
  // A reply with another status, or with none, leaves the session running.
  if (StatusOf(data) != "stopped")
    return;
  LOG(LS_INFO) << ToString() << ": " << "Session has stopped!";
  // Takes the same path as a hang-up, so both flags are clear before the list is asked for again.
  OnHangup(nullptr);
  LoadRecordList();
}

void JanusPluginRecordPlayHandler::SetBandwidth(int bitrate, int keyframe_interval) {
  ZV_DCHECK_ON_SIGNAL();
  if (!client_)
    return;
  Json::Value body;
  body["request"] = "configure";
  body["video-bitrate-max"] = bitrate;
  body["video-keyframe-interval"] = keyframe_interval;
  client_->SendPluginMessage(this, body, Json::Value());
}

JanusRequest* JanusPluginRecordPlayHandler::OnGotMyJsep(
    webrtc::SessionDescriptionInterface* /*desc*/) {
  // Playing is tested first, so the answer goes out with "start" even if is_recording_ is set too.
  if (is_playing_) {
    LOG(LS_INFO) << ToString() << ": " << "accept with sdp";
    return MakeRequest("start", nullptr);
  }
  // With neither flag set, there is no request for the description to go with.
  if (!is_recording_)
    return nullptr;
  JanusRequest* request = MakeRequest("record", nullptr);
  if (request)
    request->addBody("name", record_name_);
  LOG(LS_INFO) << ToString() << ": " << "record " << record_name_ << " with sdp";
  return request;
}

void JanusPluginRecordPlayHandler::OnRemoteJsep(const Json::Value& jsep) {
  ZV_DCHECK_ON_SIGNAL();
  // While recording, this is the gateway's answer to the offer made in Record.
  if (is_recording_)
    SetRemoteJsep(jsep);
  if (is_playing_) {
    // While playing, this is the gateway's offer. Play deleted the earlier connection, so one is
    // set up before answering.
    InitializePeerConnection();
    CreateAnswer(jsep);
  }
}

void JanusPluginRecordPlayHandler::OnMessage(const Json::Value& data) {
  ZV_DCHECK_ON_SIGNAL();
  if (!data.isObject() || (!data.isMember("result") && !data.isMember("data"))) {
    LOG(LS_WARNING) << ToString() << ": " << PluginErrorText(data);
    return;
  }
  // A message with "data" alone gives null here and is passed over without a warning.
  const Json::Value& result = data["result"];
  if (result.isObject() && result.isMember("status"))
    OnStatus(result);
}

void JanusPluginRecordPlayHandler::OnStatus(const Json::Value& result) {
  std::string status = TextOf(result["status"]);
  if (status == "preparing") {
    LOG(LS_INFO) << ToString() << ": " << "Preparing the recording playout";
    // Has to happen before the gateway's offer is handled: OnRemoteJsep does nothing while both
    // flags are false.
    is_playing_ = true;
  } else if (status == "recording") {
    is_recording_ = true;
    LOG(LS_INFO) << ToString() << ": " << "recording with id " << TextOf(result["id"]);
  } else if (status == "slow_link" && result.isMember("uplink")) {
    // The presence of "uplink" is what counts; its value isn't read.
    SetBandwidth(1000, 15000);
  }
}

void JanusPluginRecordPlayHandler::OnHangup(const char* reason) {
  ZV_DCHECK_ON_SIGNAL();
  JanusPluginHandler::OnHangup(reason);
  is_recording_ = false;
  is_playing_ = false;
}

}  // namespace zelvo_rtc
