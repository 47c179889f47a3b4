#ifndef TESTS_ZELVO_RTC_ROOMS_ROOM_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_ROOMS_ROOM_TEST_UTIL_H_

#include <json/json.h>

#include <string>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_room_types.h"

namespace rooms_test {

// The fake gateway with the videoroom extension of tests/fixtures/rooms on 127.0.0.1.
class FakeVideoRoom {
 public:
  explicit FakeVideoRoom(const Json::Value& script);
  bool ok() const { return port_ > 0; }
  std::string http_url() const;
  std::string ws_url() const;
  Json::Value Control(const std::string& path, const Json::Value& arg = Json::Value());
  // Plugin message bodies received so far, in order, with their handle id as "_handle".
  std::vector<Json::Value> Bodies(const std::string& request = "");
  // Pushes a plugin event {"plugindata":{"plugin":..., "data": data}} to a handle.
  bool PushPluginEvent(const Json::Value& session, const Json::Value& handle,
                       const Json::Value& data, const Json::Value& jsep = Json::Value());
  bool PushEvent(const Json::Value& session, const Json::Value& handle, const Json::Value& event);

 private:
  janus_test::TempDir dir_;
  janus_test::Process process_;
  int port_ = 0;
};

// The Debian gateway with the videoroom plugin, its HTTP and WebSocket transports on free
// loopback ports.
class VideoRoomJanus {
 public:
  VideoRoomJanus();
  bool ok() const { return janus_.ok(); }
  std::string http_url() const { return janus_.http_url(); }
  std::string ws_url() const { return janus_.ws_url() + "/janus"; }
  std::string log() const { return janus_.log(); }

 private:
  janus_test::RealJanus janus_;
};

// The gateway front of tools/gateway-front before a gateway's WebSocket: the muxed-listener and
// listener requests over the stock plugin, offers labelled per member.
class GatewayFront {
 public:
  explicit GatewayFront(const std::string& janus_ws_url);
  bool ok() const { return port_ > 0; }
  std::string http_url() const;
  std::string log() const { return janus_test::ReadFile(dir_.File("front.log")); }

 private:
  janus_test::TempDir dir_;
  janus_test::Process process_;
  int port_ = 0;
};

// A videoroom handle used only for administration: it joins no room when attached.
class AdminHandler : public zelvo_rtc::JanusPluginVideoRoomHandler {
 public:
  explicit AdminHandler(zelvo_rtc::JanusClient2* client)
      : zelvo_rtc::JanusPluginVideoRoomHandler(client) {}
  void OnAttached(int code) override { attached = code; }
  int attached = -2;
};

// Records every room event.
class RecordingObserver : public zelvo_rtc::IRoomObserver {
 public:
  struct Event {
    std::string what;
    std::string id;
    std::string name;
    int value;
  };
  void OnMemberEnter(const zelvo_rtc::IdName& m) override { Add("enter", m, 0); }
  void OnMemberLeave(const zelvo_rtc::IdName& m) override { Add("leave", m, 0); }
  void OnMemberOpen(const zelvo_rtc::IdName& m, int r) override { Add("open", m, r); }
  void OnMemberClose(const zelvo_rtc::IdName& m, int r) override { Add("close", m, r); }
  void OnMemberSwitch(const zelvo_rtc::IdName& m, int r) override { Add("switch", m, r); }
  void OnRoomClose(int room) override { Add("roomclose", zelvo_rtc::IdName(), room); }
  void OnJoinRoom(int room, const zelvo_rtc::IdName& me) override { Add("join", me, room); }
  void OnGotStats(const zelvo_rtc::IdName& m, const zelvo_rtc::MemberStats& s) override;
  void OnDisconnect(int reason) override { Add("disconnect", zelvo_rtc::IdName(), reason); }
  void OnConnect() override { Add("connect", zelvo_rtc::IdName(), 0); }

  // "what:id:value" for each event of those kinds (all kinds when empty), in order.
  std::vector<std::string> Seen(const std::string& what = "") const;
  size_t Count(const std::string& what) const;

  std::vector<Event> events;
  std::vector<zelvo_rtc::MemberStats> stats;

 private:
  void Add(const char* what, const zelvo_rtc::IdName& m, int value);
};

}  // namespace rooms_test

#endif  // TESTS_ZELVO_RTC_ROOMS_ROOM_TEST_UTIL_H_
