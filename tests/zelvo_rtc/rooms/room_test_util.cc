#include "tests/zelvo_rtc/rooms/room_test_util.h"

#include <glob.h>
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

bool WaitFile(const std::string& path, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (FileExists(path))
      return true;
    usleep(10000);
  }
  return false;
}

std::string JanusLib() {
  glob_t g;
  std::string found = "/usr/lib/x86_64-linux-gnu/janus";
  if (glob("/usr/lib/*/janus/plugins", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
    found = g.gl_pathv[0];
    found.resize(found.size() - strlen("/plugins"));
  }
  globfree(&g);
  return found;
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

VideoRoomJanus::VideoRoomJanus() {
  http_port_ = janus_test::FreePort();
  ws_port_ = janus_test::FreePort();
  std::string lib = JanusLib();
  std::string dir = dir_.path();
  // Only the plugin and transport in use are loaded: the "disable" lists name the rest.
  auto all_but = [](const std::string& folder, const std::string& keep,
                    const std::string& also = std::string()) {
    std::string out;
    glob_t g;
    if (glob((folder + "/*.so").c_str(), 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        std::string name = strrchr(g.gl_pathv[i], '/') + 1;
        if (name != keep && name != also)
          out += (out.empty() ? "" : ",") + name;
      }
    }
    globfree(&g);
    return out;
  };
  WriteFile(dir_.File("janus.jcfg"),
            "general: {\n  configs_folder = \"" + dir + "\"\n  plugins_folder = \"" + lib +
                "/plugins\"\n  transports_folder = \"" + lib + "/transports\"\n"
                "  events_folder = \"" + lib + "/events\"\n  loggers_folder = \"" + lib +
                "/loggers\"\n  debug_level = 4\n}\n"
                "media: { rtp_port_range = \"20000-40000\" }\n"
                "nat: { ice_enforce_list = \"127.0.0.2\"\n ignore_mdns = true }\n"
                "plugins: { disable = \"" + all_but(lib + "/plugins", "libjanus_videoroom.so") +
                "\" }\ntransports: { disable = \"" +
                all_but(lib + "/transports", "libjanus_http.so", "libjanus_websockets.so") + "\" }\n"
                "loggers: { disable = \"" + all_but(lib + "/loggers", "") + "\" }\n"
                "events: { broadcast = false\n disable = \"" + all_but(lib + "/events", "") +
                "\" }\n");
  WriteFile(dir_.File("janus.transport.http.jcfg"),
            "general: {\n  json = \"plain\"\n  base_path = \"/janus\"\n  http = true\n  port = " +
                std::to_string(http_port_) +
                "\n  ip = \"127.0.0.1\"\n  https = false\n}\n"
                "admin: { admin_http = false\n admin_https = false }\ncors: { }\n");
  WriteFile(dir_.File("janus.transport.websockets.jcfg"),
            "general: {\n  json = \"plain\"\n  ws = true\n  ws_port = " +
                std::to_string(ws_port_) +
                "\n  ws_ip = \"127.0.0.1\"\n  wss = false\n}\n"
                "admin: { admin_ws = false\n admin_wss = false }\n");
  WriteFile(dir_.File("janus.plugin.videoroom.jcfg"), "general: { }\n");
  if (!process_.Start({"janus", "-C", dir_.File("janus.jcfg"), "-F", dir, "-N", "-L",
                       dir_.File("janus.log")},
                      dir_.File("janus.out")))
    return;
  ok_ = janus_test::WaitForPort(http_port_, 15000) && janus_test::WaitForPort(ws_port_, 5000);
}

std::string VideoRoomJanus::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(ws_port_) + "/janus";
}

GatewayFront::GatewayFront(const std::string& janus_ws_url) {
  std::string port_file = dir_.File("front.port");
  std::string front = std::string(PELORIN_SOURCE_DIR) + "/tests/fixtures/front/front.py";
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

std::string VideoRoomJanus::http_url() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/janus";
}

// ---- observer ----------------------------------------------------------------------------------

void RecordingObserver::Add(const char* what, const zelvo_rtc::IdName& m, int value) {
  events.push_back({what, m.id, m.name, value});
}

void RecordingObserver::OnGotStats(const zelvo_rtc::IdName& m, const zelvo_rtc::MemberStats& s) {
  Add("stats", m, 0);
  stats.push_back(s);
}

std::vector<std::string> RecordingObserver::Seen(const std::string& what) const {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (what.empty() || what.find(e.what) != std::string::npos)
      out.push_back(e.what + ":" + e.id + ":" + std::to_string(e.value));
  }
  return out;
}

size_t RecordingObserver::Count(const std::string& what) const {
  size_t n = 0;
  for (const Event& e : events)
    n += e.what == what ? 1 : 0;
  return n;
}

}  // namespace rooms_test

