#ifndef TESTS_PLATFORM_CEF_LIST_DESCRIBE_H_
#define TESTS_PLATFORM_CEF_LIST_DESCRIBE_H_

#include <cstdio>
#include <string>

#include "platform/cef/cef_values.h"

// A list as compact text that keeps every type apart: ints bare, doubles with a "d" suffix,
// strings quoted, nested lists bracketed, binaries as bin(size), dictionaries as {key:value}.
inline std::string DescribeEntry(const CefValueEntry& e);

inline std::string DescribeList(const CefListValue& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.GetSize(); ++i) {
    if (i) out += ",";
    out += DescribeEntry(*list.entry(i));
  }
  return out + "]";
}

inline std::string DescribeEntry(const CefValueEntry& e) {
  switch (CefValueEntryType(e)) {
    case VTYPE_NULL: return "null";
    case VTYPE_BOOL: return std::get<bool>(e) ? "true" : "false";
    case VTYPE_INT: return std::to_string(std::get<int>(e));
    case VTYPE_DOUBLE: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17gd", std::get<double>(e));
      return buf;
    }
    case VTYPE_STRING: return "\"" + std::get<std::string>(e) + "\"";
    case VTYPE_BINARY: return "bin(" + std::to_string(std::get<CefRefPtr<CefBinaryValue>>(e)->GetSize()) + ")";
    case VTYPE_DICTIONARY: {
      std::string out = "{";
      for (const auto& [k, v] : std::get<CefRefPtr<CefDictionaryValue>>(e)->entries()) {
        if (out.size() > 1) out += ",";
        out += k + ":" + DescribeEntry(v);
      }
      return out + "}";
    }
    case VTYPE_LIST: return DescribeList(*std::get<CefRefPtr<CefListValue>>(e));
    default: return "?";
  }
}

#endif  // TESTS_PLATFORM_CEF_LIST_DESCRIBE_H_
