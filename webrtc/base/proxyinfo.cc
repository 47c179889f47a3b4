/*
 * Maps a proxy type to a fixed label; values without their own case, including PROXY_UNKNOWN, give
 * "unknown".
 */
#include "webrtc/base/proxyinfo.h"

namespace rtc {

const char* ProxyToString(ProxyType proxy) {
  switch (proxy) {
    case PROXY_NONE:
      return "none";
    case PROXY_HTTPS:
      return "https/ssltunnel";
    case PROXY_SOCKS5:
      return "socks5";
    default:
      return "unknown";
  }
}

}  // namespace rtc
