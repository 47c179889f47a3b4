/*
 * Turns Pathname values into plain path strings and hands them to POSIX calls that walk folders
 * and query, create, copy, move or delete entries. DirectoryIterator keeps a DIR stream open
 * between calls, while the Filesystem methods share one piece of state, the application name
 * behind its lock. That name has to be set before GetAppDataFolder can succeed, since the folder
 * is named after it; GetAppTempFolder falls back to a fixed name instead. A failed system call
 * comes back as false, null or an empty string.
 */
#include "webrtc/base/fileutils.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/stream.h"

namespace rtc {
namespace {

// Allocated on first use and never deleted, so the lock and the name below stay usable from static
// initialisers and destructors.
CriticalSection& NameLock() {
  static CriticalSection* lock = new CriticalSection();
  return *lock;
}

std::string& AppName() {
  static std::string* name = new std::string();
  return *name;
}

// The path without a trailing delimiter (except for the root), as the system calls want it.
std::string NativePath(const Pathname& path) {
  std::string text = path.pathname();
  // The size test keeps a lone "/" whole, while "/tmp//" loses both delimiters.
  while (text.size() > 1 && Pathname::IsFolderDelimiter(text.back()))
    text.pop_back();
  return text;
}

// An unset or empty HOME falls through to the password database. The result is empty when the user
// has no entry there or the entry does not fit the fixed buffer.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0')
    return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  // pw_dir points into this buffer, so it is turned into a string before the buffer goes away.
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr)
    return result->pw_dir;
  return std::string();
}

// Follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// gives false.
bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// DirectoryIterator

DirectoryIterator::DirectoryIterator() : dir_(nullptr), dirent_(nullptr) {}

DirectoryIterator::~DirectoryIterator() {
  if (dir_)
    closedir(dir_);
}

bool DirectoryIterator::Iterate(const Pathname& dir) {
  directory_ = NativePath(dir);
  if (dir_)
    closedir(dir_);
  // The old entry belonged to the stream just closed. Clearing it first keeps Name() and
  // IsDirectory() off freed memory if opendir fails.
  dirent_ = nullptr;
  dir_ = opendir(directory_.c_str());
  if (!dir_)
    return false;
  return Next();
}

bool DirectoryIterator::Next() {
  if (!dir_)
    return false;
  // Null means the end or a read error alike. The entry belongs to dir_ and may be overwritten by
  // the next readdir.
  dirent_ = readdir(dir_);
  return dirent_ != nullptr;
}

bool DirectoryIterator::IsDirectory() const {
  if (!dirent_)
    return false;
  // Some file systems leave d_type unknown; only then is a stat of the full path needed.
  if (dirent_->d_type != DT_UNKNOWN)
    return dirent_->d_type == DT_DIR;
  return IsDirectoryPath(directory_ + "/" + dirent_->d_name);
}

std::string DirectoryIterator::Name() const {
  return dirent_ ? std::string(dirent_->d_name) : std::string();
}

// Filesystem

bool Filesystem::GetAppPathname(Pathname* path) {
  std::vector<char> buf(PATH_MAX);
  // readlink does not say when it cut the name: grow until the result fits with room to spare.
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      LOG_ERR(LS_WARNING) << "readlink /proc/self/exe";
      return false;
    }
    // A result that fills the buffer may have been cut: with 4096 bytes, a length of 4095 is
    // accepted and 4096 leads to another try with 8192. readlink adds no terminator, hence the
    // explicit length.
    if (static_cast<size_t>(n) < buf.size()) {
      path->SetPathname(std::string(buf.data(), n));
      return true;
    }
    if (buf.size() >= (1u << 20))
      return false;
    buf.resize(buf.size() * 2);
  }
}

void Filesystem::SetApplicationName(const std::string& name) {
  CritScope cs(&NameLock());
  AppName() = name;
}

std::string Filesystem::GetApplicationName() {
  CritScope cs(&NameLock());
  return AppName();
}

bool Filesystem::GetAppDataFolder(Pathname* path, bool per_user) {
  const std::string name = GetApplicationName();
  // The name becomes a single path component. A delimiter, "." or ".." would put the folder
  // somewhere other than directly below the base.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
      name == "..")
    return false;
  std::string base;
  if (per_user) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // Relative values are to be ignored (XDG base directory rules).
    if (xdg != nullptr && xdg[0] == '/') {
      base = xdg;
    } else {
      std::string home = HomeFolder();
      if (home.empty())
        return false;
      base = home + "/.config";
    }
  } else {
    base = "/var/lib";
  }
  path->clear();
  path->SetFolder(base);
  path->AppendFolder(name);
  // The mode applies to folders made here, missing parents included; an existing folder keeps its
  // permissions.
  return CreateFolder(*path, per_user ? 0700 : 0755);
}

bool Filesystem::GetTemporaryFolder(Pathname& path, bool create, const std::string* append) {
  const char* tmp = getenv("TMPDIR");
  // A relative TMPDIR is passed over, as its meaning would change with the working directory.
  std::string base = (tmp != nullptr && tmp[0] == '/' && IsDirectoryPath(tmp)) ? tmp : "/tmp";
  path.clear();
  path.SetFolder(base);
  if (append != nullptr && !append->empty()) {
    path.AppendFolder(*append);
    if (create && !CreateFolder(path, 0700))
      return false;
  }
  // Without `create`, true does not prove that the folder exists.
  return IsFolder(path) || !create;
}

