// Feeds arbitrary bytes as an INI file (and, from the same bytes, as the JSON file the INI reader
// imports), then reads, changes and saves what was parsed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/vendors/srs/memory_file.h"
#include "zelvo_rtc/Ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  MemoryFile file(data, size);
  MemoryFile saved(nullptr, 0);
  if (!file.ok() || !saved.ok()) return 0;
  CIni ini(file.path(), false);
  ini.GetStr("main", "server", "");
  ini.GetInt("main", "port", 0);
  ini.hasKey("", "");
  ini.SetStr("main", "server", "127.0.0.1");
  ini.SetInt("fuzz", "key", 1);
  ini.delSec("audio");
  ini.Save(saved.path());
  CIni json(saved.path(), false);
  json.FromJson(file.path());
  json.GetStr("main", "server", "");
  return 0;
}
