/*
 * Stands in for a socket with two separate byte queues: Feed fills the one that read drains, while
 * write fills the one that TakeOutput empties. Nothing blocks, so a test feeds bytes first and
 * then runs the protocol over them.
 */
#ifndef TESTS_VENDORS_SRS_MEMORY_IO_H_
#define TESTS_VENDORS_SRS_MEMORY_IO_H_

#include <cstring>
#include <string>

#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/protocol/srs_rtmp_io.h"

// In-memory transport: reads what was fed (a time-out when nothing is left), records writes.
class MemoryIO : public ISrsProtocolReaderWriter {
 public:
  void Feed(const std::string& bytes) { in_ += bytes; }
  // At most this many bytes per read (0: no limit), to cut chunks anywhere.
  void set_read_limit(size_t n) { limit_ = n; }
  // The swap leaves the record empty, so the next call returns only later writes; the sent-byte
  // count keeps its total.
  std::string TakeOutput() {
    std::string out;
    out.swap(out_);
    return out;
  }

  int read(void* buf, size_t size, ssize_t* nread) override {
    // Closing takes effect only once the fed bytes are used up. On either error nread is left
    // unset.
    if (pos_ >= in_.size()) return closed_ ? ERROR_SOCKET_CLOSED : ERROR_SOCKET_TIMEOUT;
    size_t n = in_.size() - pos_;
    if (n > size) n = size;
    // With 10 bytes left, size 8 and limit 3, this read gives 3.
    if (limit_ > 0 && n > limit_) n = limit_;
    memcpy(buf, in_.data() + pos_, n);
    pos_ += n;
    recv_ += static_cast<int64_t>(n);
    *nread = static_cast<ssize_t>(n);
    return ERROR_SUCCESS;
  }
  int write(const void* buf, size_t size) override {
    out_.append(static_cast<const char*>(buf), size);
    send_ += static_cast<int64_t>(size);
    return ERROR_SUCCESS;
  }
  void set_recv_timeout(int64_t) override {}
  void set_send_timeout(int64_t) override {}
  int64_t get_recv_bytes() const override { return recv_; }
  int64_t get_send_bytes() const override { return send_; }
  void set_closed() { closed_ = true; }

 private:
  std::string in_;
  size_t pos_ = 0;
  size_t limit_ = 0;
  std::string out_;
  int64_t recv_ = 0;
  int64_t send_ = 0;
  bool closed_ = false;
};

#endif  // TESTS_VENDORS_SRS_MEMORY_IO_H_
