#ifndef ZELVO_RTC_IREADSTREAM_H_
#define ZELVO_RTC_IREADSTREAM_H_

#include <stdint.h>

// A read-only byte stream with random access, taken by the FLV reader in place of a file.
// Implementations say which thread may call them; the FLV reader calls from one thread at a time.
class IReadStream {
 public:
  virtual bool Open(const char* url) = 0;
  virtual bool Close() = 0;
  // Bytes read; 0 at the end or without data; -1 on a failure.
  virtual int Read(char* buffer, int length) = 0;
  // 0 or -1; whence 0 from the start, 1 from the current position, 2 from the end.
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t pos() const = 0;
  // 0 when the size is not known.
  virtual uint64_t size() const = 0;
  virtual ~IReadStream() {}
};

#endif  // ZELVO_RTC_IREADSTREAM_H_
