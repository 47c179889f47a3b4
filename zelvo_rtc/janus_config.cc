/*
 * Keeps the program's settings as a JSON tree in memory, loads it on first use and writes it back
 * at exit. The free functions at the end go through the one instance, and getters and setters
 * alike reach a value through Slot(), which creates what is missing, so even a read can change the
 * tree. Such changes set dirty_, and save() without a path writes only when dirty_ is set and
 * broken_ is not. Slot() and SaveLocked() take no lock themselves and rely on their callers
 * holding lock_.
 */
#include "zelvo_rtc/janus_config.h"

#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "webrtc/base/fileutils.h"
#include "webrtc/base/json.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/pathutils.h"
#include "zelvo_rtc/config_file.h"

namespace {

// Earlier editions of the client, searched in this order for a config.json to start from.
const char* const kEarlierInstallations[] = {"zelvo.student", "zelvo.teacher", "zelvo.admin"};

// True for an empty text too, as find_first_not_of() then finds nothing.
bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

JanusConfig& JanusConfig::Instance() {
  static JanusConfig config;
  return config;
}

JanusConfig::JanusConfig() { load(); }

JanusConfig::~JanusConfig() { save(); }

bool JanusConfig::load() {
  rtc::Pathname app;
  // When the program path or the data folder cannot be had, the constructor's load() leaves path_
  // empty, and save() then writes nothing.
  if (!rtc::Filesystem::GetAppPathname(&app))
    return true;
  const std::string name = app.basename();
  if (name.empty())
    return true;
  // GetAppDataFolder() builds the folder from the application name, so the name has to be set
  // first.
  rtc::Filesystem::SetApplicationName(name);
  rtc::Pathname folder;
  if (!rtc::Filesystem::GetAppDataFolder(&folder, true))
    return true;
  rtc::Pathname target(folder.folder(), "config.json");
  // An existing file of our own is never replaced by a copy; without one, the first edition that
  // has a file wins.
  if (!rtc::Filesystem::IsFile(target)) {
    // The other editions' folders sit beside ours; look without creating them.
    for (const char* earlier : kEarlierInstallations) {
      rtc::Pathname old(folder.parent_folder() + earlier + "/", "config.json");
      if (!rtc::Filesystem::IsFile(old))
        continue;
      LOG(LS_INFO) << "copy config from " << earlier;
      rtc::Filesystem::CopyFile(old, target);
      break;
    }
  }
  // Also reached when nothing was copied: the path is recorded all the same, so a later save()
  // knows where to write.
  return load(target.pathname());
}

bool JanusConfig::load(const std::string& path) {
  rtc::CritScope lock(&lock_);
  // The path and both flags change before the read, so they describe the new file even when it is
  // missing and the old tree stays.
  path_ = path;
  dirty_ = false;
  broken_ = false;
  std::string data;
  // An empty file holds no settings to protect: treat it like a missing one.
  if (!zelvo_rtc::ReadFileContents(path, &data) || IsBlank(data))
    return true;
  Json::Value parsed;
  Json::Reader reader;
  if (!reader.parse(data, parsed, true) || !parsed.isObject()) {
    root_ = Json::Value();
    broken_ = true;
    return false;
  }
  root_ = parsed;
  return true;
}

bool JanusConfig::save() {
  rtc::CritScope lock(&lock_);
  if (!dirty_ || path_.empty() || broken_)
    return false;
  if (!SaveLocked(path_))
    return false;
  // Cleared only after a successful write, so a failed one is tried again by the next save().
  dirty_ = false;
  return true;
}

// Writes whether or not dirty_ is set, and leaves the flag alone, because the store's own file may
// still be out of date.
bool JanusConfig::save(const std::string& path) {
  rtc::CritScope lock(&lock_);
  return SaveLocked(path);
}

bool JanusConfig::SaveLocked(const std::string& path) {
  if (path.empty())
    return false;
  std::ostringstream text;
  Json::StyledStreamWriter writer("\t");
  writer.write(text, root_);
  return zelvo_rtc::ReplaceFileContents(path, text.str());
}

// Keeps path_ and broken_. With dirty_ cleared, save() does not write the emptied tree until
// something changes again.
void JanusConfig::reset() {
  rtc::CritScope lock(&lock_);
  dirty_ = false;
  root_.clear();
}

std::string JanusConfig::path() const {
  rtc::CritScope lock(&lock_);
  return path_;
}

bool JanusConfig::dirty() const {
  rtc::CritScope lock(&lock_);
  return dirty_;
}

// The pointer leads into root_, so it may be used only while the caller holds lock_ and leaves the
// tree's structure alone.
Json::Value* JanusConfig::Slot(const char* section, const char* key, bool replace_section) {
  if (!section || !key)
    return nullptr;
  if (!root_.isObject())
    root_ = Json::Value(Json::objectValue);
  Json::Value& keys = root_[section];
  if (keys.isNull() || (replace_section && !keys.isObject())) {
    // The setters might not notice this change themselves. With "Audio": 5 in the file,
    // SetInt("Audio", "VolIn", 0) finds a null slot, reads it as 0 and sees no difference; the
    // flag set here gets the new section saved.
    if (!keys.isNull())
      dirty_ = true;
    keys = Json::Value(Json::objectValue);
  }
  // A section that is not an object is the user's own data: reads leave it alone.
  if (!keys.isObject())
    return nullptr;
  return &keys[key];
}

int JanusConfig::GetInt(const char* section, const char* key, int def) {
  rtc::CritScope lock(&lock_);
  Json::Value* value = Slot(section, key, false);
  if (!value)
    return def;
  // A null written in the file counts as missing as well.
  if (value->isNull()) {
    *value = def;
    dirty_ = true;
  }
  // Starts as def, so a value that does not convert to an int yields the default and stays in the
  // tree unchanged.
  int result = def;
  rtc::GetIntFromJson(*value, &result);
  return result;
}

int JanusConfig::GetStr(const char* section, const char* key, char* buffer, size_t size) {
  if (!buffer || size == 0)
    return 0;
  rtc::CritScope lock(&lock_);
  Json::Value* value = Slot(section, key, false);
  // The search for the terminator stops at size - 1, so at most that many bytes of the default are
  // stored.
  if (value && value->isNull()) {
    *value = std::string(buffer, strnlen(buffer, size - 1));
    dirty_ = true;
  } else if (value) {
    std::string text;
    if (rtc::GetStringFromJson(*value, &text)) {
      // With a size of 264, a text of 300 bytes is cut to 263 and the zero goes to buffer[263].
      size_t n = text.size() < size - 1 ? text.size() : size - 1;
      memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
    }
  }
  return static_cast<int>(strnlen(buffer, size));
}

bool JanusConfig::SetInt(const char* section, const char* key, int value) {
  rtc::CritScope lock(&lock_);
  Json::Value* slot = Slot(section, key, true);
  if (!slot)
    return true;
  // Once dirty_ is set the whole tree is due for writing, so the comparison no longer matters.
  // Before that, storing the value already present costs no write.
  if (!dirty_) {
    int present = 0;
    rtc::GetIntFromJson(*slot, &present);
    if (present != value)
      dirty_ = true;
  }
  *slot = value;
  return true;
}

bool JanusConfig::SetStr(const char* section, const char* key, const char* value) {
  if (!value)
    return true;
  rtc::CritScope lock(&lock_);
  Json::Value* slot = Slot(section, key, true);
  if (!slot)
    return true;
  if (!dirty_) {
    std::string present;
    rtc::GetStringFromJson(*slot, &present);
    if (present != value)
      dirty_ = true;
  }
  *slot = value;
  return true;
}

int GetCfgInt(const char* section, const char* key, int def) {
  return JanusConfig::Instance().GetInt(section, key, def);
}

// Floats are kept as text: "0.5" gives 0.5, and text that does not start with a number gives 0.
// The default itself never enters the tree; it is returned when the text has length 0.
float GetCfgFloat(const char* section, const char* key, float def) {
  char buffer[JanusConfig::kTextSize] = "";
  if (JanusConfig::Instance().GetStr(section, key, buffer, sizeof(buffer)) == 0)
    return def;
  return static_cast<float>(atof(buffer));
}

std::string GetCfgStr(const char* section, const char* key, const char* def) {
  char buffer[JanusConfig::kTextSize] = "";
  if (def) {
    // The buffer carries the default in and the value out, each cut to 263 bytes. strncpy() adds
    // no zero when def fills the space, hence the next line.
    strncpy(buffer, def, sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
  }
  JanusConfig::Instance().GetStr(section, key, buffer, sizeof(buffer));
  return buffer;
}

bool SetCfgInt(const char* section, const char* key, int value) {
  return JanusConfig::Instance().SetInt(section, key, value);
}

bool SetCfgStr(const char* section, const char* key, const char* value) {
  return JanusConfig::Instance().SetStr(section, key, value);
}

bool SetCfgPath(const char* path) {
  return JanusConfig::Instance().load(path ? path : "");
}

bool SaveCfg() { return JanusConfig::Instance().save(); }
