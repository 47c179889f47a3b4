/*
 * Runs an echo session from attach to playing stream. A successful attach sends the wanted media
 * flags; the "ok" to that builds the connection and makes an offer, which the base sends on the
 * request from OnGotMyJsep, and the plugin's answer arrives through OnRemoteJsep. Later switches
 * send a new pair of flags over the same handle, and audio_ and video_ follow once the reply is
 * "ok".
 */
#include "zelvo_rtc/janus_plugin_echotest_handler.h"

#include "webrtc/base/logging.h"
#include "zelvo_rtc/janus_client2.h"

namespace zelvo_rtc {

JanusPluginEchoTestHandler::JanusPluginEchoTestHandler(JanusClient2* client)
    : JanusPluginHandler(client, TYPE_ECHOTEST), audio_(true), video_(true) {}

JanusPluginEchoTestHandler::~JanusPluginEchoTestHandler() {}

void JanusPluginEchoTestHandler::OnAttached(int result) {
  ZV_DCHECK_ON_SIGNAL();
  if (result != 0 || !client_)
    return;
  JanusRequest* request = MakeMediaRequest(audio_, video_);
  request->SignalResponse.connect(this, &JanusPluginEchoTestHandler::HandleAttachResp);
  client_->StartRequest(request);
}

void JanusPluginEchoTestHandler::OnMessage(const Json::Value& /*data*/) {}

void JanusPluginEchoTestHandler::OnRemoteJsep(const Json::Value& jsep) {
  ZV_DCHECK_ON_SIGNAL();
  SetRemoteJsep(jsep);
}

// No response slot is connected: the answer comes as a remote description, and the flags sent are
// the ones already in force.
JanusRequest* JanusPluginEchoTestHandler::OnGotMyJsep(
    webrtc::SessionDescriptionInterface* /*desc*/) {
  return MakeMediaRequest(audio_, video_);
}

bool JanusPluginEchoTestHandler::set_audio(bool on) {
  ZV_DCHECK_ON_SIGNAL();
  if (on == audio_)
    return false;
  // A message carries both flags, so the one not being switched goes out with its current value.
  SendMediaRequest(on, video_);
  return true;
}

bool JanusPluginEchoTestHandler::set_video(bool on) {
  ZV_DCHECK_ON_SIGNAL();
  if (on == video_)
    return false;
  SendMediaRequest(audio_, on);
  return true;
}

JanusRequest* JanusPluginEchoTestHandler::MakeMediaRequest(bool audio, bool video) {
  if (!client_)
    return nullptr;
  JanusRequest* request = client_->MakeMsgRequest(this, "");
  request->addBody("audio", audio).addBody("video", video);
  return request;
}

bool JanusPluginEchoTestHandler::SendMediaRequest(bool audio, bool video) {
  JanusRequest* request = MakeMediaRequest(audio, video);
  if (!request)
    return false;
  request->SignalResponse.connect(this, &JanusPluginEchoTestHandler::HandleMediaResp);
  return client_->StartRequest(request);
}

bool JanusPluginEchoTestHandler::IsOk(int code, const Json::Value& data) {
  // The response code and the plugin's own result must both agree; a "result" that is missing or
  // not a string counts as a failure.
  if (code != RESP_SUCCESS || !data.isObject())
    return false;
  const Json::Value& result = data["result"];
  return result.isString() && result.asString() == "ok";
}

void JanusPluginEchoTestHandler::HandleAttachResp(int code, const Json::Value& data,
                                                  JanusRequest* /*request*/) {
  // A repeated "ok" while the echo runs must not make a second offer.
  if (!IsOk(code, data) || connection_active())
    return;
  InitializePeerConnection();
  AddStreams(audio_, video_);
  CreateOffer();
}

void JanusPluginEchoTestHandler::HandleMediaResp(int code, const Json::Value& data,
                                                 JanusRequest* request) {
  if (!IsOk(code, data) || !request)
    return;
  // The reply says just "ok", so the new values are read back from the request that asked for
  // them.
  const Json::Value& audio = request->getBody("audio");
  const Json::Value& video = request->getBody("video");
  if (audio.isBool())
    audio_ = audio.asBool();
  if (video.isBool())
    video_ = video.asBool();
  LOG(LS_INFO) << ToString() << ": " << "HandleSetResp success audio=" << (audio_ ? 1 : 0)
               << ",video=" << (video_ ? 1 : 0);
}

}  // namespace zelvo_rtc
