#ifndef SRS_KERNEL_FILE_H_
#define SRS_KERNEL_FILE_H_

#include <cstdint>
#include <string>

// Plain file writer over a POSIX descriptor; every write is complete or an error.
// One thread at a time.
class SrsFileWriter {
 public:
  SrsFileWriter() = default;
  ~SrsFileWriter();
  SrsFileWriter(const SrsFileWriter&) = delete;
  SrsFileWriter& operator=(const SrsFileWriter&) = delete;

  int open(const std::string& path);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int64_t tellg() const { return pos_; }
  int write(const void* buf, size_t count, ssize_t* pnwrite);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  int64_t pos_ = 0;
  std::string path_;
};

// Plain file reader; read() reports ERROR_SYSTEM_FILE_EOF at the end. One thread at a time.
class SrsFileReader {
 public:
  SrsFileReader() = default;
  ~SrsFileReader();
  SrsFileReader(const SrsFileReader&) = delete;
  SrsFileReader& operator=(const SrsFileReader&) = delete;

  int open(const std::string& path);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int64_t tellg() const { return pos_; }
  int64_t filesize() const;
  int64_t lseek(int64_t offset);
  // Reads up to count bytes; a short read is not an error, zero bytes is EOF.
  int read(void* buf, size_t count, ssize_t* pnread);
  // Reads exactly count bytes, or fails (EOF when the file ends first).
  int read_fully(void* buf, size_t count);

 private:
  int fd_ = -1;
  int64_t pos_ = 0;
};

#endif  // SRS_KERNEL_FILE_H_
