/*
 * Runs gateways for the tests, either a scripted Python fake or a real Janus, and supplies the
 * means to reach them: temporary directories, child processes, a small HTTP client and port
 * probes. Each gateway writes its input into its own directory, starts a Process and then waits
 * until its port is known or accepts connections. PumpUntil keeps the current thread's messages
 * moving while a test waits for a result. Port waits, HTTP exchanges and pumps use deadlines taken
 * from NowMs.
 */
#include "tests/zelvo_rtc/janus/janus_test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "zelvo_rtc/janus_device_api.h"

namespace janus_test {

namespace {

// The monotonic clock keeps deadlines right when the system time is changed. For example, 3 s and
// 250000000 ns give 3250.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir) {
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      std::string child = path + "/" + name;
      struct stat st;
      // lstat does not follow links, so a symbolic link to a directory is unlinked itself and the
      // tree behind it is left alone.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  // rmdir removes only empty directories, so it has to come after the children are gone.
  rmdir(path.c_str());
}

std::string JanusLibFolder() {
  glob_t g;
  std::string found = "/usr/lib/x86_64-linux-gnu/janus";
  // The wildcard covers the architecture part of the library path. The first match is used with
  // "/plugins" cut off, because the callers add their own subfolder; without a match the default
  // above stays.
  if (glob("/usr/lib/*/janus/plugins", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
    found = g.gl_pathv[0];
    found = found.substr(0, found.size() - strlen("/plugins"));
  }
  globfree(&g);
  return found;
}

// Every library in `folder` except `keep`, as Janus's "disable" list.
std::string DisableAllBut(const std::string& folder, const std::vector<std::string>& keep) {
  // With a.so, b.so and c.so in the folder and b.so in keep, the result is "a.so,c.so", in
  // whatever order readdir gives. An empty keep lists every library; a folder that cannot be
  // opened gives an empty string.
  std::string out;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return out;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // The length is tested first because size() is unsigned: for a two-letter name, size() - 3
    // would wrap to a huge position and compare would throw.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0)
      continue;
    bool kept = false;
    for (const std::string& k : keep)
      kept = kept || name == k;
    if (kept)
      continue;
    if (!out.empty())
      out += ",";
    out += name;
  }
  closedir(dir);
  return out;
}

// Blocks until the command ends. True requires both a successful fork and exit status 0.
bool RunCommand(const std::vector<std::string>& argv, const std::string& log) {
  Process p;
  return p.Start(argv, log) && p.Wait();
}

}  // namespace

TempDir::TempDir() {
  std::string base = std::string(PELORIN_BINARY_DIR) + "/tmp";
  mkdir(base.c_str(), 0755);
  std::string tmpl = base + "/janus-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()))
    path_ = buf.data();
}

TempDir::~TempDir() {
  // Setting JANUS_TEST_KEEP to any value, even an empty one, keeps the directory with its logs and
  // configuration. The check for an empty path covers a failed mkdtemp.
  if (!path_.empty() && !getenv("JANUS_TEST_KEEP"))
    RemoveTree(path_);
}

// Binding to port 0 lets the kernel choose an unused loopback port, which getsockname then reads
// back. The socket is closed before returning so that a server can bind the number itself. Returns
// 0 if either call fails.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
  return static_cast<bool>(f);
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

Process::~Process() {
  Stop();
}

// True means only that the fork worked. A program that cannot be executed shows up later as exit
// status 127, which Wait turns into false.
bool Process::Start(const std::vector<std::string>& argv, const std::string& log_path) {
  pid_ = fork();
  if (pid_ < 0)
    return false;
  if (pid_ == 0) {
    // A process group of its own keeps terminal signals such as Ctrl-C from going straight to the
    // child.
    setpgid(0, 0);
    // A test that aborts runs no destructor: the server must not outlive it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come; a parent id of
    // 1 reveals that the child has been adopted by init.
    if (getppid() == 1)
      _exit(1);
    // Append mode lets successive commands share one log, as the certificate steps do.
    int fd = open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be written twice.
    _exit(127);
  }
  return true;
}

