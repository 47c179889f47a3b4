/*
 * Keeps a host name, an IP and a port as one value and converts it to and from text and the
 * sockaddr structures of the socket calls. The SetIP overloads decide whether the name, the IP or
 * both are filled, and the text, comparison and state queries branch on that outcome. A name that
 * is not a literal IP leaves the IP unspecified until SetResolvedIP supplies one. The port is held
 * in host byte order and swapped only where a sockaddr is read or written.
 */
#include "webrtc/base/socketaddress.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

namespace rtc {

SocketAddress::SocketAddress() { Clear(); }

SocketAddress::SocketAddress(const std::string& hostname, int port) {
  Clear();
  SetIP(hostname);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip_as_host_order_integer, int port) {
  Clear();
  SetIP(ip_as_host_order_integer);
  SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) {
  Clear();
  SetIP(ip);
  SetPort(port);
}

// Every constructor runs this first, because port_, scope_id_ and literal_ have no initializers of
// their own.
void SocketAddress::Clear() {
  hostname_.clear();
  literal_ = false;
  ip_ = IPAddress();
  port_ = 0;
  scope_id_ = 0;
}

bool SocketAddress::IsNil() const { return hostname_.empty() && IPIsUnspec(ip_) && port_ == 0; }

bool SocketAddress::IsComplete() const { return !IPIsAny(ip_) && !IPIsUnspec(ip_) && port_ != 0; }

void SocketAddress::SetIP(const std::string& hostname) {
  hostname_ = hostname;
  literal_ = IPFromString(hostname, &ip_);
  // Drops the IP of an earlier name, which would otherwise make the new name look resolved.
  if (!literal_) ip_ = IPAddress();
  scope_id_ = 0;
}

void SocketAddress::SetIP(uint32_t ip_as_host_order_integer) { SetIP(IPAddress(ip_as_host_order_integer)); }

void SocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  literal_ = false;
  ip_ = ip;
  scope_id_ = 0;
}

void SocketAddress::SetResolvedIP(uint32_t ip_as_host_order_integer) {
  SetResolvedIP(IPAddress(ip_as_host_order_integer));
}

// Leaves hostname_ and literal_ alone, so text output still shows the name while comparisons
// switch to the IP.
void SocketAddress::SetResolvedIP(const IPAddress& ip) {
  ip_ = ip;
  scope_id_ = 0;
}

void SocketAddress::SetPort(int port) {
  // Out-of-range ports wrap like the 16-bit field they go into.
  port_ = static_cast<uint16_t>(port);
}

// A real name wins even after it is resolved. IPv6 gets brackets so that its colons cannot be
// confused with the one before the port.
std::string SocketAddress::HostAsURIString() const {
  if (!hostname_.empty() && !literal_) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToString() + "]";
  if (!hostname_.empty()) return hostname_;
  return ip_.ToString();
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::ToString() const { return HostAsURIString() + ":" + PortAsString(); }

// Parses into locals and stores only at the end, so a false return leaves the address unchanged.
// For "[::1]:80" the closing bracket is at index 4, giving host "::1" and port text "80" from
// index 6.
bool SocketAddress::FromString(const std::string& str) {
  std::string host;
  std::string port_text;
  if (!str.empty() && str[0] == '[') {
    size_t closebracket = str.rfind(']');
    if (closebracket == std::string::npos || closebracket + 1 >= str.size() ||
        str[closebracket + 1] != ':')
      return false;
    host = str.substr(1, closebracket - 1);
    port_text = str.substr(closebracket + 2);
    IPAddress ip;
    if (!IPFromString(host, &ip) || ip.family() != AF_INET6) return false;
  } else {
    size_t pos = str.find(':');
    // A second colon means an IPv6 address without brackets, where the start of the port would be
    // ambiguous.
    if (pos == std::string::npos || str.find(':', pos + 1) != std::string::npos) return false;
    host = str.substr(0, pos);
    port_text = str.substr(pos + 1);
  }
  // Five digits at most keeps strtol far from overflow; "99999" passes here and is refused by the
  // range check below.
  if (host.empty() || port_text.empty() || port_text.size() > 5) return false;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
  }
  long port = strtol(port_text.c_str(), nullptr, 10);
  if (port > 65535) return false;
  SetIP(host);
  SetPort(static_cast<int>(port));
  return true;
}

