#ifndef WEBRTC_BASE_IPADDRESS_H_
#define WEBRTC_BASE_IPADDRESS_H_

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <string>

namespace rtc {

// An IPv4 or IPv6 address, or none (AF_UNSPEC). Plain value.
class IPAddress {
 public:
  IPAddress() : family_(AF_UNSPEC) { memset_zero(); }
  explicit IPAddress(const in_addr& ip4);
  explicit IPAddress(const in6_addr& ip6);
  // ip_in_host_byte_order: 0x7F000001 is 127.0.0.1.
  explicit IPAddress(uint32_t ip_in_host_byte_order);

  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }
  bool operator<(const IPAddress& other) const;

  int family() const { return family_; }
  in_addr ipv4_address() const { return u_.ip4; }
  in6_addr ipv6_address() const { return u_.ip6; }
  // Bytes of the address: 4, 16, or 0 when there is none.
  size_t Size() const;
  // Dotted or RFC 5952 text; empty when there is no address.
  std::string ToString() const;
  // The IPv4 address in host byte order; 0 for other families.
  uint32_t v4AddressAsHostOrderInteger() const;
  bool IsNil() const;

 private:
  void memset_zero();

  int family_;
  union {
    in_addr ip4;
    in6_addr ip6;
  } u_;
};

// Parses a literal IPv4 or IPv6 address (no brackets, no port).
bool IPFromString(const std::string& str, IPAddress* out);
bool IPIsAny(const IPAddress& ip);
bool IPIsLoopback(const IPAddress& ip);
bool IPIsUnspec(const IPAddress& ip);

}  // namespace rtc

#endif  // WEBRTC_BASE_IPADDRESS_H_