bool Process::Wait() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  pid_t pid = pid_;
  // Cleared before the wait, so that a later Stop, including the one in the destructor, cannot
  // signal a process id that has been reaped and perhaps reused.
  pid_ = -1;
  // Death by a signal counts as failure, as does any nonzero exit status.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Process::Stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  // The process gets about 2 s to end after SIGTERM, as 100 polls of 20 ms. waitpid with WNOHANG
  // returns 0 while it still runs, and the process id once it has been reaped.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20000);
  }
  kill(pid_, SIGKILL);
  // This wait may block, since SIGKILL cannot be caught or ignored, and it leaves no zombie
  // behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Sends one request over a fresh loopback connection and returns the status code, or -1 if
// connecting, sending or finding a complete reply header fails. reply_body may be null, and is
// left untouched on failure.
int HttpExchange(int port, const std::string& method, const std::string& target,
                 const std::string& body, std::string* reply_body, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return -1;
  }
  std::string data;
  int64_t deadline = NowMs() + timeout_ms;
  // npos stands for a total length not yet known; without a Content-Length the loop reads until
  // the peer closes or the time is up.
  size_t want = std::string::npos;
  for (;;) {
    size_t head = data.find("\r\n\r\n");
    if (head != std::string::npos && want == std::string::npos) {
      size_t cl = data.find("Content-Length: ");
      // A match behind the header end belongs to the body and is ignored. With the blank line
      // found at offset 50 and a length of 12, want is 50 + 4 + 12 = 66 bytes; the 16 skips the
      // header name, colon and space.
      if (cl != std::string::npos && cl < head)
        want = head + 4 + strtoul(data.c_str() + cl + 16, nullptr, 10);
    }
    if (want != std::string::npos && data.size() >= want)
      break;
    struct pollfd p = {fd, POLLIN, 0};
    // The remaining time is worked out anew each round, so a peer that sends in small pieces
    // cannot stretch the total timeout. Running out only ends the loop: whatever has arrived is
    // still evaluated below.
    int left = static_cast<int>(deadline - NowMs());
    if (left <= 0 || poll(&p, 1, left) <= 0)
      break;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    data.append(buf, n);
  }
  close(fd);
  size_t head = data.find("\r\n\r\n");
  if (data.compare(0, 9, "HTTP/1.1 ") != 0 || head == std::string::npos)
    return -1;
  if (reply_body)
    *reply_body = data.substr(head + 4);
  // The prefix checked above is 9 characters long, so for "HTTP/1.1 200 OK" atoi starts at the 2
  // and stops at the space, giving 200.
  return atoi(data.c_str() + 9);
}

// Success means that something accepted a TCP connection, not that it answers requests. The probe
// closes its connection at once and retries every 20 ms with a new socket.
bool WaitForPort(int port, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (NowMs() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    if (ok)
      return true;
    usleep(20000);
  }
  return false;
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0. Messages are handled on the calling thread, where done also runs.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  rtc::Thread* thread = rtc::Thread::Current();
  int64_t deadline = NowMs() + timeout_ms;
  while (!done()) {
    int64_t left = deadline - NowMs();
    if (left <= 0)
      return false;
    // Slices of at most 10 ms bring done up for another look soon after a message changed its
    // result; the last slice is shortened to the time left, such as 3 ms.
    thread->ProcessMessages(static_cast<int>(left < 10 ? left : 10));
  }
  return true;
}

// A condition that never holds makes PumpUntil handle messages for the whole period.
void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Call this before pumping: it gives the calling thread the rtc::Thread that PumpUntil gets from
// Thread::Current(). Setting JANUS_TEST_LOG turns on info logging.
void UseCurrentThreadAsSignalThread() {
  if (getenv("JANUS_TEST_LOG"))
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  rtc::ThreadManager::Instance()->WrapCurrentThread();
  zelvo_rtc::JanusDevice::Instance()->Init(1);
}

// ---- fake gateway ------------------------------------------------------------------------------