bool Filesystem::GetAppTempFolder(Pathname* path) {
  std::string name = GetApplicationName();
  if (name.empty())
    name = "app";
  std::string folder = name + "-" + std::to_string(getuid());
  if (!GetTemporaryFolder(*path, false, nullptr))
    return false;
  path->AppendFolder(folder);
  // The trailing delimiter has to go: with it, lstat would follow a symbolic link and describe the
  // target instead of the link.
  const std::string native = NativePath(*path);
  // EEXIST is accepted because an earlier run may have made the folder. It does not tell who did,
  // which is left to the lstat check.
  if (mkdir(native.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  // A shared temporary folder: trust only a real folder of our own that others cannot write.
  struct stat st;
  // 0022 covers the write bits of group and others: 0755 passes, while 0775 leaves 0020 and is
  // refused.
  if (lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 0022) != 0) {
    LOG(LS_WARNING) << "refusing temporary folder " << native;
    return false;
  }
  return true;
}

std::string Filesystem::TempFilename(const Pathname& dir, const std::string& prefix) {
  if (prefix.find_first_of("/\\") != std::string::npos)
    return std::string();
  Pathname folder;
  folder.SetFolder(dir.folder().empty() ? dir.pathname() : dir.folder());
  std::string pattern = folder.pathname() + prefix + "XXXXXX";
  // mkstemp replaces the six X in place, so it needs a writable, null-terminated buffer. It picks
  // the name and creates the file in one step, so two callers cannot get the same one.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0)
    return std::string();
  // Only the descriptor is closed. The empty file stays to hold the name, and removing it falls to
  // the caller.
  close(fd);
  return std::string(name.data());
}

bool Filesystem::GetDiskFreeSpace(const Pathname& path, int64_t* free_bytes) {
  struct statvfs vfs;
  std::string native = NativePath(path);
  if (statvfs(native.c_str(), &vfs) != 0) {
    // A file not yet made: ask for its folder.
    std::string folder = NativePath(Pathname(path.folder()));
    if (folder.empty() || statvfs(folder.c_str(), &vfs) != 0)
      return false;
  }
  // Both factors are widened before multiplying: 2,000,000 blocks of 4096 bytes make
  // 8,192,000,000, which 32 bits cannot hold.
  if (free_bytes)
    *free_bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  return true;
}

bool Filesystem::IsFile(const Pathname& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Filesystem::IsFolder(const Pathname& path) {
  return IsDirectoryPath(NativePath(path));
}

// Not the opposite of IsFile or IsFolder: lstat makes a dangling link count as present, and an
// error other than ENOENT, such as denied access, gives false.
bool Filesystem::IsAbsent(const Pathname& path) {
  struct stat st;
  return lstat(NativePath(path).c_str(), &st) != 0 && errno == ENOENT;
}

bool Filesystem::CreateFolder(const Pathname& path, int mode) {
  std::string native = NativePath(path);
  if (native.empty())
    return false;
  if (IsDirectoryPath(native))
    return true;
  // Parents first, each made if missing.
  for (size_t pos = 1; pos <= native.size(); ++pos) {
    // For "/a/b" the cuts fall at 2 and 4, giving "/a" and then "/a/b". Starting at 1 skips the
    // empty part before the root.
    if (pos != native.size() && native[pos] != '/')
      continue;
    std::string part = native.substr(0, pos);
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return false;
  }
  // EEXIST was accepted above even if a plain file holds the name, so the result is checked once
  // more.
  return IsDirectoryPath(native);
}

bool Filesystem::CopyFile(const Pathname& old_path, const Pathname& new_path) {
  FileStream in;
  if (!in.Open(NativePath(old_path), "rb", nullptr))
    return false;
  FileStream out;
  if (!out.Open(NativePath(new_path), "wb", nullptr))
    return false;
  char buf[16384];
  while (true) {
    size_t read = 0;
    StreamResult result = in.Read(buf, sizeof(buf), &read, nullptr);
    if (result == SR_EOS)
      break;
    if (result != SR_SUCCESS)
      return false;
    if (out.WriteAll(buf, read, nullptr, nullptr) != SR_SUCCESS)
      return false;
  }
  // Data may still sit in the stream's buffer, so a full disk may show only at this flush.
  return out.Flush();
}

bool Filesystem::MoveFile(const Pathname& old_path, const Pathname& new_path) {
  if (rename(NativePath(old_path).c_str(), NativePath(new_path).c_str()) == 0)
    return true;
  // rename cannot cross file systems and reports EXDEV; other errors are final. The source is
  // deleted only once the copy has succeeded.
  if (errno != EXDEV)
    return false;
  return CopyFile(old_path, new_path) && DeleteFile(old_path);
}

bool Filesystem::DeleteFile(const Pathname& path) {
  // The check follows links but unlink does not: given a link to a regular file, the link goes and
  // its target stays.
  if (!IsFile(path))
    return false;
  return unlink(NativePath(path).c_str()) == 0;
}

bool Filesystem::DeleteEmptyFolder(const Pathname& path) {
  return rmdir(NativePath(path).c_str()) == 0;
}

bool Filesystem::GetFileSize(const Pathname& path, size_t* size) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0)
    return false;
  if (size)
    *size = static_cast<size_t>(st.st_size);
  return true;
}

FileStream* Filesystem::OpenFile(const Pathname& path, const std::string& mode) {
  FileStream* stream = new FileStream();
  if (!stream->Open(NativePath(path), mode.c_str(), nullptr)) {
    delete stream;
    return nullptr;
  }
  return stream;
}

}  // namespace rtc
