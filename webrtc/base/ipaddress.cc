/*
 * Holds one IPv4 or IPv6 address, or none, as a family tag plus a union kept in network byte
 * order. The tag decides which union member is read, so comparison, size and text conversion
 * branch on it first. IPFromString turns text into a value and ToString goes the other way.
 */
#include "webrtc/base/ipaddress.h"

#include <arpa/inet.h>
#include <string.h>

namespace rtc {

// Clears the full union, so an IPv4 value leaves no indeterminate bytes after its four.
void IPAddress::memset_zero() { memset(&u_, 0, sizeof(u_)); }

IPAddress::IPAddress(const in_addr& ip4) : family_(AF_INET) {
  memset_zero();
  u_.ip4 = ip4;
}

IPAddress::IPAddress(const in6_addr& ip6) : family_(AF_INET6) {
  memset_zero();
  u_.ip6 = ip6;
}

IPAddress::IPAddress(uint32_t ip_in_host_byte_order) : family_(AF_INET) {
  memset_zero();
  u_.ip4.s_addr = htonl(ip_in_host_byte_order);
}

bool IPAddress::operator==(const IPAddress& other) const {
  if (family_ != other.family_) return false;
  if (family_ == AF_INET) return u_.ip4.s_addr == other.u_.ip4.s_addr;
  if (family_ == AF_INET6) return memcmp(&u_.ip6, &other.u_.ip6, sizeof(u_.ip6)) == 0;
  return true;
}

bool IPAddress::operator<(const IPAddress& other) const {
  if (family_ != other.family_) {
    // Unspecified first, then IPv4, then IPv6.
    if (family_ == AF_UNSPEC) return true;
    if (family_ == AF_INET && other.family_ == AF_INET6) return true;
    return false;
  }
  if (family_ == AF_INET) return v4AddressAsHostOrderInteger() < other.v4AddressAsHostOrderInteger();
  if (family_ == AF_INET6) return memcmp(&u_.ip6, &other.u_.ip6, sizeof(u_.ip6)) < 0;
  return false;
}

size_t IPAddress::Size() const {
  switch (family_) {
    case AF_INET:
      return sizeof(in_addr);
    case AF_INET6:
      return sizeof(in6_addr);
  }
  return 0;
}

std::string IPAddress::ToString() const {
  if (family_ != AF_INET && family_ != AF_INET6) return std::string();
  char buf[INET6_ADDRSTRLEN] = {0};
  // Both union members start at the address of u_, so one pointer serves either family.
  if (!inet_ntop(family_, &u_, buf, sizeof(buf))) return std::string();
  return buf;
}

uint32_t IPAddress::v4AddressAsHostOrderInteger() const {
  return family_ == AF_INET ? ntohl(u_.ip4.s_addr) : 0;
}

bool IPAddress::IsNil() const { return IPIsUnspec(*this); }

bool IPFromString(const std::string& str, IPAddress* out) {
  if (!out) return false;
  in_addr addr4;
  if (inet_pton(AF_INET, str.c_str(), &addr4) > 0) {
    *out = IPAddress(addr4);
    return true;
  }
  // Reached when the text is not dotted IPv4; if this fails too, out is reset to the AF_UNSPEC
  // value.
  in6_addr addr6;
  if (inet_pton(AF_INET6, str.c_str(), &addr6) > 0) {
    *out = IPAddress(addr6);
    return true;
  }
  *out = IPAddress();
  return false;
}

bool IPIsAny(const IPAddress& ip) {
  if (ip.family() == AF_INET) return ip.v4AddressAsHostOrderInteger() == INADDR_ANY;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  return false;
}

bool IPIsLoopback(const IPAddress& ip) {
  if (ip.family() == AF_INET) return (ip.v4AddressAsHostOrderInteger() >> 24) == 127;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return IN6_IS_ADDR_LOOPBACK(&a);
  }
  return false;
}

bool IPIsUnspec(const IPAddress& ip) { return ip.family() == AF_UNSPEC; }

}  // namespace rtc
