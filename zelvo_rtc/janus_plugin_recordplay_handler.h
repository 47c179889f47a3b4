#ifndef ZELVO_RTC_JANUS_PLUGIN_RECORDPLAY_HANDLER_H_
#define ZELVO_RTC_JANUS_PLUGIN_RECORDPLAY_HANDLER_H_

#include <json/json.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "webrtc/base/sigslot.h"
#include "zelvo_rtc/janus_plugin_call_handler.h"
#include "zelvo_rtc/janus_plugin_handler.h"

namespace zelvo_rtc {

// One recording of the gateway's list.
struct Recorder {
  bool audio = false;
  bool video = false;
  int64_t id = 0;
  std::string name;
  std::string date;  // as the gateway writes it
};

// A handle on the gateway's record-and-play plugin: lists the recordings, records the local
// camera and microphone under a name, plays a recording back through the remote render, seeks,
// refreshes the gateway's list and stops. One thing at a time: Record and Play drop the previous
// connection first.
// Threading: made by the host, then used only on "ZVSignal", where SignalRecordList is emitted
// synchronously; no lock.
class JanusPluginRecordPlayHandler : public JanusPluginHandler {
 public:
  explicit JanusPluginRecordPlayHandler(JanusClient2* client);
  ~JanusPluginRecordPlayHandler() override;

  void OnAttached(int result) override;
  void OnMessage(const Json::Value& data) override;
  void OnRemoteJsep(const Json::Value& jsep) override;
  void OnHangup(const char* reason) override;
  JanusRequest* OnGotMyJsep(webrtc::SessionDescriptionInterface* desc) override;

  bool LoadRecordList();
  // Null records under the last name again.
  void Record(const char* name);
  bool Play(int64_t id);
  // Refused (false) while recording.
  bool Seek(int64_t pos);
  bool Update();
  bool Stop();
  void SetBandwidth(int bitrate, int keyframe_interval);
  void ParseList(const Json::Value& list);

  void HandleListResp(int code, const Json::Value& data, JanusRequest* request);
  void HandlePlayResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleSeekResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleUpdateResp(int code, const Json::Value& data, JanusRequest* request);
  void HandleStopResp(int code, const Json::Value& data, JanusRequest* request);

  const std::string& record_name() const { return record_name_; }
  const std::vector<Recorder>& records() const { return records_; }
  bool is_recording() const { return is_recording_; }
  bool is_playing() const { return is_playing_; }

  using JanusPluginHandler::OnMessage;

  sigslot::signal1<const std::vector<Recorder>&, sigslot::single_threaded> SignalRecordList;

 private:
  typedef void (JanusPluginRecordPlayHandler::*ReplyHandler)(int, const Json::Value&,
                                                            JanusRequest*);
  JanusRequest* MakeRequest(const char* name, ReplyHandler reply) {
    return MakePluginRequest(this, name, reply);
  }
  bool Send(JanusRequest* request);
  void OnStatus(const Json::Value& result);

  std::string record_name_;
  std::vector<Recorder> records_;
  bool is_recording_;
  // Set by "preparing"; cleared by Record, Play and every hang-up, so that a later recording
  // offers with "record" instead of "start".
  bool is_playing_;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_PLUGIN_RECORDPLAY_HANDLER_H_
