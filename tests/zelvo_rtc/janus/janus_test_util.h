#ifndef TESTS_ZELVO_RTC_JANUS_JANUS_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_JANUS_JANUS_TEST_UTIL_H_

#include <json/json.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace janus_test {

// A fresh folder under the build tree's temporary area; removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

int FreePort();
bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// A child process stopped by pid (SIGTERM, then SIGKILL) in the destructor.
class Process {
 public:
  Process() = default;
  ~Process();
  bool Start(const std::vector<std::string>& argv, const std::string& log_path);
  void Stop();
  // Waits for the exit; true when it exited with status 0.
  bool Wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Blocking HTTP/1.1 exchange with 127.0.0.1:port; returns the status (-1 on failure) and the body.
int HttpExchange(int port, const std::string& method, const std::string& target,
                 const std::string& body, std::string* reply_body, int timeout_ms = 5000);
bool WaitForPort(int port, int timeout_ms);

// Runs the current thread's loop (messages and socket events) until `done` or the time-out.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms);
// Runs the loop for a fixed time.
void Pump(int ms);
// Makes the calling thread the kit's current thread and the engine's signalling thread.
void UseCurrentThreadAsSignalThread();

// The scripted fake gateway of tests/fixtures/janus on 127.0.0.1.
class FakeJanus {
 public:
  explicit FakeJanus(const Json::Value& script = Json::Value(Json::objectValue));
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string http_url() const;
  std::string ws_url() const;
  Json::Value Control(const std::string& path, const Json::Value& arg = Json::Value());
  void SetScript(const Json::Value& script) { Control("/control/script", script); }
  // Requests received so far (each {"transport", "session", "handle", "request"}), optionally
  // only those whose request "janus" word is `word`.
  std::vector<Json::Value> Requests(const std::string& word = "");
  Json::Value Log() { return Control("/control/log"); }

 private:
  TempDir dir_;
  Process process_;
  int port_ = 0;
};

struct RealJanusOptions {
  bool tls = false;  // also serve https and wss with cert/key
  int session_timeout = 60;
  std::string cert;
  std::string key;
  // Plugins loaded, by short name ("echotest" loads libjanus_echotest.so); each gets a config
  // file janus.plugin.<name>.jcfg with the text in plugin_configs, or with events off.
  std::vector<std::string> plugins = {"echotest"};
  std::map<std::string, std::string> plugin_configs;
};

// The Debian Janus gateway run from a config folder of its own: HTTP and WebSocket transports on
// 127.0.0.1 at free ports, admin API and every other transport off, only the plugins asked for.
class RealJanus {
 public:
  explicit RealJanus(const RealJanusOptions& options = RealJanusOptions());
  bool ok() const { return ok_; }
  std::string http_url() const;
  std::string ws_url() const;
  std::string https_url(const std::string& host) const;
  std::string wss_url(const std::string& host) const;
  int http_port() const { return http_port_; }
  int ws_port() const { return ws_port_; }
  std::string log() const { return ReadFile(dir_.File("janus.log")); }
  // A path inside the gateway's own folder (for recordings and the like).
  std::string File(const std::string& name) const { return dir_.File(name); }
  void Stop() { process_.Stop(); }

 private:
  void WriteConfig(const RealJanusOptions& options);

  TempDir dir_;
  Process process_;
  int http_port_ = 0;
  int https_port_ = 0;
  int ws_port_ = 0;
  int wss_port_ = 0;
  bool ok_ = false;
};

// A test CA and a server certificate for "localhost" made with the openssl command line.
class TestCertificates {
 public:
  TestCertificates();
  bool ok() const { return ok_; }
  std::string ca() const { return dir_.File("ca.pem"); }
  std::string cert() const { return dir_.File("server.pem"); }
  std::string key() const { return dir_.File("server.key"); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

bool JanusAvailable();

}  // namespace janus_test

#endif  // TESTS_ZELVO_RTC_JANUS_JANUS_TEST_UTIL_H_