FakeJanus::FakeJanus(const Json::Value& script) {
  // The script must be on disk before the process starts, since only its path is passed on.
  std::string script_path = dir_.File("script.json");
  Json::FastWriter writer;
  WriteFile(script_path, writer.write(script));
  std::string port_file = dir_.File("port");
  std::string fixture = std::string(PELORIN_SOURCE_DIR) + "/tests/fixtures/janus/fake_janus.py";
  if (!process_.Start({"python3", fixture, "--port-file", port_file, "--script", script_path},
                      dir_.File("fake.log")))
    return;
  int64_t deadline = NowMs() + 10000;
  // The fixture reports its port through a file, which is polled every 10 ms for up to 10 s.
  // Reading the port back avoids having to choose one beforehand.
  while (NowMs() < deadline) {
    if (FileExists(port_file)) {
      port_ = atoi(ReadFile(port_file).c_str());
      break;
    }
    usleep(10000);
  }
}

std::string FakeJanus::http_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/janus";
}

std::string FakeJanus::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/janus";
}

// A null argument makes a GET without a body; other values are sent as JSON by POST. A status
// other than 200 yields a null value, so callers can read fields from the result without a
// separate error path.
Json::Value FakeJanus::Control(const std::string& path, const Json::Value& arg) {
  Json::FastWriter writer;
  std::string body = arg.isNull() ? "" : writer.write(arg);
  std::string reply;
  Json::Value out;
  if (HttpExchange(port_, body.empty() ? "GET" : "POST", path, body, &reply) == 200) {
    Json::Reader reader;
    reader.parse(reply, out);
  }
  return out;
}

// Returns whole log entries, not just their request part, in log order. An empty word selects
// every entry that has a request; otherwise the request's "janus" field must equal it exactly.
std::vector<Json::Value> FakeJanus::Requests(const std::string& word) {
  std::vector<Json::Value> out;
  Json::Value log = Log();
  for (const Json::Value& entry : log) {
    if (!entry.isMember("request"))
      continue;
    if (word.empty() || entry["request"]["janus"].asString() == word)
      out.push_back(entry);
  }
  return out;
}

// ---- real gateway --------------------------------------------------------------------------------

bool JanusAvailable() {
  return access("/usr/bin/janus", X_OK) == 0;
}

// The ports are picked first because WriteConfig writes them into the files that the server reads
// at startup.
RealJanus::RealJanus(const RealJanusOptions& options) {
  http_port_ = FreePort();
  ws_port_ = FreePort();
  if (options.tls) {
    https_port_ = FreePort();
    wss_port_ = FreePort();
  }
  WriteConfig(options);
  if (!process_.Start({"janus", "-C", dir_.File("janus.jcfg"), "-F", dir_.path(), "-N", "-o"},
                      dir_.File("janus.log")))
    return;
  // The first port gets 15 s because it includes server startup; the others get 5 s each. The TLS
  // ports are probed only after both plain ones have opened.
  ok_ = WaitForPort(http_port_, 15000) && WaitForPort(ws_port_, 5000);
  if (ok_ && options.tls)
    ok_ = WaitForPort(https_port_, 5000) && WaitForPort(wss_port_, 5000);
}

