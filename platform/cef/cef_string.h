#ifndef PLATFORM_CEF_CEF_STRING_H_
#define PLATFORM_CEF_CEF_STRING_H_

#include <string>

// A framework string. Held as UTF-8; ToString() gives the UTF-8 text. A plain value type.
class CefString {
 public:
  CefString() = default;
  CefString(const char* s) : str_(s ? s : "") {}
  CefString(std::string s) : str_(std::move(s)) {}

  const std::string& ToString() const { return str_; }
  bool empty() const { return str_.empty(); }
  size_t length() const { return str_.size(); }
  const char* c_str() const { return str_.c_str(); }

  bool operator==(const CefString& o) const { return str_ == o.str_; }
  bool operator!=(const CefString& o) const { return str_ != o.str_; }
  bool operator<(const CefString& o) const { return str_ < o.str_; }

 private:
  std::string str_;
};

#endif  // PLATFORM_CEF_CEF_STRING_H_
