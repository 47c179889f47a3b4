// The HTTP stream's response parsing: status line and fields, then the Content-Length and
// Content-Range values it takes from them, and the cache name made from a URL path.
#include <stdint.h>

#include <map>
#include <string>

#include "zelvo_rtc/HttpStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int status = 0;
  std::map<std::string, std::string> fields;
  if (HttpStream::ParseResponseHeader(text, &status, &fields)) {
    for (const auto& f : fields) {
      uint64_t length = 0;
      int64_t first = 0, last = 0, total = 0;
      if (HttpStream::ParseLength(f.second, &length) && length >= (1ull << 62))
        __builtin_trap();
      if (HttpStream::ParseContentRange(f.second, &first, &last, &total) &&
          !(0 <= first && first <= last && last < total))
        __builtin_trap();
    }
  }
  std::string prefix = HttpStream::CacheFilePrefix(text);
  if (prefix.find('/') != std::string::npos || prefix.size() > 68 || prefix == ".tmp")
    __builtin_trap();
  return 0;
}
