/*
 * Splits path text into folder, base name and extension and joins them again by plain
 * concatenation, without touching the file system. Both whole-path setters end in the one-argument
 * SetPathname, which cuts after the last delimiter and leaves the dot to SetFilename. A stored
 * folder is either empty or ends in a delimiter, and the folder queries rely on that.
 */
#include "webrtc/base/pathutils.h"

namespace rtc {
namespace {

bool HasDelimiter(const std::string& text) {
  return text.find_first_of("/\\") != std::string::npos;
}

size_t LastDelimiter(const std::string& text) {
  return text.find_last_of("/\\");
}

}  // namespace

Pathname::Pathname() {}

Pathname::Pathname(const std::string& pathname) {
  SetPathname(pathname);
}

Pathname::Pathname(const std::string& folder, const std::string& filename) {
  SetPathname(folder, filename);
}

void Pathname::clear() {
  folder_.clear();
  basename_.clear();
  extension_.clear();
}

bool Pathname::empty() const {
  return folder_.empty() && basename_.empty() && extension_.empty();
}

std::string Pathname::pathname() const {
  return folder_ + basename_ + extension_;
}

void Pathname::SetPathname(const std::string& pathname) {
  size_t pos = LastDelimiter(pathname);
  if (pos == std::string::npos) {
    folder_.clear();
    SetFilename(pathname);
  } else {
    folder_ = pathname.substr(0, pos + 1);
    SetFilename(pathname.substr(pos + 1));
  }
}

void Pathname::SetPathname(const std::string& folder, const std::string& filename) {
  SetFolder(folder);
  AppendPathname(filename);
}

void Pathname::AppendPathname(const std::string& pathname) {
  // Only folder_ is joined, so a current file name is dropped. Splitting the result again moves
  // folders in the argument into folder_: "/a/" plus "b/c.txt" gives "/a/b/", "c" and ".txt".
  std::string full = folder_ + pathname;
  SetPathname(full);
}

std::string Pathname::folder_name() const {
  if (folder_.empty())
    return std::string();
  size_t end = folder_.size() - 1;  // the trailing delimiter
  // The search starts before the trailing delimiter: "/a/b/" finds index 2 and returns "b/". A
  // lone "/" is returned whole.
  size_t start = end == 0 ? std::string::npos : folder_.find_last_of("/\\", end - 1);
  return start == std::string::npos ? folder_ : folder_.substr(start + 1);
}

std::string Pathname::parent_folder() const {
  if (folder_.size() < 2)
    return std::string();
  // Skips the trailing delimiter: "/a/b/" gives "/a/", while "a/" finds nothing and gives an empty
  // parent.
  size_t pos = folder_.find_last_of("/\\", folder_.size() - 2);
  return pos == std::string::npos ? std::string() : folder_.substr(0, pos + 1);
}

void Pathname::SetFolder(const std::string& folder) {
  folder_ = folder;
  // An empty folder stays empty; adding a delimiter would make a relative path start at the root.
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back()))
    folder_.push_back(DefaultFolderDelimiter());
}

void Pathname::AppendFolder(const std::string& folder) {
  folder_ += folder;
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back()))
    folder_.push_back(DefaultFolderDelimiter());
}

bool Pathname::SetBasename(const std::string& basename) {
  if (HasDelimiter(basename))
    return false;
  basename_ = basename;
  return true;
}

bool Pathname::SetExtension(const std::string& extension) {
  if (HasDelimiter(extension))
    return false;
  if (extension.empty() || extension[0] == '.')
    extension_ = extension;
  else
    extension_ = "." + extension;
  return true;
}

bool Pathname::SetFilename(const std::string& filename) {
  if (HasDelimiter(filename))
    return false;
  // A leading dot ("." , "..", ".profile") starts no extension.
  size_t pos = filename.rfind('.');
  // ".." needs its own test because its last dot is at index 1. "a.tar.gz" splits into "a.tar" and
  // ".gz".
  if (pos == std::string::npos || pos == 0 || filename == "..") {
    basename_ = filename;
    extension_.clear();
  } else {
    basename_ = filename.substr(0, pos);
    extension_ = filename.substr(pos);
  }
  return true;
}

}  // namespace rtc
