#ifndef ZELVO_RTC_JANUS_CONFIG_H_
#define ZELVO_RTC_JANUS_CONFIG_H_

#include <stddef.h>

#include <string>

#include <json/json.h>

#include "webrtc/base/criticalsection.h"

// The settings the engine learns at run time (devices, volumes, face-detection tuning), kept as
// config.json in the per-user application-data folder: an object of sections, each an object
// of keys. Reading a missing key stores its default. Written back at destruction when changed.
//
// Threading: any thread; one lock guards the tree, the path and the file.
class JanusConfig {
 public:
  // Size of the caller buffers of GetStr, terminating zero included.
  static const size_t kTextSize = 264;

  // The process-wide store, made on first use.
  static JanusConfig& Instance();

  // Loads the program's own config.json (see load()).
  JanusConfig();
  ~JanusConfig();

  JanusConfig(const JanusConfig&) = delete;
  JanusConfig& operator=(const JanusConfig&) = delete;

  // Finds the program's config.json, copying one of an earlier installation when it has none.
  bool load();
  // Reads that file; a missing file keeps the present tree and gives true. A file that does
  // not parse to an object gives false and an empty tree, and is never saved over.
  bool load(const std::string& path);
  // Writes the tree to its file when changed; false when nothing was written.
  bool save();
  bool save(const std::string& path);
  void reset();

  int GetInt(const char* section, const char* key, int def);
  // `buffer` (of `size` bytes) holds the default on entry and the value on return, cut to
  // size - 1 bytes. Returns the length of the buffer's text.
  int GetStr(const char* section, const char* key, char* buffer, size_t size);
  bool SetInt(const char* section, const char* key, int value);
  bool SetStr(const char* section, const char* key, const char* value);

  std::string path() const;
  bool dirty() const;

 private:
  // The value slot of a key (made null when missing), or null when the section is not an
  // object and replace_section is false.
  Json::Value* Slot(const char* section, const char* key, bool replace_section);
  bool SaveLocked(const std::string& path);

  std::string path_;
  Json::Value root_;
  bool dirty_ = false;
  bool broken_ = false;  // the file did not parse: keep it as the user left it
  rtc::CriticalSection lock_;
};

int GetCfgInt(const char* section, const char* key, int def);
float GetCfgFloat(const char* section, const char* key, float def);
std::string GetCfgStr(const char* section, const char* key, const char* def);
bool SetCfgInt(const char* section, const char* key, int value);
bool SetCfgStr(const char* section, const char* key, const char* value);
bool SetCfgPath(const char* path);
bool SaveCfg();

#endif  // ZELVO_RTC_JANUS_CONFIG_H_
