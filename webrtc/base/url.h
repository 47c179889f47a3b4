/*
 * Splits an absolute URL into scheme, host, port, path and query, and joins the parts again.
 * Parsing goes through set_url, which resets the object, calls Parse and resets again on failure,
 * so an empty host marks an invalid URL. The secure_ flag follows the scheme and selects the
 * default port, which decides whether address() prints a port. The setters change their own part
 * without checking the URL as a whole. The character type is a template parameter, so literals and
 * numbers are built character by character.
 */
#ifndef WEBRTC_BASE_URL_H_
#define WEBRTC_BASE_URL_H_

#include <stdint.h>

#include <string>

namespace rtc {

static const uint16_t HTTP_DEFAULT_PORT = 80;
static const uint16_t HTTP_SECURE_PORT = 443;

// An absolute URL "scheme://host[:port][/path][?query]" split into its parts. The query is kept
// without its "?", the path with its leading "/" ("/" when absent). A URL without "://", without
// a host or with a port outside 1..65535 is not valid (host empty). Secure schemes (https, wss)
// default to port 443, others to 80. A value type; one thread.
template <class CTYPE>
class Url {
 public:
  typedef std::basic_string<CTYPE> string;

  Url() : port_(HTTP_DEFAULT_PORT), secure_(false) {}
  explicit Url(const string& url) { set_url(url); }
  // The scheme is derived from the port alone: 443 gives https, while any other value, 8443
  // included, gives http.
  Url(const string& path, const string& host, uint16_t port = HTTP_DEFAULT_PORT)
      : scheme_(Literal("http")), host_(host), port_(port), secure_(HTTP_SECURE_PORT == port) {
    if (secure_)
      scheme_ = Literal("https");
    set_full_path(path);
  }

  bool valid() const { return !host_.empty(); }
  void clear() {
    scheme_.clear();
    host_.clear();
    path_ = Literal("/");
    query_.clear();
    port_ = HTTP_DEFAULT_PORT;
    secure_ = false;
  }

  void set_url(const string& val);
  // scheme://host[:port]path[?query]; the port only when it is not the scheme's default.
  string url() const {
    if (!valid())
      return string();
    return scheme_ + Literal("://") + address() + full_path();
  }

  // host[:port]; the port only when it is not the scheme's default.
  string address() const {
    // With https, port 443 yields just the host and port 8443 yields "host:8443".
    string out = host_;
    if (port_ != DefaultPort())
      out += Literal(":") + Number(port_);
    return out;
  }
  // path[?query]
  string full_path() const {
    return query_.empty() ? path_ : path_ + Literal("?") + query_;
  }
  void set_full_path(const string& val) {
    // Only the first "?" splits: "/a?b?c" gives path "/a" and query "b?c". Without one, substr(0,
    // npos) takes the whole text as the path and the query becomes empty.
    size_t q = val.find(CTYPE('?'));
    set_path(val.substr(0, q));
    query_ = q == string::npos ? string() : val.substr(q + 1);
  }

  const string& scheme() const { return scheme_; }
  // Changes the default port but not port_: switching a URL on port 80 to https makes address()
  // print ":80". Call set_port as well when the port should follow.
  void set_scheme(const string& val) {
    scheme_ = val;
    secure_ = IsSecureScheme(val);
  }
  const string& host() const { return host_; }
  void set_host(const string& val) { host_ = val; }
  uint16_t port() const { return port_; }
  void set_port(uint16_t val) { port_ = val; }
  bool secure() const { return secure_; }
  // Replaces whatever scheme was set with https or http, and leaves port_ as it is.
  void set_secure(bool val) {
    secure_ = val;
    scheme_ = Literal(val ? "https" : "http");
  }
  const string& path() const { return path_; }
  // Keeps the leading "/" that url() relies on to separate host and path. A "?" in val is not
  // split off here; set_full_path does that.
  void set_path(const string& val) {
    path_ = val;
    if (path_.empty() || path_[0] != CTYPE('/'))
      path_.insert(path_.begin(), CTYPE('/'));
  }
  const string& query() const { return query_; }
  void set_query(const string& val) {
    query_ = (!val.empty() && val[0] == CTYPE('?')) ? val.substr(1) : val;
  }

