#ifndef SRS_PROTOCOL_RTMP_IO_H_
#define SRS_PROTOCOL_RTMP_IO_H_

#include <sys/types.h>

#include <cstdint>

// Byte transport under the RTMP protocol. Reads and writes wait at most their time-out
// and then fail with ERROR_SOCKET_TIMEOUT. One thread at a time.
class ISrsProtocolReaderWriter {
 public:
  virtual ~ISrsProtocolReaderWriter() {}
  // Reads at least one byte and at most `size`.
  virtual int read(void* buf, size_t size, ssize_t* nread) = 0;
  // Writes all `size` bytes or fails.
  virtual int write(const void* buf, size_t size) = 0;
  virtual void set_recv_timeout(int64_t timeout_ms) = 0;
  virtual void set_send_timeout(int64_t timeout_ms) = 0;
  virtual int64_t get_recv_bytes() const = 0;
  virtual int64_t get_send_bytes() const = 0;
};

#endif  // SRS_PROTOCOL_RTMP_IO_H_
