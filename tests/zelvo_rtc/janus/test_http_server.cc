/*
 * Runs a small HTTP server on a loopback port, with one thread accepting connections and another
 * serving each of them. A serving thread gathers bytes up to the blank line that ends a request
 * head, records the head, asks the handler for the raw reply and sends it, then waits for the next
 * request on the same connection. The handler can also return kClose to drop the connection or an
 * empty string to leave it silent. The recorded heads and the socket list are guarded by one
 * mutex.
 */
#include "tests/zelvo_rtc/janus/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace janus_test {

const char TestHttpServer::kClose[] = "\x01close";

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one and getsockname reads it back. If
  // a call fails, no thread is started.
  socklen_t len = sizeof(addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  if (listen_fd_ >= 0)
    shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined first, so no socket or worker can be added while the loops below walk
  // the lists.
  if (acceptor_.joinable())
    acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (int fd : fds_)
      shutdown(fd, SHUT_RDWR);
  }
  // The lock is already released here, because each worker takes it once more before it ends and
  // would otherwise never finish.
  for (std::thread& t : workers_)
    t.join();
  if (listen_fd_ >= 0)
    close(listen_fd_);
}

void TestHttpServer::Accept() {
  while (!stopping_) {
    struct pollfd p = {listen_fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stopping_ even when nobody connects.
    if (poll(&p, 1, 100) <= 0)
      continue;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0)
      continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(lock_);
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TestHttpServer::Serve(int fd) {
  std::string data;
  while (!stopping_) {
    size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Keeps the line break of the last header but not the blank line. Bytes after that stay in
      // data as the start of the next request.
      std::string head = data.substr(0, end + 2);
      data.erase(0, end + 4);
      {
        std::lock_guard<std::mutex> lock(lock_);
        heads_.push_back(head);
      }
      // Called on the worker's thread without lock_, so handlers must guard the state they share
      // with the test.
      std::string reply = handler_(head);
      if (reply == kClose)
        break;
      if (reply.empty()) {
        while (!stopping_)
          usleep(10000);
        break;
      }
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 ||
          head.find("close-after") != std::string::npos)
        break;
      continue;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    data.append(buf, n);
  }
  close(fd);
  std::lock_guard<std::mutex> lock(lock_);
  for (int& f : fds_)
    if (f == fd)
      f = -1;
}

std::vector<std::string> TestHttpServer::heads() {
  std::lock_guard<std::mutex> lock(lock_);
  return heads_;
}

std::string TestHttpServer::Header(size_t index, const std::string& name) {
  std::vector<std::string> all = heads();
  if (index >= all.size())
    return "";
  const std::string& head = all[index];
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find("\r\n", pos);
    std::string line = head.substr(pos, nl - pos);
    pos = nl == std::string::npos ? head.size() : nl + 2;
    size_t colon = line.find(':');
    if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0) {
      // Skips the spaces after the colon: "Range:  bytes=1000-" gives "bytes=1000-". A missing
      // header and an empty one both give "".
      size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  }
  return "";
}

// Each line in extra_headers must bring its own line break, since only the blank line before the
// body is added here.
std::string TestHttpServer::Response(int status, const std::string& body,
                                     const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

}  // namespace janus_test
