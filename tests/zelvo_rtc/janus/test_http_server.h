#ifndef TESTS_ZELVO_RTC_JANUS_TEST_HTTP_SERVER_H_
#define TESTS_ZELVO_RTC_JANUS_TEST_HTTP_SERVER_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace janus_test {

// A blocking HTTP server on 127.0.0.1 for the tests, one thread per connection. The handler gets
// the request head (request line and headers) and returns the raw response bytes; an empty
// answer keeps the connection open without replying until the server stops, and kClose closes it
// at once. A request whose target holds "close-after" has its connection closed after the reply.
class TestHttpServer {
 public:
  typedef std::function<std::string(const std::string& head)> Handler;
  static const char kClose[];

  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  int port() const { return port_; }
  std::vector<std::string> heads();
  int connections() const { return connections_; }
  // The value of header `name` in request `index`, or "" (names compared without case).
  std::string Header(size_t index, const std::string& name);

  static std::string Response(int status, const std::string& body,
                              const std::string& extra_headers = "");

 private:
  void Accept();
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::vector<std::string> heads_;
};

}  // namespace janus_test

#endif  // TESTS_ZELVO_RTC_JANUS_TEST_HTTP_SERVER_H_
