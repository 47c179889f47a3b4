#ifndef ZELVO_RTC_INI_H_
#define ZELVO_RTC_INI_H_

#include <map>
#include <string>

#include "webrtc/base/criticalsection.h"

// The resources folder of the installation: $PELORIN_RESOURCES when set, otherwise the folder
// "Resources" beside the running program. With a file name, that name joined to the folder.
std::string AppPath(const char* file_name);

// An INI file held in memory: sections and keys in name order (byte-wise, case-sensitive),
// each key with the comment lines that stood above it. Written back at destruction when
// changed, with CRLF line ends.
//
// Threading: any thread; one lock guards the tables and the file. A pointer returned by
// GetStr stays valid only until that key is changed or the file is loaded again.
class CIni {
 public:
  // A path with no folder part names a file in the resources folder. With create_missing,
  // reading a missing key stores its default.
  CIni(const char* path, bool create_missing);
  virtual ~CIni();

  CIni(const CIni&) = delete;
  CIni& operator=(const CIni&) = delete;

  bool Load(const char* path);
  bool Save();
  bool Save(const char* path);

  int GetInt(const char* section, const char* key, int def);
  const char* GetStr(const char* section, const char* key, const char* def);
  bool SetInt(const char* section, const char* key, int value);
  bool SetStr(const char* section, const char* key, const char* value);
  bool hasKey(const char* section, const char* key);
  bool delSec(const char* section);
  // Imports a JSON object of objects as sections and keys; members that are objects or
  // arrays have no text form and are skipped.
  bool FromJson(const char* path);

  std::string path() const;

 private:
  struct Entry {
    std::string value;
    std::string comment;  // the comment lines above the key, each ending in "\n"
  };
  typedef std::map<std::string, Entry> Section;

  // The entry, or null; the section is made (in memory only) when missing.
  Entry* Find(const char* section, const char* key);
  bool Store(const char* section, const char* key, const std::string& value);

  std::string path_;
  std::map<std::string, Section> sections_;
  bool dirty_ = false;
  bool create_missing_;
  rtc::CriticalSection lock_;
};

// The installation's "config.ini" in the resources folder; it never creates keys.
CIni& gIni();

int GetIniInt(const char* section, const char* key, int def);
const char* GetIniStr(const char* section, const char* key, const char* def);
bool SetIniInt(const char* section, const char* key, int value);
bool SetIniStr(const char* section, const char* key, const char* value);

#endif  // ZELVO_RTC_INI_H_
