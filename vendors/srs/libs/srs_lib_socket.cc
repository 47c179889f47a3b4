/*
 * Runs a TCP client over a non-blocking descriptor and resolves host names to numeric addresses.
 * Reads and writes try the system call first and wait in poll only when it would block, against a
 * deadline fixed at the start of the operation. A failed read or write leaves the descriptor open
 * for the caller to close. connect() takes numeric addresses only, so a host name goes through
 * srs_dns_resolve first.
 */
#include "vendors/srs/libs/srs_lib_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "vendors/srs/kernel/srs_kernel_error.h"

namespace {

// The monotonic clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` until the deadline; ERROR_SOCKET_TIMEOUT when it passes.
int WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    // Recomputed on each pass so that interrupting signals cannot stretch the wait. A deadline
    // already passed still gets one poll with a zero time-out, so a ready descriptor succeeds.
    int64_t left = deadline - NowMs();
    if (left < 0) left = 0;
    struct pollfd pfd = {fd, events, 0};
    int n = poll(&pfd, 1, static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left));
    // Errors and hang-ups also wake poll, so success means only that the next call will not block;
    // that call reports the real outcome.
    if (n > 0) return ERROR_SUCCESS;
    if (n == 0) return ERROR_SOCKET_TIMEOUT;
    if (errno != EINTR) return ERROR_SOCKET_WAIT;
  }
}

}  // namespace

SimpleSocketStream::~SimpleSocketStream() { close(); }

int SimpleSocketStream::connect(const std::string& ip, int port) {
  // Drops any earlier connection first. The byte counters are not cleared, so they add up over the
  // life of the object.
  close();
  if (port <= 0 || port > 65535) return ERROR_SOCKET_CONNECT;
  struct sockaddr_storage addr;
  memset(&addr, 0, sizeof(addr));
  socklen_t addr_len = 0;
  struct sockaddr_in* v4 = reinterpret_cast<struct sockaddr_in*>(&addr);
  struct sockaddr_in6* v6 = reinterpret_cast<struct sockaddr_in6*>(&addr);
  // Both views share one zeroed storage block; whichever parse succeeds sets the family and length
  // used below.
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(*v4);
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof(*v6);
  } else {
    return ERROR_SYSTEM_DNS_RESOLVE;
  }
  fd_ = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return ERROR_SOCKET_CREATE;
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

  int r = ::connect(fd_, reinterpret_cast<struct sockaddr*>(&addr), addr_len);
  if (r != 0 && errno != EINPROGRESS) {
    close();
    return ERROR_SOCKET_CONNECT;
  }
  if (r != 0) {
    int ret = WaitFor(fd_, POLLOUT, NowMs() + send_timeout_ms_);
    int err = 0;
    socklen_t len = sizeof(err);
    // A socket also becomes writable when its connection attempt fails, so SO_ERROR has to be read
    // to tell the two apart.
    if (ret == ERROR_SUCCESS && (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) {
      ret = ERROR_SOCKET_CONNECT;
    }
    if (ret != ERROR_SUCCESS) {
      close();
      return ret == ERROR_SOCKET_TIMEOUT ? ERROR_SOCKET_TIMEOUT : ERROR_SOCKET_CONNECT;
    }
  }
  return ERROR_SUCCESS;
}

void SimpleSocketStream::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

// Returns as soon as some bytes arrive, possibly fewer than size. size must be above zero, because
// a zero-length recv also returns 0 and would be reported as a closed peer. On failure nread is
// left untouched.
int SimpleSocketStream::read(void* buf, size_t size, ssize_t* nread) {
  if (fd_ < 0) return ERROR_SOCKET_READ;
  int64_t deadline = NowMs() + recv_timeout_ms_;
  for (;;) {
    ssize_t n = ::recv(fd_, buf, size, 0);
    if (n > 0) {
      recv_bytes_ += n;
      if (nread) *nread = n;
      return ERROR_SUCCESS;
    }
    if (n == 0) return ERROR_SOCKET_CLOSED;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ERROR_SOCKET_READ;
    int ret = WaitFor(fd_, POLLIN, deadline);
    if (ret != ERROR_SUCCESS) return ret;
  }
}

int SimpleSocketStream::write(const void* buf, size_t size) {
  if (fd_ < 0) return ERROR_SOCKET_WRITE;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  // One deadline covers the whole buffer, so a slow peer can cause a time-out after part of the
  // data has gone out.
  int64_t deadline = NowMs() + send_timeout_ms_;
  while (done < size) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    ssize_t n = ::send(fd_, p + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      send_bytes_ += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ERROR_SOCKET_WRITE;
    int ret = WaitFor(fd_, POLLOUT, deadline);
    if (ret != ERROR_SUCCESS) return ret;
  }
  return ERROR_SUCCESS;
}

std::string srs_dns_resolve(const std::string& host) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  std::string out;
  // The first pass looks for IPv4 and the second, run only if that found nothing, for IPv6, so the
  // resolver's own order decides only within a family.
  for (int pass = 0; pass < 2 && out.empty(); ++pass) {
    for (struct addrinfo* a = res; a; a = a->ai_next) {
      int want = pass == 0 ? AF_INET : AF_INET6;
      if (a->ai_family != want) continue;
      char buf[INET6_ADDRSTRLEN];
      const void* src = want == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<struct sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if (inet_ntop(want, src, buf, sizeof(buf))) {
        out = buf;
        break;
      }
    }
  }
  freeaddrinfo(res);
  return out;
}
