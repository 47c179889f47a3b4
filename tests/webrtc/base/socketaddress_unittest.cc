/*
 * Checks how addresses are parsed, printed, compared and converted to and from the system's socket
 * structures. A SocketAddress can hold a host name, an IP or both, and many of the checks concern
 * which of them wins. Conversions are tested as round trips, where the address read back must
 * equal the one put in.
 */
#include "webrtc/base/socketaddress.h"

#include <string.h>

#include "gtest/gtest.h"

namespace {

using rtc::IPAddress;
using rtc::SocketAddress;

TEST(SocketAddressTest, FromStringTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;  // hostname() after parsing
    // Empty while the host is only a name, because parsing does not look names up.
    const char* ip;    // ipaddr().ToString()
    int port;
    bool unresolved;
    const char* back;  // ToString()
  } cases[] = {
      {"127.0.0.1:8088", true, "127.0.0.1", "127.0.0.1", 8088, false, "127.0.0.1:8088"},
      {"[::1]:443", true, "::1", "::1", 443, false, "[::1]:443"},
      {"gateway.example:8188", true, "gateway.example", "", 8188, true, "gateway.example:8188"},
      {"host:65535", true, "host", "", 65535, true, "host:65535"},
      {"host:65536", false, "", "", 0, false, ""},
      {"host:", false, "", "", 0, false, ""},
      {":80", false, "", "", 0, false, ""},
      {"host:8x", false, "", "", 0, false, ""},
      {"host", false, "", "", 0, false, ""},
      {"::1:80", false, "", "", 0, false, ""},  // IPv6 needs brackets
      {"[::1]80", false, "", "", 0, false, ""},
      {"[nothex]:80", false, "", "", 0, false, ""},
  };
  for (const Case& c : cases) {
    SocketAddress addr;
    EXPECT_EQ(c.ok, addr.FromString(c.text)) << c.text;
    // For rejected text only the return value is checked, so the remaining columns of those rows
    // are not used.
    if (!c.ok) continue;
    EXPECT_EQ(c.host, addr.hostname()) << c.text;
    EXPECT_EQ(c.ip, addr.ipaddr().ToString()) << c.text;
    EXPECT_EQ(c.port, addr.port()) << c.text;
    EXPECT_EQ(c.unresolved, addr.IsUnresolvedIP()) << c.text;
    EXPECT_EQ(c.back, addr.ToString()) << c.text;
  }
}

TEST(SocketAddressTest, ResolvedIpKeepsHostName) {
  SocketAddress addr("localhost", 80);
  EXPECT_TRUE(addr.IsUnresolvedIP());
  sockaddr_storage ss;
  EXPECT_EQ(0u, addr.ToSockAddrStorage(&ss));  // nothing to connect to yet
  // The number is in host order, highest byte first: 0x7F is 127, which gives 127.0.0.1.
  addr.SetResolvedIP(0x7F000001);
  EXPECT_FALSE(addr.IsUnresolvedIP());
  EXPECT_EQ("localhost", addr.hostname());
  EXPECT_EQ(0x7F000001u, addr.ip());
  EXPECT_TRUE(addr.IsLoopbackIP());
  EXPECT_EQ("localhost:80", addr.ToString());
  // The left side has no name, so two resolved addresses compare by IP and port and ignore the
  // host name.
  EXPECT_EQ(SocketAddress("127.0.0.1", 80), addr);
  addr.SetIP(IPAddress(0x0A000001));  // a plain IP drops the name
  EXPECT_EQ("", addr.hostname());
  EXPECT_EQ("10.0.0.1:80", addr.ToString());
}

TEST(SocketAddressTest, SockAddrRoundTripIncludingDualStack) {
  SocketAddress v4("127.0.0.5", 1234), v6("::1", 5678);
  for (const SocketAddress& a : {v4, v6}) {
    sockaddr_storage ss;
    // The result is the size of the structure filled in, and 0 means that there was no IP to
    // write.
    ASSERT_NE(0u, a.ToSockAddrStorage(&ss));
    SocketAddress back;
    ASSERT_TRUE(rtc::SocketAddressFromSockAddrStorage(ss, &back));
    EXPECT_EQ(a, back);
  }
  sockaddr_storage ss;
  ASSERT_EQ(sizeof(sockaddr_in6), v4.ToDualStackSockAddrStorage(&ss));
  EXPECT_EQ(AF_INET6, ss.ss_family);
  SocketAddress back;
  ASSERT_TRUE(rtc::SocketAddressFromSockAddrStorage(ss, &back));
  EXPECT_EQ(v4, back);  // the mapped form reads back as IPv4

  SocketAddress none;
  EXPECT_TRUE(none.IsNil());
  EXPECT_EQ(0u, none.ToSockAddrStorage(&ss));
}

TEST(IPAddressTest, ParsingAndClassification) {
  IPAddress ip;
  EXPECT_TRUE(rtc::IPFromString("0.0.0.0", &ip));
  EXPECT_TRUE(rtc::IPIsAny(ip));
  EXPECT_TRUE(rtc::IPFromString("::", &ip));
  EXPECT_TRUE(rtc::IPIsAny(ip));
  EXPECT_TRUE(rtc::IPFromString("127.255.0.1", &ip));
  EXPECT_TRUE(rtc::IPIsLoopback(ip));
  EXPECT_FALSE(rtc::IPFromString("256.0.0.1", &ip));
  EXPECT_TRUE(rtc::IPIsUnspec(ip));
  EXPECT_FALSE(rtc::IPFromString("", &ip));
  EXPECT_TRUE(IPAddress(0x01020304) < IPAddress(0x01020305));
  IPAddress v6;
  ASSERT_TRUE(rtc::IPFromString("::2", &v6));
  // Even the highest IPv4 value sorts below the tiny ::2, so the family is compared before the
  // number.
  EXPECT_TRUE(IPAddress(0xFFFFFFFF) < v6);  // IPv4 sorts before IPv6
  EXPECT_EQ(16u, v6.Size());
}

}  // namespace
