/*
 * Spreads one byte stream over numbered files in which index 0 is the newest. Writing fills file 0
 * up to the size limit; RotateFiles then moves the files one index up, drops the one at the last
 * index and starts a fresh file 0. Reading runs from the highest index found down to 0, so bytes
 * return in the order they were written. Both modes share file_names_, current_file_index_ and
 * file_stream_, which is null while no file is open. A writer must call Open before Write, whereas
 * Read opens files itself.
 */
#include "webrtc/base/filerotatingstream.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iostream>

#include "webrtc/base/fileutils.h"
#include "webrtc/base/pathutils.h"

namespace rtc {
namespace {

// An empty dir stays empty, since adding "/" would turn a relative path into the root directory.
std::string WithDelimiter(const std::string& dir) {
  if (!dir.empty() && !Pathname::IsFolderDelimiter(dir.back()))
    return dir + "/";
  return dir;
}

// Counts decimal digits, with 0 counting as one: 9 gives 1 and 10 gives 2.
size_t Digits(size_t value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The index of "<prefix>_<digits>", or false for any other name.
bool ParseIndex(const std::string& name, const std::string& prefix, size_t* index) {
  // Needs at least one character after the underscore: with prefix "log", "log_07" gives 7 and
  // "log_" is refused.
  if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '_')
    return false;
  // Far above any real file count; keeps a stray name from sizing a huge table.
  const size_t kMaxIndex = 100000;
  size_t value = 0;
  for (size_t i = prefix.size() + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9')
      return false;
    // The limit is tested after each digit, so value cannot overflow however long the name is.
    value = value * 10 + (name[i] - '0');
    if (value > kMaxIndex)
      return false;
  }
  *index = value;
  return true;
}

}  // namespace

FileRotatingStream::FileRotatingStream(const std::string& dir_path, const std::string& file_prefix)
    : dir_path_(WithDelimiter(dir_path)),
      file_prefix_(file_prefix),
      mode_(kRead),
      max_file_size_(0),
      current_file_index_(0),
      current_bytes_written_(0),
      disable_buffering_(false),
      rotate_on_open_(false) {
  // The highest index present fixes the count; reading starts there.
  size_t highest = 0;
  // Index 0 is a valid file, so highest alone could not tell an empty directory from one that
  // holds just file 0.
  bool any = false;
  DirectoryIterator it;
  if (it.Iterate(Pathname(dir_path_))) {
    do {
      size_t index;
      if (!it.IsDirectory() && ParseIndex(it.Name(), file_prefix_, &index)) {
        highest = std::max(highest, index);
        any = true;
      }
    } while (it.Next());
  }
  if (!any)
    return;
  // Names as found on disk (their padding follows the count they were written with).
  file_names_.resize(highest + 1);
  if (it.Iterate(Pathname(dir_path_))) {
    do {
      size_t index;
      if (!it.IsDirectory() && ParseIndex(it.Name(), file_prefix_, &index))
        file_names_[index] = dir_path_ + it.Name();
    } while (it.Next());
  }
  current_file_index_ = highest;
}

FileRotatingStream::FileRotatingStream(const std::string& dir_path, const std::string& file_prefix,
                                       size_t max_file_size, size_t num_files)
    : dir_path_(WithDelimiter(dir_path)),
      file_prefix_(file_prefix),
      mode_(kWrite),
      max_file_size_(max_file_size),
      current_file_index_(0),
      current_bytes_written_(0),
      disable_buffering_(false),
      rotate_on_open_(false) {
  // Only the names are built here; no file is touched until Open.
  for (size_t i = 0; i < num_files; ++i)
    file_names_.push_back(MakeFilePath(i, num_files));
}

FileRotatingStream::~FileRotatingStream() {}

StreamState FileRotatingStream::GetState() const {
  // Read opens files on demand, so a reader counts as open while an index remains, even with no
  // file_stream_ yet.
  if (mode_ == kRead && current_file_index_ < file_names_.size())
    return SS_OPEN;
  if (!file_stream_)
    return SS_CLOSED;
  return file_stream_->GetState();
}

StreamResult FileRotatingStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (mode_ != kRead)
    return SR_EOS;
  // Moves to the next lower index at the end of each file. Below 0 the unsigned index would wrap,
  // so it is set to the file count instead, which ends the loop and makes later calls return
  // SR_EOS.
  while (current_file_index_ < file_names_.size()) {
    if (!file_stream_ && !OpenCurrentFile()) {
      // A gap in the numbering: go on with the next newer file.
      if (current_file_index_-- == 0)
        current_file_index_ = file_names_.size();
      continue;
    }
    StreamResult result = file_stream_->Read(buffer, buffer_len, read, error);
    if (result != SR_EOS)
      return result;
    CloseCurrentFile();
    if (current_file_index_-- == 0)
      current_file_index_ = file_names_.size();  // past file 0: the end
  }
  return SR_EOS;
}

