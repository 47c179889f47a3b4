/*
 * Holds an INI file as nested maps, serves reads and changes from them under one lock, and
 * rewrites the whole file when something changed. Load parses the lines into sections_, the
 * getters and setters work on that table, and Save turns it back into text. dirty_ ties these
 * together: changes set it, Load and a successful Save clear it, and Save writes nothing while it
 * is false. The free functions at the end pass their calls to one shared instance.
 */
#include "zelvo_rtc/Ini.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <json/json.h>

#include "webrtc/base/fileutils.h"
#include "webrtc/base/json.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/pathutils.h"
#include "zelvo_rtc/config_file.h"

namespace {

const char kTrimSet[] = "\r\n\t ";

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(kTrimSet);
  // Blank text has no first character to find. Past this check find_last_not_of must succeed, so "
  // a b \r" gives "a b".
  if (begin == std::string::npos)
    return std::string();
  size_t end = text.find_last_not_of(kTrimSet);
  return text.substr(begin, end - begin + 1);
}

bool IsEmpty(const char* text) { return !text || !*text; }

std::string IntText(int value) {
  // The longest int, "-2147483648", takes 11 characters and the terminator, so 16 are enough.
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  return text;
}

std::string ResourcesFolder() {
  const char* env = getenv("PELORIN_RESOURCES");
  // A variable that is set but empty counts as unset.
  if (env && *env)
    return env;
  rtc::Pathname app;
  if (!rtc::Filesystem::GetAppPathname(&app))
    return std::string();
  std::string folder = app.folder();
  // No separator is added here: folder() ends with one.
  return folder + "Resources";
}

}  // namespace

std::string AppPath(const char* file_name) {
  std::string path = ResourcesFolder();
  // Without a file name the result is the folder itself, with no trailing slash.
  if (!IsEmpty(file_name)) {
    path += "/";
    path += file_name;
  }
  return path;
}

CIni::CIni(const char* path, bool create_missing) : create_missing_(create_missing) {
  path_ = path ? path : "";
  // Either kind of slash makes the path stand as given: "config.ini" is moved to the resources
  // folder, "./config.ini" is not.
  if (path_.find_first_of("\\/") == std::string::npos)
    path_ = AppPath(path_.c_str());
  Load(path_.c_str());
}

CIni::~CIni() { Save(); }

std::string CIni::path() const {
  rtc::CritScope lock(&lock_);
  return path_;
}

bool CIni::Load(const char* path) {
  FILE* file = path ? fopen(path, "rb") : nullptr;
  // The table is cleared only after the file has opened, so a failed load keeps what was in
  // memory.
  if (!file) {
    LOG(LS_WARNING) << "unable to open " << (path ? path : "") << " for read, skip load";
    return false;
  }
  rtc::CritScope lock(&lock_);
  sections_.clear();
  dirty_ = false;
  std::string section;
  std::string comment;
  std::string raw;
  // The outer loop tests c after the line is handled, so a last line without a line break is still
  // parsed.
  for (int c = 0; c != EOF;) {
    raw.clear();
    while ((c = fgetc(file)) != EOF && c != '\n')
      raw.push_back(static_cast<char>(c));
    std::string line = Trim(raw);
    if (line.empty())
      continue;
    // Comment lines pile up until a key takes them. Blank lines between do not drop them, but a
    // section header does.
    if (line[0] == '#' || line[0] == ';') {
      comment += line;
      comment += '\n';
    } else if (line[0] == '[') {
      // A header without its closing bracket leaves the previous section in force. Keys above the
      // first header go under the empty section name.
      if (line.size() >= 2 && line.back() == ']')
        section = line.substr(1, line.size() - 2);
      comment.clear();
    } else {
      // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c".
      size_t eq = line.find('=');
      if (eq == std::string::npos)
        continue;
      Section& keys = sections_[section];
      // emplace keeps the first occurrence of a duplicated key.
      keys.emplace(Trim(line.substr(0, eq)), Entry{Trim(line.substr(eq + 1)), comment});
      comment.clear();
    }
  }
  fclose(file);
  return true;
}

bool CIni::Save() {
  // Taken again in the overload below, which works because rtc::CriticalSection is reentrant.
  rtc::CritScope lock(&lock_);
  return Save(path_.c_str());
}

bool CIni::Save(const char* path) {
  rtc::CritScope lock(&lock_);
  if (!path || !dirty_)
    return true;
  std::string text;
  for (const auto& section : sections_) {
    text += "[" + section.first + "]\r\n";
    for (const auto& key : section.second) {
      const Entry& entry = key.second;
      // A key with neither value nor comment is left out, so after the next load it counts as
      // missing.
      if (entry.value.empty() && entry.comment.empty())
        continue;
      text += entry.comment + key.first + "=" + entry.value + "\r\n";
    }
    text += "\r\n";
  }
  // On failure dirty_ stays set, so a later Save tries again.
  if (!zelvo_rtc::ReplaceFileContents(path, text)) {
    LOG(LS_WARNING) << "unable to open " << path << " for write, skip Save";
    return false;
  }
  dirty_ = false;
  return true;
}

