#ifndef WEBRTC_BASE_FILEROTATINGSTREAM_H_
#define WEBRTC_BASE_FILEROTATINGSTREAM_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "webrtc/base/stream.h"

namespace rtc {

// A stream over a numbered set of files "<dir>/<prefix>_<index>" (the index zero-padded to the
// width of the highest index). Written: file 0 is the one being written; when it reaches the
// maximum size the files move up one index, the one at the highest index is dropped and a new
// file 0 starts, so no file grows past the maximum. Read: the files in order from the oldest
// (highest index) to file 0. Not thread-safe: the owner serialises every call.
class FileRotatingStream : public StreamInterface {
 public:
  // Read mode over the files present now.
  FileRotatingStream(const std::string& dir_path, const std::string& file_prefix);
  // Write mode.
  FileRotatingStream(const std::string& dir_path, const std::string& file_prefix,
                     size_t max_file_size, size_t num_files);
  ~FileRotatingStream() override;
  FileRotatingStream(const FileRotatingStream&) = delete;
  FileRotatingStream& operator=(const FileRotatingStream&) = delete;

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  // Writes at most what is left of the current file's size; WriteAll spreads the rest.
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  bool Flush() override;
  // The total size of the files.
  bool GetSize(size_t* size) const override;
  void Close() override;

  // Read mode: true without opening anything. Write mode: with rotate-on-open set, the files of
  // an earlier run move up one index and a new file 0 starts; without it, every file with the
  // prefix is deleted and file 0 is opened.
  bool Open();
  bool DisableBuffering();
  void SetRotateOnOpen(bool rotate) { rotate_on_open_ = rotate; }

  // Closes file 0, drops the file at the highest index, moves every other file up one index and
  // opens a new file 0.
  void RotateFiles();

  std::string GetFilePath(size_t index) const;
  size_t GetNumFiles() const { return file_names_.size(); }

 protected:
  size_t GetMaxFileSize() const { return max_file_size_; }
  virtual void OnRotation() {}

 private:
  enum Mode { kRead, kWrite };

  bool OpenCurrentFile();
  void CloseCurrentFile();
  std::vector<std::string> GetFilesWithPrefix() const;
  std::string MakeFilePath(size_t index, size_t num_files) const;

  const std::string dir_path_;  // ends in "/"
  const std::string file_prefix_;
  const Mode mode_;

  std::unique_ptr<FileStream> file_stream_;
  std::vector<std::string> file_names_;  // index order: 0 first
  size_t max_file_size_;
  size_t current_file_index_;
  size_t current_bytes_written_;
  bool disable_buffering_;
  bool rotate_on_open_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_FILEROTATINGSTREAM_H_