void RealJanus::WriteConfig(const RealJanusOptions& o) {
  std::string lib = JanusLibFolder();
  std::string dir = dir_.path();
  std::vector<std::string> libraries;
  // A plugin is given by its short name: "echotest" becomes libjanus_echotest.so, which must match
  // the file name exactly to stay enabled.
  for (const std::string& plugin : o.plugins)
    libraries.push_back("libjanus_" + plugin + ".so");
  // Janus loads what it finds in its folders, so everything unwanted has to be listed as disabled.
  // That leaves the requested plugins and the HTTP and WebSocket transports; the empty keep lists
  // switch off all loggers and event handlers.
  WriteFile(dir_.File("janus.jcfg"),
            "general: {\n"
            "  configs_folder = \"" + dir + "\"\n"
            "  plugins_folder = \"" + lib + "/plugins\"\n"
            "  transports_folder = \"" + lib + "/transports\"\n"
            "  events_folder = \"" + lib + "/events\"\n"
            "  loggers_folder = \"" + lib + "/loggers\"\n"
            "  debug_level = 4\n"
            "  debug_timestamps = true\n"
            "  session_timeout = " + std::to_string(o.session_timeout) + "\n"
            "}\n"
            "media: { rtp_port_range = \"20000-40000\" }\n"
            "nat: { ice_enforce_list = \"127.0.0.2\"\n ignore_mdns = true }\n"
            "plugins: { disable = \"" + DisableAllBut(lib + "/plugins", libraries) + "\" }\n"
            "transports: { disable = \"" +
                DisableAllBut(lib + "/transports",
                              {"libjanus_http.so", "libjanus_websockets.so"}) + "\" }\n"
            "loggers: { disable = \"" + DisableAllBut(lib + "/loggers", {}) + "\" }\n"
            "events: { broadcast = false\n disable = \"" + DisableAllBut(lib + "/events", {}) +
                "\" }\n");
  // Stays empty without TLS, so the same string can be appended to both transport files in either
  // case.
  std::string certs;
  if (o.tls)
    certs = "certificates: {\n  cert_pem = \"" + o.cert + "\"\n  cert_key = \"" + o.key + "\"\n}\n";
  WriteFile(dir_.File("janus.transport.http.jcfg"),
            "general: {\n"
            "  json = \"plain\"\n  base_path = \"/janus\"\n  http = true\n"
            "  port = " + std::to_string(http_port_) + "\n  ip = \"127.0.0.1\"\n" +
                (o.tls ? "  https = true\n  secure_port = " + std::to_string(https_port_) +
                             "\n  secure_ip = \"127.0.0.1\"\n"
                       : std::string("  https = false\n")) +
                "}\n"
                "admin: { admin_http = false\n admin_https = false }\n"
                "cors: { }\n" + certs);
  WriteFile(dir_.File("janus.transport.websockets.jcfg"),
            "general: {\n  json = \"plain\"\n  ws = true\n"
            "  ws_port = " + std::to_string(ws_port_) + "\n  ws_ip = \"127.0.0.1\"\n" +
                (o.tls ? "  wss = true\n  wss_port = " + std::to_string(wss_port_) +
                             "\n  wss_ip = \"127.0.0.1\"\n"
                       : std::string("  wss = false\n")) +
                "}\n"
                "admin: { admin_ws = false\n admin_wss = false }\n" + certs);
  for (const std::string& plugin : o.plugins) {
    // A plugin without a configuration from the options gets a minimal one that turns its events
    // off.
    auto config = o.plugin_configs.find(plugin);
    WriteFile(dir_.File("janus.plugin." + plugin + ".jcfg"),
              config != o.plugin_configs.end() ? config->second : "general: { events = false }\n");
  }
}

std::string RealJanus::http_url() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/janus";
}

// Unlike the HTTP address and the fake gateway's WebSocket address, this one has no /janus path.
std::string RealJanus::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(ws_port_);
}

std::string RealJanus::https_url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https_port_) + "/janus";
}

std::string RealJanus::wss_url(const std::string& host) const {
  return "wss://" + host + ":" + std::to_string(wss_port_);
}

// ---- certificates ----------------------------------------------------------------------------------

TestCertificates::TestCertificates() {
  std::string log = dir_.File("openssl.log");
  std::string ext = dir_.File("ext.cnf");
  // Used in the signing step below, which puts the localhost name into the server certificate and
  // marks it as not being a CA.
  WriteFile(ext, "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
  // The order matters: the self-signed CA comes first, then the server key and signing request,
  // then the certificate signed with the CA key. The first failure skips the rest and leaves ok_
  // false. -nodes keeps the keys without a passphrase, so no step or server stops to ask for one.
  ok_ = RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=pelorin test CA", "-keyout", dir_.File("ca.key"), "-out", ca()},
                   log) &&
        RunCommand({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-keyout", key(), "-out", dir_.File("server.csr")},
                   log) &&
        RunCommand({"openssl", "x509", "-req", "-in", dir_.File("server.csr"), "-CA", ca(),
                    "-CAkey", dir_.File("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
                    ext, "-out", cert()},
                   log);
}

}  // namespace janus_test
