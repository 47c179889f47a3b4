/*
 * Wraps POSIX descriptors for sequential writing and for reading with seeks, reporting results as
 * error codes. Each object owns one descriptor, with -1 meaning closed, and counts its own
 * position so that tellg needs no system call. An object must be closed before it can open another
 * file.
 */
#include "vendors/srs/kernel/srs_kernel_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vendors/srs/kernel/srs_kernel_error.h"

SrsFileWriter::~SrsFileWriter() { close(); }

int SrsFileWriter::open(const std::string& path) {
  if (fd_ >= 0) return ERROR_SYSTEM_FILE_OPENE;
  // O_TRUNC discards the contents of an existing file at once.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return ERROR_SYSTEM_FILE_OPENE;
  pos_ = 0;
  path_ = path;
  return ERROR_SUCCESS;
}

void SrsFileWriter::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Resetting the descriptor makes a second close, including the destructor's, do nothing.
  fd_ = -1;
}

int SrsFileWriter::write(const void* buf, size_t count, ssize_t* pnwrite) {
  if (fd_ < 0) return ERROR_SYSTEM_FILE_NOT_OPEN;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since retrying without progress could loop forever.
    if (n <= 0) return ERROR_SYSTEM_FILE_WRITE;
    done += static_cast<size_t>(n);
  }
  pos_ += static_cast<int64_t>(done);
  if (pnwrite) *pnwrite = static_cast<ssize_t>(done);
  return ERROR_SUCCESS;
}

SrsFileReader::~SrsFileReader() { close(); }

int SrsFileReader::open(const std::string& path) {
  if (fd_ >= 0) return ERROR_SYSTEM_FILE_OPENE;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return ERROR_SYSTEM_FILE_OPENE;
  pos_ = 0;
  return ERROR_SUCCESS;
}

void SrsFileReader::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

int64_t SrsFileReader::filesize() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int64_t SrsFileReader::lseek(int64_t offset) {
  if (fd_ < 0) return -1;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  // A failed seek leaves the recorded position as it was.
  if (r >= 0) pos_ = r;
  return r;
}

int SrsFileReader::read(void* buf, size_t count, ssize_t* pnread) {
  if (fd_ < 0) return ERROR_SYSTEM_FILE_NOT_OPEN;
  ssize_t n;
  do {
    n = ::read(fd_, buf, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ERROR_SYSTEM_FILE_READ;
  // Asking for zero bytes is a success, not the end of the file.
  if (n == 0 && count > 0) return ERROR_SYSTEM_FILE_EOF;
  pos_ += n;
  if (pnread) *pnread = n;
  return ERROR_SUCCESS;
}

// On failure the bytes already read stay consumed: with 13 left and 20 wanted, the first read
// takes 13, the second reports EOF, and the position is at the end.
int SrsFileReader::read_fully(void* buf, size_t count) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t n = 0;
    int ret = read(p + done, count - done, &n);
    if (ret != ERROR_SUCCESS) return ret;
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}
