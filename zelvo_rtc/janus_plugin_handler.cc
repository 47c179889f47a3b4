#include "zelvo_rtc/janus_plugin_handler.h"

#include <stdio.h>

#include "webrtc/base/logging.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"

namespace zelvo_rtc {

const char* const kJanusPluginNames[] = {
    "janus.plugin.none",      "janus.plugin.echotest",  "janus.plugin.audiobridge",
    "janus.plugin.recordplay", "janus.plugin.sip",      "janus.plugin.streaming",
    "janus.plugin.videocall", "janus.plugin.videoroom", "janus.plugin.voicemail",
};

JanusPluginHandler::JanusPluginHandler(JanusClient2* client, Type type)
    : client_(client),
      type_(type),
      receiving_audio_(false),
      receiving_video_(false),
      webrtc_up_(false),
      capture_name_(JanusDevice::Instance()->default_video_device_) {
  name_[0] = '\0';
}

JanusPluginHandler::~JanusPluginHandler() {
  JanusPluginHandler::DeletePeerConnection();
}

const char* JanusPluginHandler::name() const {
  return (type_ >= TYPE_NONE && type_ < TYPE_COUNT) ? kJanusPluginNames[type_]
                                                    : kJanusPluginNames[TYPE_NONE];
}

const char* JanusPluginHandler::ToString() {
  if (name_[0] == '\0')
    SetupName();
  return name_;
}

void JanusPluginHandler::SetupName() {
  if (handle_id_.empty())
    snprintf(name_, kNameSize, "%s", name());
  else
    snprintf(name_, kNameSize, "%s(%s)", name(), handle_id_.c_str());
}

void JanusPluginHandler::OnAddStream(webrtc::MediaStreamInterface* /*stream*/) {
  LOG(LS_INFO) << ToString() << ": " << "OnAddStream";
}

void JanusPluginHandler::OnRemoveStream(webrtc::MediaStreamInterface* /*stream*/) {
  LOG(LS_INFO) << ToString() << ": " << "OnRemoveStream";
}

void JanusPluginHandler::OnDataChannel(webrtc::DataChannelInterface* /*channel*/) {
  LOG(LS_INFO) << ToString() << ": " << "OnDataChannel";
}

void JanusPluginHandler::OnRenegotiationNeeded() {
  LOG(LS_INFO) << ToString() << ": " << "OnRenegotiationNeeded";
}

void JanusPluginHandler::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  if (!candidate) {
    LOG(LS_INFO) << ToString() << ": " << "OnIceComplete";
    if (client_) {
      Json::Value completed;
      completed["completed"] = true;
      client_->SendPluginTrickle(this, completed);
    }
  }
}

void JanusPluginHandler::OnIceConnectionReceivingChange(bool receiving) {
  LOG(LS_INFO) << ToString() << ": " << "OnIceConnectionReceivingChange " << (receiving ? 1 : 0);
}

void JanusPluginHandler::OnDetached(int result) {
  LOG(LS_INFO) << ToString() << ": " << "OnDetached " << result;
}

void JanusPluginHandler::OnHangup(const char* reason) {
  LOG(LS_INFO) << ToString() << ": " << "OnHangup " << (reason ? reason : "unknown reason");
  DeletePeerConnection();
}

void JanusPluginHandler::OnRecvData(const char* /*data*/, int /*size*/) {}

void JanusPluginHandler::OnDataState(int /*state*/) {}

void JanusPluginHandler::OnReceivingVideo(bool on) {
  receiving_video_ = on;
}

void JanusPluginHandler::OnReceivingAudio(bool on) {
  receiving_audio_ = on;
}

void JanusPluginHandler::OnWebrtcUp(bool up) {
  webrtc_up_ = up;
}

std::string JanusPluginHandler::RenderId(bool /*local*/) {
  // No stream is held by this base; the label part stays empty.
  return handle_id_;
}

void JanusPluginHandler::Close() {
  OnHangup("ByClose");
  if (client_)
    client_->DetachPlugin(this);
}

cricket::VideoCapturer* JanusPluginHandler::OpenVideoCaptureDevice() {
  LOG(LS_WARNING) << ToString() << ": " << "OpenVideoCaptureDevice: no camera capture here";
  return nullptr;
}

void JanusPluginHandler::DeletePeerConnection() {
  receiving_audio_ = false;
  receiving_video_ = false;
  webrtc_up_ = false;
}

void JanusPluginHandler::OnIceComplete() {
  LOG(LS_INFO) << ToString() << ": " << "OnIceComplete";
}

void JanusPluginHandler::OnMessage(const webrtc::DataBuffer& /*buffer*/) {
  LOG(LS_INFO) << ToString() << ": " << "OnRecvData";
}

void JanusPluginHandler::OnStateChange() {
  LOG(LS_WARNING) << ToString() << ": " << "OnStateChange without data_channel";
}

void JanusPluginHandler::OnSuccess(webrtc::SessionDescriptionInterface* /*desc*/) {
  LOG(LS_WARNING) << ToString() << ": " << "OnSuccess without peer connection";
}

void JanusPluginHandler::OnFailure(const std::string& error) {
  LOG(LS_ERROR) << ToString() << ": " << "OnFailure " << error;
}

JanusRequest* JanusPluginHandler::OnGotMyJsep(webrtc::SessionDescriptionInterface* /*desc*/) {
  return client_ ? client_->MakeMsgRequest(this, "") : nullptr;
}

void JanusPluginHandler::OnGotStat(const char* /*key*/, const MemberStats& /*stats*/) {}

void JanusPluginHandler::OnStartRender(RenderBase* /*render*/) {}

}  // namespace zelvo_rtc