StreamResult FileRotatingStream::Write(const void* data, size_t data_len, size_t* written,
                                       int* error) {
  // file_stream_ is null before Open and also after a rotation that could not open its new file.
  if (mode_ != kWrite || !file_stream_)
    return SR_EOS;
  if (data_len == 0) {
    if (written)
      *written = 0;
    return SR_SUCCESS;
  }
  size_t remaining = max_file_size_ > current_bytes_written_
                         ? max_file_size_ - current_bytes_written_ : 0;
  // A call never crosses a file boundary: with a limit of 100 and 90 bytes written, a request for
  // 25 writes at most 10, and the caller must send the rest again, guided by written.
  size_t length = std::min(data_len, remaining);
  size_t local_written = 0;
  StreamResult result = SR_SUCCESS;
  if (length > 0) {
    result = file_stream_->Write(data, length, &local_written, error);
    current_bytes_written_ += local_written;
  }
  if (written)
    *written = local_written;
  // Rotation happens as soon as the file is full, so the next Write starts in the new one.
  if (current_bytes_written_ >= max_file_size_)
    RotateFiles();
  return result;
}

bool FileRotatingStream::Flush() {
  return file_stream_ ? file_stream_->Flush() : false;
}

bool FileRotatingStream::GetSize(size_t* size) const {
  size_t total = 0;
  for (const std::string& name : file_names_) {
    size_t file_size = 0;
    // Gaps in the numbering have empty names and add nothing to the total.
    if (!name.empty() && Filesystem::GetFileSize(Pathname(name), &file_size))
      total += file_size;
  }
  if (size)
    *size = total;
  return true;
}

void FileRotatingStream::Close() {
  CloseCurrentFile();
}

bool FileRotatingStream::Open() {
  switch (mode_) {
    case kRead:
      return true;
    case kWrite:
      if (rotate_on_open_) {
        RotateFiles();
        return true;
      }
      // Without rotate_on_open_, a writer starts over: the files GetFilesWithPrefix finds are
      // deleted before file 0 is created.
      for (const std::string& name : GetFilesWithPrefix()) {
        if (!Filesystem::DeleteFile(Pathname(name)))
          std::cerr << "Failed to delete: " << name << std::endl;
      }
      return OpenCurrentFile();
  }
  return false;
}

bool FileRotatingStream::DisableBuffering() {
  // The flag is remembered because each rotation opens a new stream; OpenCurrentFile applies it
  // there.
  disable_buffering_ = true;
  return file_stream_ ? file_stream_->DisableBuffering() : true;
}

void FileRotatingStream::RotateFiles() {
  if (mode_ != kWrite || file_names_.empty())
    return;
  // File 0 is closed before it is renamed below.
  CloseCurrentFile();
  const size_t last = file_names_.size() - 1;
  Pathname last_path(file_names_[last]);
  if (Filesystem::IsFile(last_path))
    Filesystem::DeleteFile(last_path);
  // Runs from the top down so that each target name is already free. With three files, 2 is
  // deleted, 1 becomes 2 and 0 becomes 1; the other direction would move file 0 onto file 1 before
  // that had been moved.
  for (size_t i = last; i > 0; --i) {
    Pathname from(file_names_[i - 1]);
    if (Filesystem::IsFile(from))
      Filesystem::MoveFile(from, Pathname(file_names_[i]));
  }
  OpenCurrentFile();
  // Runs after the shift, when the names already refer to their new contents.
  OnRotation();
}

std::string FileRotatingStream::GetFilePath(size_t index) const {
  return index < file_names_.size() ? file_names_[index] : std::string();
}

bool FileRotatingStream::OpenCurrentFile() {
  CloseCurrentFile();
  // An index past the end or a gap's empty name counts as a failure, which Read takes as a cue to
  // go on.
  if (current_file_index_ >= file_names_.size() || file_names_[current_file_index_].empty())
    return false;
  const std::string& name = file_names_[current_file_index_];
  std::unique_ptr<FileStream> stream(new FileStream());
  // "wb" truncates an existing file, which is why the byte count restarts at 0 below. The stream
  // is stored only once open, so a failure leaves file_stream_ null.
  if (!stream->Open(name, mode_ == kRead ? "rb" : "wb", nullptr))
    return false;
  if (disable_buffering_)
    stream->DisableBuffering();
  file_stream_ = std::move(stream);
  current_bytes_written_ = 0;
  return true;
}

void FileRotatingStream::CloseCurrentFile() {
  if (file_stream_) {
    file_stream_->Close();
    file_stream_.reset();
  }
}

// Names come back with the directory in front, ready to pass to DeleteFile.
std::vector<std::string> FileRotatingStream::GetFilesWithPrefix() const {
  std::vector<std::string> names;
  DirectoryIterator it;
  if (!it.Iterate(Pathname(dir_path_)))
    return names;
  do {
    const std::string name = it.Name();
    if (!it.IsDirectory() && name.compare(0, file_prefix_.size(), file_prefix_) == 0)
      names.push_back(dir_path_ + name);
  } while (it.Next());
  return names;
}

std::string FileRotatingStream::MakeFilePath(size_t index, size_t num_files) const {
  // The width follows the highest index, so names sort in numeric order: 10 files use "_0" to
  // "_9", and 11 files use "_00" to "_10".
  size_t width = Digits(num_files > 0 ? num_files - 1 : 0);
  char buf[32];
  snprintf(buf, sizeof(buf), "_%0*zu", static_cast<int>(width), index);
  return dir_path_ + file_prefix_ + buf;
}

}  // namespace rtc
