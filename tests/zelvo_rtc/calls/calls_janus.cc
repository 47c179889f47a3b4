#include "tests/zelvo_rtc/calls/calls_janus.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace calls_test {

namespace {

// The folder holding the gateway's "plugins" and "transports".
std::string JanusModules() {
  glob_t g;
  std::string found;
  if (glob("/usr/lib/*/janus/plugins/libjanus_videocall.so", 0, nullptr, &g) == 0 &&
      g.gl_pathc > 0) {
    found = g.gl_pathv[0];
    found = found.substr(0, found.rfind("/plugins/"));
  }
  globfree(&g);
  return found;
}

// A folder in `dir` holding links to the named libraries of `from` only.
bool LinkOnly(const std::string& from, const std::string& dir,
              const std::vector<std::string>& names) {
  if (mkdir(dir.c_str(), 0700) != 0)
    return false;
  for (const std::string& name : names) {
    if (symlink((from + "/" + name).c_str(), (dir + "/" + name).c_str()) != 0)
      return false;
  }
  return true;
}

}  // namespace

CallsJanus::CallsJanus() {
  port_ = janus_test::FreePort();
  if (!WriteConfig())
    return;
  if (!process_.Start({"janus", "-C", dir_.File("janus.jcfg"), "-F", dir_.path(), "-N", "-o"},
                      dir_.File("janus.log")))
    return;
  ok_ = janus_test::WaitForPort(port_, 15000);
}

bool CallsJanus::WriteConfig() {
  std::string modules = JanusModules();
  if (modules.empty())
    return false;
  if (!LinkOnly(modules + "/plugins", dir_.File("plugins"),
                {"libjanus_videocall.so", "libjanus_recordplay.so"}) ||
      !LinkOnly(modules + "/transports", dir_.File("transports"), {"libjanus_http.so"}) ||
      mkdir(dir_.File("none").c_str(), 0700) != 0 || mkdir(recordings().c_str(), 0700) != 0)
    return false;
  std::string dir = dir_.path();
  return janus_test::WriteFile(
             dir_.File("janus.jcfg"),
             "general: {\n  configs_folder = \"" + dir + "\"\n  plugins_folder = \"" + dir +
                 "/plugins\"\n  transports_folder = \"" + dir +
                 "/transports\"\n  events_folder = \"" + dir + "/none\"\n  loggers_folder = \"" +
                 dir + "/none\"\n  debug_level = 4\n  session_timeout = 60\n}\n"
                 "media: { rtp_port_range = \"20000-40000\" }\n"
                 "nat: { ice_enforce_list = \"127.0.0.2\"\n ignore_mdns = true }\n"
                 "events: { broadcast = false }\n") &&
         janus_test::WriteFile(dir_.File("janus.transport.http.jcfg"),
                               "general: {\n  json = \"plain\"\n  base_path = \"/janus\"\n"
                               "  http = true\n  https = false\n  ip = \"127.0.0.1\"\n  port = " +
                                   std::to_string(port_) +
                                   "\n}\nadmin: { admin_http = false\n admin_https = false }\n") &&
         janus_test::WriteFile(dir_.File("janus.plugin.videocall.jcfg"),
                               "general: { events = false }\n") &&
         janus_test::WriteFile(dir_.File("janus.plugin.recordplay.jcfg"),
                               "general: {\n  path = \"" + recordings() + "\"\n  events = false\n}\n");
}

std::string CallsJanus::http_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/janus";
}

}  // namespace calls_test