// Callers hold lock_. The pointer leads into a map node, which stays put while other keys are
// added.
CIni::Entry* CIni::Find(const char* section, const char* key) {
  Section& keys = sections_[section];
  auto it = keys.find(key);
  return it == keys.end() ? nullptr : &it->second;
}

int CIni::GetInt(const char* section, const char* key, int def) {
  if (IsEmpty(section) || IsEmpty(key)) {
    LOG_F(LS_WARNING) << "without sec or key, return def " << def;
    return def;
  }
  rtc::CritScope lock(&lock_);
  // The default is for a missing key only: a stored "12ab" reads as 12 and "abc" as 0.
  if (Entry* entry = Find(section, key))
    return atoi(entry->value.c_str());
  if (create_missing_) {
    sections_[section][key] = Entry{IntText(def), std::string()};
    dirty_ = true;
  }
  return def;
}

const char* CIni::GetStr(const char* section, const char* key, const char* def) {
  if (IsEmpty(section) || IsEmpty(key)) {
    LOG_F(LS_WARNING) << "without sec or key, return def " << (def ? def : "");
    return def;
  }
  rtc::CritScope lock(&lock_);
  if (Entry* entry = Find(section, key))
    return entry->value.c_str();
  // A null default is handed back but never stored.
  if (create_missing_ && def) {
    sections_[section][key] = Entry{def, std::string()};
    dirty_ = true;
  }
  return def;
}

bool CIni::Store(const char* section, const char* key, const std::string& value) {
  rtc::CritScope lock(&lock_);
  Entry& entry = sections_[section][key];
  // An unchanged value does not cause a rewrite. A changed one keeps the key's comment.
  if (entry.value != value) {
    entry.value = value;
    dirty_ = true;
  }
  return true;
}

bool CIni::SetInt(const char* section, const char* key, int value) {
  if (IsEmpty(section) || IsEmpty(key)) {
    LOG_F(LS_WARNING) << "without sec or key";
    return false;
  }
  return Store(section, key, IntText(value));
}

bool CIni::SetStr(const char* section, const char* key, const char* value) {
  if (IsEmpty(section) || IsEmpty(key)) {
    LOG_F(LS_WARNING) << "without sec or key";
    return false;
  }
  return Store(section, key, value ? value : "");
}

bool CIni::hasKey(const char* section, const char* key) {
  if (!section || !key)
    return false;
  rtc::CritScope lock(&lock_);
  // Looks up with find, so unlike Find it adds no empty section.
  auto it = sections_.find(section);
  return it != sections_.end() && it->second.count(key) != 0;
}

bool CIni::delSec(const char* section) {
  if (IsEmpty(section))
    return false;
  LOG(LS_WARNING) << "delSec " << section;
  rtc::CritScope lock(&lock_);
  if (sections_.erase(section) == 0)
    return false;
  dirty_ = true;
  return true;
}

bool CIni::FromJson(const char* path) {
  std::string data;
  // A missing or unreadable file counts as nothing to import, not as a failure.
  if (IsEmpty(path) || !zelvo_rtc::ReadFileContents(path, &data))
    return true;
  Json::Value root;
  Json::Reader reader;
  bool parsed = reader.parse(data, root);
  if (!root.isObject())
    return parsed;
  for (const std::string& section : root.getMemberNames()) {
    const Json::Value& keys = root[section];
    if (!keys.isObject())
      continue;
    for (const std::string& key : keys.getMemberNames()) {
      std::string text;
      // Goes through SetStr, so an imported value replaces an existing one and the lock is taken
      // per key.
      if (rtc::GetStringFromJson(keys[key], &text))
        SetStr(section.c_str(), key.c_str(), text.c_str());
    }
  }
  return parsed;
}

CIni& gIni() {
  // Built at the first call and destroyed at exit, where changes still unsaved are written.
  static CIni ini("config.ini", false);
  return ini;
}

int GetIniInt(const char* section, const char* key, int def) {
  return gIni().GetInt(section, key, def);
}

const char* GetIniStr(const char* section, const char* key, const char* def) {
  return gIni().GetStr(section, key, def);
}

bool SetIniInt(const char* section, const char* key, int value) {
  return gIni().SetInt(section, key, value);
}

bool SetIniStr(const char* section, const char* key, const char* value) {
  return gIni().SetStr(section, key, value);
}