bool SocketAddress::IsLoopbackIP() const {
  return IPIsLoopback(ip_) || (IPIsUnspec(ip_) && hostname_ == "localhost");
}

bool SocketAddress::IsUnresolvedIP() const { return IPIsUnspec(ip_) && !literal_ && !hostname_.empty(); }

bool SocketAddress::operator==(const SocketAddress& addr) const {
  return EqualIPs(addr) && EqualPorts(addr);
}

// Looks at the same fields as operator==: the IP, the name only while the IP is unspecified, then
// the port. Ordered containers and equality tests therefore agree.
bool SocketAddress::operator<(const SocketAddress& addr) const {
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  // Two unresolved addresses are told apart by name.
  if (IPIsUnspec(ip_) && hostname_ != addr.hostname_) return hostname_ < addr.hostname_;
  return port_ < addr.port_;
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  return ip_ == addr.ip_ && (!IPIsUnspec(ip_) || hostname_ == addr.hostname_);
}

// Zeroing first clears the fields not set below, such as padding and flow info. With neither IP
// family the result is length 0.
size_t SocketAddress::ToSockAddrStorageHelper(sockaddr_storage* addr, const IPAddress& ip) const {
  memset(addr, 0, sizeof(*addr));
  addr->ss_family = static_cast<sa_family_t>(ip.family());
  if (ip.family() == AF_INET6) {
    sockaddr_in6* saddr = reinterpret_cast<sockaddr_in6*>(addr);
    saddr->sin6_addr = ip.ipv6_address();
    saddr->sin6_port = htons(port_);
    saddr->sin6_scope_id = static_cast<uint32_t>(scope_id_);
    return sizeof(sockaddr_in6);
  }
  if (ip.family() == AF_INET) {
    sockaddr_in* saddr = reinterpret_cast<sockaddr_in*>(addr);
    saddr->sin_addr = ip.ipv4_address();
    saddr->sin_port = htons(port_);
    return sizeof(sockaddr_in);
  }
  return 0;
}

size_t SocketAddress::ToSockAddrStorage(sockaddr_storage* addr) const {
  return ToSockAddrStorageHelper(addr, ip_);
}

size_t SocketAddress::ToDualStackSockAddrStorage(sockaddr_storage* addr) const {
  if (ip_.family() != AF_INET) return ToSockAddrStorageHelper(addr, ip_);
  in6_addr mapped;
  memset(&mapped, 0, sizeof(mapped));
  mapped.s6_addr[10] = 0xFF;
  mapped.s6_addr[11] = 0xFF;
  in_addr v4 = ip_.ipv4_address();
  memcpy(&mapped.s6_addr[12], &v4, sizeof(v4));
  return ToSockAddrStorageHelper(addr, IPAddress(mapped));
}

bool SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  if (saddr.sin_family != AF_INET) return false;
  SetIP(ntohl(saddr.sin_addr.s_addr));
  SetPort(ntohs(saddr.sin_port));
  literal_ = false;
  return true;
}

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& addr, SocketAddress* out) {
  if (!out) return false;
  if (addr.ss_family == AF_INET) {
    const sockaddr_in* saddr = reinterpret_cast<const sockaddr_in*>(&addr);
    *out = SocketAddress(IPAddress(saddr->sin_addr), ntohs(saddr->sin_port));
    return true;
  }
  if (addr.ss_family == AF_INET6) {
    const sockaddr_in6* saddr = reinterpret_cast<const sockaddr_in6*>(&addr);
    const in6_addr& a = saddr->sin6_addr;
    // An IPv4 peer on a dual-stack socket is reported as its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      in_addr v4;
      memcpy(&v4, &a.s6_addr[12], sizeof(v4));
      *out = SocketAddress(IPAddress(v4), ntohs(saddr->sin6_port));
    } else {
      *out = SocketAddress(IPAddress(a), ntohs(saddr->sin6_port));
      // Must follow the assignment, which replaces the whole value and resets the scope to 0.
      out->SetScopeID(static_cast<int>(saddr->sin6_scope_id));
    }
    return true;
  }
  return false;
}

}  // namespace rtc
