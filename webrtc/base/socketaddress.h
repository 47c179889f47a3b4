#ifndef WEBRTC_BASE_SOCKETADDRESS_H_
#define WEBRTC_BASE_SOCKETADDRESS_H_

#include <stdint.h>
#include <sys/socket.h>

#include <string>

#include "webrtc/base/ipaddress.h"

namespace rtc {

// A host name and/or IP address with a port. A name that still needs resolving keeps the IP
// unspecified; SetResolvedIP fills the IP in and keeps the name. Plain value.
class SocketAddress {
 public:
  SocketAddress();
  // hostname may be a literal IP, which is parsed.
  SocketAddress(const std::string& hostname, int port);
  SocketAddress(uint32_t ip_as_host_order_integer, int port);
  SocketAddress(const IPAddress& ip, int port);

  void Clear();
  bool IsNil() const;  // no name, no IP, no port
  bool IsComplete() const;

  // A literal IP is parsed into the IP; any other text becomes the host name, IP cleared.
  void SetIP(const std::string& hostname);
  void SetIP(uint32_t ip_as_host_order_integer);
  void SetIP(const IPAddress& ip);
  // Sets the IP found for the host name, keeping the name.
  void SetResolvedIP(uint32_t ip_as_host_order_integer);
  void SetResolvedIP(const IPAddress& ip);
  void SetPort(int port);
  void SetScopeID(int id) { scope_id_ = id; }

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  uint32_t ip() const { return ip_.v4AddressAsHostOrderInteger(); }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }
  int scope_id() const { return scope_id_; }

  // The host name, or the IP (IPv6 in brackets) when there is no name.
  std::string HostAsURIString() const;
  std::string PortAsString() const;
  // "host:port".
  std::string ToString() const;
  // Parses "host:port", "a.b.c.d:port" or "[v6]:port"; false on malformed text or port.
  bool FromString(const std::string& str);

  bool IsAnyIP() const { return IPIsAny(ip_); }
  bool IsLoopbackIP() const;
  bool IsUnresolvedIP() const;

  bool operator==(const SocketAddress& addr) const;
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  bool operator<(const SocketAddress& addr) const;
  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const { return port_ == addr.port_; }

  // Writes the IP and port; returns the length used, 0 when there is no IP.
  size_t ToSockAddrStorage(sockaddr_storage* saddr) const;
  // Same, but an IPv4 address is written as its IPv4-mapped IPv6 form (for dual-stack sockets).
  size_t ToDualStackSockAddrStorage(sockaddr_storage* saddr) const;
  bool FromSockAddr(const sockaddr_in& saddr);

 private:
  size_t ToSockAddrStorageHelper(sockaddr_storage* saddr, const IPAddress& ip) const;

  std::string hostname_;
  IPAddress ip_;
  uint16_t port_;
  int scope_id_;
  bool literal_;  // hostname_ is the text of ip_
};

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out);

}  // namespace rtc

#endif  // WEBRTC_BASE_SOCKETADDRESS_H_
