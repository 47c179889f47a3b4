/*
 * Parses URL strings with Url<char> and compares the parts, then edits one parsed URL through its
 * setters and checks the text it writes back. The first test is a table of independent cases; in
 * the second the order matters, since each setter changes what the later expectations read.
 */
#include "webrtc/base/url.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(UrlTest, ParsesTheParts) {
  // Rows marked invalid expect an empty scheme and host, port 80 and path "/", so a failed parse
  // must not leave half of its parts behind. Ports 0 and 65536 lie just outside the accepted
  // range.
  struct Case {
    const char* url;
    bool valid;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    bool secure;
  } cases[] = {
      {"http://127.0.0.1:8088/janus", true, "http", "127.0.0.1", 8088, "/janus", "", false},
      {"https://example.org", true, "https", "example.org", 443, "/", "", true},
      {"HTTPS://Example.org:443/a/b?x=1&y=2#frag", true, "https", "Example.org", 443, "/a/b",
       "x=1&y=2", true},
      {"wss://gw.example.org/ws", true, "wss", "gw.example.org", 443, "/ws", "", true},
      {"ws://h?q", true, "ws", "h", 80, "/", "q", false},
      {"http://[::1]:9000/p", true, "http", "::1", 9000, "/p", "", false},
      {"http://h:0/", false, "", "", 80, "/", "", false},
      {"http://h:65536/", false, "", "", 80, "/", "", false},
      {"http://h:12a/", false, "", "", 80, "/", "", false},
      {"http:///path", false, "", "", 80, "/", "", false},
      {"no-scheme/path", false, "", "", 80, "/", "", false},
      {"", false, "", "", 80, "/", "", false},
  };
  for (const Case& c : cases) {
    Url<char> url(c.url);
    EXPECT_EQ(c.valid, url.valid()) << c.url;
    EXPECT_EQ(c.scheme, url.scheme()) << c.url;
    EXPECT_EQ(c.host, url.host()) << c.url;
    EXPECT_EQ(c.port, url.port()) << c.url;
    EXPECT_EQ(c.path, url.path()) << c.url;
    EXPECT_EQ(c.query, url.query()) << c.url;
    EXPECT_EQ(c.secure, url.secure()) << c.url;
  }
}

TEST(UrlTest, WritesBackWithTheDefaultPortLeftOut) {
  Url<char> url("https://gw.example.org:8089/janus?x=1");
  EXPECT_EQ("gw.example.org:8089", url.address());
  EXPECT_EQ("/janus?x=1", url.full_path());
  // Relaying: host replaced, the old host and path moved into the path.
  url.set_path("/" + url.host() + url.path() + "/123");
  // Must follow set_path, which still needed the old host. Port 8089 and the query stay as parsed.
  url.set_host("relay.local");
  EXPECT_EQ("https://relay.local:8089/gw.example.org/janus/123?x=1", url.url());
  // 443 is the https default, so the port drops out of the text.
  url.set_port(443);
  EXPECT_EQ("https://relay.local/gw.example.org/janus/123?x=1", url.url());

  std::string value;
  EXPECT_TRUE(url.get_attribute("x", &value));
  EXPECT_EQ("1", value);
  EXPECT_FALSE(url.get_attribute("y", &value));
  // An invalid URL writes back as empty text, not as its input.
  EXPECT_EQ("", Url<char>("nothing").url());
}

}  // namespace
}  // namespace rtc