  // The value of "name=value" in the query (undecoded); false when absent.
  bool get_attribute(const string& name, string* value) const {
    size_t pos = 0;
    // Walks the items between "&" signs and stops at the first match. For "a=1&b=2" and name "b"
    // the items are "a=1" and then "b=2", giving "2". An item without "=" matches by its whole
    // text and gives an empty value. The last item sets pos to size + 1, which ends the loop.
    while (pos <= query_.size()) {
      size_t end = query_.find(CTYPE('&'), pos);
      if (end == string::npos)
        end = query_.size();
      string item = query_.substr(pos, end - pos);
      size_t eq = item.find(CTYPE('='));
      if (item.substr(0, eq) == name) {
        if (value)
          *value = eq == string::npos ? string() : item.substr(eq + 1);
        return true;
      }
      pos = end + 1;
    }
    return false;
  }

 private:
  // Widens plain ASCII text one character at a time, so the same code serves char and wchar_t
  // strings.
  static string Literal(const char* text) {
    string out;
    for (; *text; ++text)
      out.push_back(static_cast<CTYPE>(*text));
    return out;
  }
  static string Number(unsigned value) {
    string out;
    // Digits come out last first, hence the insertion at the front; do-while makes 0 yield "0"
    // instead of nothing.
    do {
      out.insert(out.begin(), static_cast<CTYPE>('0' + value % 10));
      value /= 10;
    } while (value != 0);
    return out;
  }
  static string Lower(const string& text) {
    string out = text;
    for (CTYPE& ch : out) {
      // Converts only A to Z, independent of the locale.
      if (ch >= CTYPE('A') && ch <= CTYPE('Z'))
        ch = static_cast<CTYPE>(ch - CTYPE('A') + CTYPE('a'));
    }
    return out;
  }
  static bool IsSecureScheme(const string& scheme) {
    string lower = Lower(scheme);
    return lower == Literal("https") || lower == Literal("wss");
  }
  bool Parse(const string& val);
  uint16_t DefaultPort() const { return secure_ ? HTTP_SECURE_PORT : HTTP_DEFAULT_PORT; }

  string scheme_;
  string host_;
  string path_;
  string query_;
  uint16_t port_;
  bool secure_;
};

template <class CTYPE>
void Url<CTYPE>::set_url(const string& val) {
  // Parse stores the scheme before it has checked host and port, so a failure needs the second
  // clear to leave no half-filled object.
  clear();
  if (!Parse(val))
    clear();
}

template <class CTYPE>
bool Url<CTYPE>::Parse(const string& val) {
  size_t sep = val.find(Literal("://"));
  if (sep == string::npos || sep == 0)
    return false;
  string scheme = val.substr(0, sep);
  for (CTYPE ch : scheme) {
    bool ok = (ch >= CTYPE('a') && ch <= CTYPE('z')) || (ch >= CTYPE('A') && ch <= CTYPE('Z')) ||
              (ch >= CTYPE('0') && ch <= CTYPE('9')) || ch == CTYPE('+') || ch == CTYPE('-') ||
              ch == CTYPE('.');
    if (!ok)
      return false;
  }
  // Must precede the DefaultPort() call below, which depends on the secure_ flag set here.
  set_scheme(Lower(scheme));
  size_t start = sep + 3;
  size_t end = val.find_first_of(Literal("/?#"), start);
  string authority = val.substr(start, end == string::npos ? string::npos : end - start);
  string rest = end == string::npos ? string() : val.substr(end);
  size_t hash = rest.find(CTYPE('#'));
  if (hash != string::npos)
    rest.erase(hash);

  string host = authority;
  string port_text;
  // A bracketed IPv6 address contains colons of its own, so the port is looked for only after the
  // "]": "[::1]:8080" gives host "::1" and port text "8080".
  if (!authority.empty() && authority[0] == CTYPE('[')) {
    size_t close = authority.find(CTYPE(']'));
    if (close == string::npos)
      return false;
    host = authority.substr(1, close - 1);
    string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != CTYPE(':'))
        return false;
      port_text = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(CTYPE(':'));
    if (colon != string::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
  }
  uint16_t port = DefaultPort();
  // An empty port, as in "host:", keeps the scheme's default.
  if (!port_text.empty()) {
    unsigned long value = 0;
    for (CTYPE ch : port_text) {
      // Testing the value before each further digit keeps it at or below 655359, so a long run of
      // digits is refused before it can overflow.
      if (ch < CTYPE('0') || ch > CTYPE('9') || value > 65535)
        return false;
      value = value * 10 + static_cast<unsigned long>(ch - CTYPE('0'));
    }
    if (value == 0 || value > 65535)
      return false;
    port = static_cast<uint16_t>(value);
  }
  if (host.empty())
    return false;
  host_ = host;
  port_ = port;
  set_full_path(rest);
  return true;
}

}  // namespace rtc

#endif  // WEBRTC_BASE_URL_H_
