#ifndef WEBRTC_BASE_STREAM_H_
#define WEBRTC_BASE_STREAM_H_

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace rtc {

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };

// SR_BLOCK: no data now, try later; SR_EOS: the end of the stream was reached.
enum StreamResult { SR_ERROR, SR_SUCCESS, SR_BLOCK, SR_EOS };

enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

// A byte stream. Implementations are not thread-safe unless they say so: one thread at a time.
class StreamInterface {
 public:
  virtual ~StreamInterface() {}

  virtual StreamState GetState() const = 0;

  // `read`, `written` and `error` may be null. SR_SUCCESS moves at least one byte.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
  virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
  virtual void Close() = 0;

  // Optional capabilities; false when the stream has none.
  virtual bool SetPosition(size_t /*position*/) { return false; }
  virtual bool GetPosition(size_t* /*position*/) const { return false; }
  virtual bool GetSize(size_t* /*size*/) const { return false; }
  virtual bool GetAvailable(size_t* /*size*/) const { return false; }
  virtual bool GetWriteRemaining(size_t* /*size*/) const { return false; }
  virtual bool Flush() { return false; }
  virtual bool ReserveSize(size_t /*size*/) { return true; }

  bool Rewind() { return SetPosition(0); }

  // Loop over Write / Read until everything moved or a call returned something but SR_SUCCESS;
  // that result is returned, with the byte count so far in `written` / `read`.
  StreamResult WriteAll(const void* data, size_t data_len, size_t* written, int* error);
  StreamResult ReadAll(void* buffer, size_t buffer_len, size_t* read, int* error);

  // Reads up to and without the next "\n" (a "\r" before it is kept). SR_EOS with an empty line
  // only at the end of the stream.
  StreamResult ReadLine(std::string* line);

 protected:
  StreamInterface() {}
};

// A file through stdio. One thread at a time.
class FileStream : public StreamInterface {
 public:
  FileStream();
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // `mode` as for fopen. Closes a file already open first.
  virtual bool Open(const std::string& filename, const char* mode, int* error);
  // Unbuffered writes: every Write reaches the file at once.
  bool DisableBuffering();

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  bool SetPosition(size_t position) override;
  bool GetPosition(size_t* position) const override;
  bool GetSize(size_t* size) const override;
  bool GetAvailable(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Flush() override;

  static bool GetSize(const std::string& filename, size_t* size);

 protected:
  FILE* file_;
};

// A growing buffer in memory; reads and writes share one position. One thread at a time.
class MemoryStream : public StreamInterface {
 public:
  MemoryStream();
  explicit MemoryStream(const char* data);  // copies the text without its terminator
  MemoryStream(const void* data, size_t length);

  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override {}
  bool SetPosition(size_t position) override;
  bool GetPosition(size_t* position) const override;
  bool GetSize(size_t* size) const override;
  bool GetAvailable(size_t* size) const override;
  bool ReserveSize(size_t size) override;

  // Replaces the content and rewinds.
  void SetData(const void* data, size_t length);
  const char* GetBuffer() const { return data_.empty() ? nullptr : data_.data(); }

 private:
  std::vector<char> data_;
  size_t position_ = 0;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_STREAM_H_
