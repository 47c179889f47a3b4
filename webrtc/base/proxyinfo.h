#ifndef WEBRTC_BASE_PROXYINFO_H_
#define WEBRTC_BASE_PROXYINFO_H_

#include <string>

#include "webrtc/base/socketaddress.h"

namespace rtc {

enum ProxyType { PROXY_NONE, PROXY_HTTPS, PROXY_SOCKS5, PROXY_UNKNOWN };
const char* ProxyToString(ProxyType proxy);

// Proxy settings handed to socket factories and HTTP clients. Plain value. Only PROXY_NONE is
// carried out; the other kinds are accepted and connect directly (no proxy protocol is spoken).
struct ProxyInfo {
  ProxyType type = PROXY_NONE;
  SocketAddress address;
  std::string autoconfig_url;
  bool autodetect = false;
  std::string bypass_list;
  std::string username;
  std::string password;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_PROXYINFO_H_
