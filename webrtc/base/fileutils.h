#ifndef WEBRTC_BASE_FILEUTILS_H_
#define WEBRTC_BASE_FILEUTILS_H_

#include <dirent.h>
#include <stdint.h>

#include <string>

#include "webrtc/base/pathutils.h"

namespace rtc {

class FileStream;

// Walks the entries of one folder ("." and ".." included, in the order the system gives).
// One thread.
class DirectoryIterator {
 public:
  DirectoryIterator();
  ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  // Starts over on `dir` and moves to its first entry; false when it cannot be read or is empty.
  bool Iterate(const Pathname& dir);
  // Moves to the next entry; false at the end.
  bool Next();
  bool IsDirectory() const;
  std::string Name() const;

 private:
  std::string directory_;
  DIR* dir_;
  struct dirent* dirent_;
};

// The file system of the running program. All static. The application name is process-wide
// state guarded by a lock; everything else touches only the paths given.
class Filesystem {
 public:
  // The running program's path (from /proc/self/exe).
  static bool GetAppPathname(Pathname* path);

  static void SetApplicationName(const std::string& name);
  static std::string GetApplicationName();

  // Per user: $XDG_CONFIG_HOME/<application name>/ or ~/.config/<application name>/; otherwise
  // /var/lib/<application name>/. Created (0700 per user, 0755 otherwise) when missing. False
  // without an application name or when the folder cannot be made.
  static bool GetAppDataFolder(Pathname* path, bool per_user);

  // $TMPDIR (when it names a folder) or /tmp, with `append` added as a folder when given; made
  // when `create` is set.
  static bool GetTemporaryFolder(Pathname& path, bool create, const std::string* append);
  // <temporary folder>/<application name>-<uid>/, made with 0700 and refused when another user
  // owns it or it is not a folder.
  static bool GetAppTempFolder(Pathname* path);

  // Creates a new empty file in `dir` named `prefix` plus six random characters and returns its
  // path; empty on failure.
  static std::string TempFilename(const Pathname& dir, const std::string& prefix);

  // Free bytes for an unprivileged user on the volume holding `path` (a file or a folder).
  static bool GetDiskFreeSpace(const Pathname& path, int64_t* free_bytes);

  static bool IsFile(const Pathname& path);
  static bool IsFolder(const Pathname& path);
  static bool IsAbsent(const Pathname& path);

  // Makes the folder and any missing parents. An existing folder is fine.
  static bool CreateFolder(const Pathname& path, int mode = 0755);
  static bool CopyFile(const Pathname& old_path, const Pathname& new_path);
  // Renames; across volumes copies then deletes.
  static bool MoveFile(const Pathname& old_path, const Pathname& new_path);
  // Files only.
  static bool DeleteFile(const Pathname& path);
  static bool DeleteEmptyFolder(const Pathname& path);
  static bool GetFileSize(const Pathname& path, size_t* size);

  // Opens with an fopen mode; null on failure. The caller owns the stream.
  static FileStream* OpenFile(const Pathname& path, const std::string& mode);
};

}  // namespace rtc

#endif  // WEBRTC_BASE_FILEUTILS_H_
