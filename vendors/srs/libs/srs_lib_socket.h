#ifndef SRS_LIBS_SRS_LIB_SOCKET_H_
#define SRS_LIBS_SRS_LIB_SOCKET_H_

#include <string>

#include "vendors/srs/protocol/srs_rtmp_io.h"

// TCP client socket with connect, receive and send time-outs always in force (poll before
// every call; the descriptor is non-blocking). One thread at a time.
class SimpleSocketStream : public ISrsProtocolReaderWriter {
 public:
  static const int64_t kDefaultTimeoutMs = 30000;

  SimpleSocketStream() = default;
  ~SimpleSocketStream() override;
  SimpleSocketStream(const SimpleSocketStream&) = delete;
  SimpleSocketStream& operator=(const SimpleSocketStream&) = delete;

  // Connects to a numeric IPv4/IPv6 address; waits at most the send time-out.
  int connect(const std::string& ip, int port);
  void close();
  bool is_open() const { return fd_ >= 0; }

  int read(void* buf, size_t size, ssize_t* nread) override;
  int write(const void* buf, size_t size) override;
  void set_recv_timeout(int64_t timeout_ms) override { recv_timeout_ms_ = timeout_ms; }
  void set_send_timeout(int64_t timeout_ms) override { send_timeout_ms_ = timeout_ms; }
  int64_t recv_timeout() const { return recv_timeout_ms_; }
  int64_t send_timeout() const { return send_timeout_ms_; }
  int64_t get_recv_bytes() const override { return recv_bytes_; }
  int64_t get_send_bytes() const override { return send_bytes_; }

 private:
  int fd_ = -1;
  int64_t recv_timeout_ms_ = kDefaultTimeoutMs;
  int64_t send_timeout_ms_ = kDefaultTimeoutMs;
  int64_t recv_bytes_ = 0;
  int64_t send_bytes_ = 0;
};

// Resolves `host` to a numeric address (IPv4 preferred); empty on failure.
std::string srs_dns_resolve(const std::string& host);

#endif  // SRS_LIBS_SRS_LIB_SOCKET_H_
