#ifndef WEBRTC_BASE_PATHUTILS_H_
#define WEBRTC_BASE_PATHUTILS_H_

#include <string>

namespace rtc {

// A path split into folder (ending in a delimiter, or empty), base name and extension (with its
// leading "."): "/a/b/config.json" is "/a/b/" + "config" + ".json". A value type; one thread.
class Pathname {
 public:
  static bool IsFolderDelimiter(char ch) { return ch == '/' || ch == '\\'; }
  static char DefaultFolderDelimiter() { return '/'; }

  Pathname();
  Pathname(const std::string& pathname);  // NOLINT: converts like the text it holds
  Pathname(const std::string& folder, const std::string& filename);

  void clear();
  bool empty() const;

  std::string pathname() const;
  void SetPathname(const std::string& pathname);
  void SetPathname(const std::string& folder, const std::string& filename);
  // Appends a relative path (folders and an optional file name) to the folder.
  void AppendPathname(const std::string& pathname);

  std::string folder() const { return folder_; }
  // The last folder's name, with its delimiter.
  std::string folder_name() const;
  std::string parent_folder() const;
  // A trailing delimiter is added when missing.
  void SetFolder(const std::string& folder);
  void AppendFolder(const std::string& folder);

  std::string basename() const { return basename_; }
  // Refused (false) for a name holding a delimiter.
  bool SetBasename(const std::string& basename);

  std::string extension() const { return extension_; }
  // "json" and ".json" both give ".json"; refused for a text holding a delimiter.
  bool SetExtension(const std::string& extension);

  std::string filename() const { return basename_ + extension_; }
  bool SetFilename(const std::string& filename);

 private:
  std::string folder_;
  std::string basename_;
  std::string extension_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_PATHUTILS_H_
