/*
 * Runs the gateway processes the room tests talk to and records what a room reports. The fake
 * gateway and the front each start a Python process, hand it the path of a port file and wait for
 * that file, so port_ stays 0, and ok() false, when the start or the wait fails. Tests then reach
 * the fake gateway through Control, on which the log reader and the event pushers are built.
 * RecordingObserver keeps events in the order they arrive, and Seen and Count query that store.
 */
#include "tests/zelvo_rtc/rooms/room_test_util.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace rooms_test {

using janus_test::FileExists;
using janus_test::ReadFile;
using janus_test::WriteFile;

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  reader.parse(text, value);
  return value;
}

// Only the sleeps count towards the limit: 10000 allows 1000 checks 10 ms apart, and the time the
// checks take comes on top.
bool WaitFile(const std::string& path, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (FileExists(path))
      return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

// ---- fake gateway ------------------------------------------------------------------------------

FakeVideoRoom::FakeVideoRoom(const Json::Value& script) {
  std::string script_path = dir_.File("script.json");
  WriteFile(script_path, Json::FastWriter().write(script));
  std::string port_file = dir_.File("port");
  std::string fixture = std::string(PELORIN_SOURCE_DIR) + "/tests/fixtures/rooms/fake_videoroom.py";
  if (!process_.Start({"python3", fixture, "--port-file", port_file, "--script", script_path},
                      dir_.File("fake.log")))
    return;
  if (WaitFile(port_file, 10000))
    port_ = atoi(ReadFile(port_file).c_str());
}

std::string FakeVideoRoom::http_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/janus";
}

std::string FakeVideoRoom::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/janus";
}

// A null arg is sent as an empty body. Any status but 200 comes back as a null value, which Bodies
// turns into an empty list and PushEvent into false.
Json::Value FakeVideoRoom::Control(const std::string& path, const Json::Value& arg) {
  std::string body = arg.isNull() ? "" : Json::FastWriter().write(arg);
  std::string reply;
  if (janus_test::HttpExchange(port_, "POST", path, body, &reply) != 200)
    return Json::Value();
  return Parse(reply);
}

std::vector<Json::Value> FakeVideoRoom::Bodies(const std::string& request) {
  std::vector<Json::Value> out;
  Json::Value log = Control("/control/log");
  for (Json::ArrayIndex i = 0; log.isArray() && i < log.size(); ++i) {
    const Json::Value& msg = log[i]["request"];
    if (msg["janus"].asString() != "message")
      continue;
    Json::Value body = msg["body"];
    if (!request.empty() && body["request"].asString() != request)
      continue;
    // Ids from the log entry, added to the copied body so that a test can tell which handle sent
    // it.
    body["_handle"] = log[i]["handle"];
    body["_session"] = log[i]["session"];
    out.push_back(body);
  }
  return out;
}

bool FakeVideoRoom::PushEvent(const Json::Value& session, const Json::Value& handle,
                              const Json::Value& event) {
  Json::Value arg;
  arg["session_id"] = session;
  arg["handle_id"] = handle;
  arg["event"] = event;
  return Control("/control/push", arg)["ok"].asBool();
}

bool FakeVideoRoom::PushPluginEvent(const Json::Value& session, const Json::Value& handle,
                                    const Json::Value& data, const Json::Value& jsep) {
  Json::Value event;
  event["janus"] = "event";
  event["plugindata"]["plugin"] = "janus.plugin.videoroom";
  event["plugindata"]["data"] = data;
  if (!jsep.isNull())
    event["jsep"] = jsep;
  return PushEvent(session, handle, event);
}

// ---- real gateway ------------------------------------------------------------------------------

namespace {

janus_test::RealJanusOptions VideoRoomOptions() {
  janus_test::RealJanusOptions options;
  options.plugins = {"videoroom"};
  options.plugin_configs["videoroom"] = "general: { }\n";
  return options;
}

}  // namespace

VideoRoomJanus::VideoRoomJanus() : janus_(VideoRoomOptions()) {}

GatewayFront::GatewayFront(const std::string& janus_ws_url) {
  std::string port_file = dir_.File("front.port");
  std::string front = std::string(PELORIN_SOURCE_DIR) + "/tools/gateway-front/front.py";
  if (!process_.Start({"/usr/bin/python3", front, "--janus", janus_ws_url, "--listen",
                       "127.0.0.1", "--port", "0", "--port-file", port_file},
                      dir_.File("front.log")))
    return;
  if (WaitFile(port_file, 10000))
    port_ = atoi(ReadFile(port_file).c_str());
}

std::string GatewayFront::http_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/janus";
}


// ---- observer ----------------------------------------------------------------------------------

void RecordingObserver::Add(const char* what, const zelvo_rtc::IdName& m, int value) {
  events.push_back({what, m.id, m.name, value});
}

void RecordingObserver::OnGotStats(const zelvo_rtc::IdName& m, const zelvo_rtc::MemberStats& s) {
  Add("stats", m, 0);
  stats.push_back(s);
}

// The filter is searched for each event's name, so "join,enter" picks both kinds, and the result
// follows the events' order, not the filter's. A filter with "roomclose" also lets "close" events
// through, because that name is part of it.
std::vector<std::string> RecordingObserver::Seen(const std::string& what) const {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (what.empty() || what.find(e.what) != std::string::npos)
      out.push_back(e.what + ":" + e.id + ":" + std::to_string(e.value));
  }
  return out;
}

// Compares the whole name, unlike Seen: Count("close") leaves "roomclose" out, and a list such as
// "join,enter" counts nothing.
size_t RecordingObserver::Count(const std::string& what) const {
  size_t n = 0;
  for (const Event& e : events)
    n += e.what == what ? 1 : 0;
  return n;
}

}  // namespace rooms_test

