/*
 * Supplies the whole-buffer and line loops of the stream base class, a stream over a stdio file
 * and a stream over a growable memory buffer. The loops rest only on Read and Write, so they work
 * for any derived stream that reports its short counts. Reading and writing share one position in
 * both streams, so data just written is read back only after SetPosition.
 */
#include "webrtc/base/stream.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtc {

// Repeats Write after short counts. If 6 of 10 bytes are taken and the next call fails, the
// failure is returned with *written set to 6. A zero length succeeds without calling Write.
StreamResult StreamInterface::WriteAll(const void* data, size_t data_len, size_t* written,
                                       int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0;
  const char* bytes = static_cast<const char*>(data);
  while (total < data_len) {
    size_t current = 0;
    result = Write(bytes + total, data_len - total, &current, error);
    if (result != SR_SUCCESS)
      break;
    total += current;
  }
  if (written)
    *written = total;
  return result;
}

// Running out of data early returns the result of the failing Read, usually SR_EOS, and *read
// still tells how many bytes arrived.
StreamResult StreamInterface::ReadAll(void* buffer, size_t buffer_len, size_t* read, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0;
  char* bytes = static_cast<char*>(buffer);
  while (total < buffer_len) {
    size_t current = 0;
    result = Read(bytes + total, buffer_len - total, &current, error);
    if (result != SR_SUCCESS)
      break;
    total += current;
  }
  if (read)
    *read = total;
  return result;
}

// The newline is consumed but not stored. "ab\n\ncd" yields "ab", an empty line and "cd", each
// with SR_SUCCESS; the call after that returns SR_EOS.
StreamResult StreamInterface::ReadLine(std::string* line) {
  line->clear();
  StreamResult result = SR_SUCCESS;
  while (true) {
    char ch;
    result = Read(&ch, 1, nullptr, nullptr);
    if (result != SR_SUCCESS)
      break;
    if (ch == '\n')
      break;
    line->push_back(ch);
  }
  // A last line without a newline still counts as a line, so the end is reported by the next call.
  if (!line->empty())
    result = SR_SUCCESS;
  return result;
}

// FileStream

FileStream::FileStream() : file_(nullptr) {}

FileStream::~FileStream() {
  FileStream::Close();
}

// Any file already open is closed first, so a failed open leaves the stream closed.
bool FileStream::Open(const std::string& filename, const char* mode, int* error) {
  Close();
  file_ = fopen(filename.c_str(), mode);
  if (!file_ && error)
    *error = errno;
  return file_ != nullptr;
}

// setvbuf has to come after opening and before any other operation on the file.
bool FileStream::DisableBuffering() {
  if (!file_)
    return false;
  return setvbuf(file_, nullptr, _IONBF, 0) == 0;
}

StreamState FileStream::GetState() const {
  return file_ ? SS_OPEN : SS_CLOSED;
}

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!file_)
    return SR_EOS;
  // Answered early because fread returns 0 for an empty request, which the check below would take
  // for end of file or an error.
  if (buffer_len == 0) {
    if (read)
      *read = 0;
    return SR_SUCCESS;
  }
  size_t result = fread(buffer, 1, buffer_len, file_);
  if (result == 0 && buffer_len > 0) {
    if (feof(file_))
      return SR_EOS;
    if (error)
      *error = errno;
    return SR_ERROR;
  }
  // A short count is a success: asking for 100 bytes with 30 left gives 30, and the next call
  // gives SR_EOS.
  if (read)
    *read = result;
  return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (!file_)
    return SR_EOS;
  size_t result = fwrite(data, 1, data_len, file_);
  if (result == 0 && data_len > 0) {
    if (error)
      *error = errno;
    return SR_ERROR;
  }
  if (written)
    *written = result;
  return SR_SUCCESS;
}

// Clearing file_ makes a second call do nothing, as when the destructor follows an explicit Close.
void FileStream::Close() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
}

bool FileStream::SetPosition(size_t position) {
  if (!file_)
    return false;
  return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool FileStream::GetPosition(size_t* position) const {
  if (!file_)
    return false;
  off_t result = ftello(file_);
  if (result < 0)
    return false;
  if (position)
    *position = static_cast<size_t>(result);
  return true;
}

bool FileStream::GetSize(size_t* size) const {
  if (!file_)
    return false;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0)
    return false;
  // Buffered writes not yet flushed count too.
  size_t position = 0;
  size_t file_size = static_cast<size_t>(st.st_size);
  // With 100 bytes on disk and 20 more buffered at the end, fstat reports 100 but the position is
  // 120, so the size is 120.
  if (GetPosition(&position) && position > file_size)
    file_size = position;
  if (size)
    *size = file_size;
  return true;
}

bool FileStream::GetAvailable(size_t* size) const {
  size_t total = 0, position = 0;
  if (!GetSize(&total) || !GetPosition(&position))
    return false;
  if (size)
    *size = total > position ? total - position : 0;
  return true;
}

bool FileStream::ReserveSize(size_t /*size*/) {
  return true;
}

bool FileStream::Flush() {
  if (!file_)
    return false;
  return fflush(file_) == 0;
}

// Asks the file system by name, so bytes still buffered in an open stream are not counted.
bool FileStream::GetSize(const std::string& filename, size_t* size) {
  struct stat st;
  if (stat(filename.c_str(), &st) != 0)
    return false;
  if (size)
    *size = static_cast<size_t>(st.st_size);
  return true;
}

// MemoryStream

MemoryStream::MemoryStream() {}

MemoryStream::MemoryStream(const char* data) {
  if (data)
    SetData(data, strlen(data));
}

MemoryStream::MemoryStream(const void* data, size_t length) {
  SetData(data, length);
}

// With 10 bytes stored and the position at 7, a request for 5 copies 3. At the end even a
// zero-length read gives SR_EOS.
StreamResult MemoryStream::Read(void* buffer, size_t buffer_len, size_t* read, int* /*error*/) {
  if (position_ >= data_.size())
    return SR_EOS;
  size_t available = data_.size() - position_;
  size_t count = buffer_len < available ? buffer_len : available;
  memcpy(buffer, data_.data() + position_, count);
  position_ += count;
  if (read)
    *read = count;
  return SR_SUCCESS;
}

StreamResult MemoryStream::Write(const void* data, size_t data_len, size_t* written,
                                 int* /*error*/) {
  // Overwrites in place and grows only for the excess: 5 bytes written at position 8 of 10 make
  // the size 13.
  if (position_ + data_len > data_.size())
    data_.resize(position_ + data_len);
  if (data_len > 0)
    memcpy(data_.data() + position_, data, data_len);
  position_ += data_len;
  if (written)
    *written = data_len;
  return SR_SUCCESS;
}

// The end itself is a valid position. Refusing anything beyond it keeps the subtraction in
// GetAvailable from wrapping.
bool MemoryStream::SetPosition(size_t position) {
  if (position > data_.size())
    return false;
  position_ = position;
  return true;
}

bool MemoryStream::GetPosition(size_t* position) const {
  if (position)
    *position = position_;
  return true;
}

bool MemoryStream::GetSize(size_t* size) const {
  if (size)
    *size = data_.size();
  return true;
}

bool MemoryStream::GetAvailable(size_t* size) const {
  if (size)
    *size = data_.size() - position_;
  return true;
}

// Changes capacity only; the size and the position stay as they are.
bool MemoryStream::ReserveSize(size_t size) {
  data_.reserve(size);
  return true;
}

// Replaces the old contents and rewinds, since the old position could lie past the new end.
void MemoryStream::SetData(const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  data_.assign(bytes, bytes + length);
  position_ = 0;
}

}  // namespace rtc
