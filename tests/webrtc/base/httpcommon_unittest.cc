/*
 * Checks an incremental HTTP response parser and the header map of requests. A helper feeds a
 * complete response to the parser in pieces of a chosen size, optionally signals the end of the
 * stream, and gathers status, body and connection state in one struct. The table test repeats each
 * response with several piece sizes, since the result must not depend on how the bytes arrive.
 */
#include "webrtc/base/httpcommon.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Parsed {
  rtc::HttpResponseParser::Result result;
  rtc::HttpError error;
  uint32_t scode;
  std::string body;
  bool keep_alive;
};

// Feeds `wire` in pieces of `step` bytes, then an end of stream when `eof`.
Parsed Parse(const std::string& wire, size_t step, bool eof) {
  rtc::HttpResponseData response;
  // The parser writes the body into this stream, so it has to be attached before the first byte is
  // fed.
  response.document.reset(new rtc::MemoryStream());
  rtc::HttpResponseParser parser(&response, false);
  Parsed out{rtc::HttpResponseParser::kMore, rtc::HE_NONE, 0, "", false};
  // Feeding stops as soon as the parser is done or fails. The last piece is cut to what remains:
  // 10 bytes in steps of 7 arrive as 7 and 3.
  for (size_t i = 0; i < wire.size() && out.result == rtc::HttpResponseParser::kMore; i += step)
    out.result = parser.Process(wire.data() + i, std::min(step, wire.size() - i), &out.error);
  // An end of stream matters only while the parser still wants data. It completes a body without a
  // length, but is an error when the promised length has not arrived.
  if (eof && out.result == rtc::HttpResponseParser::kMore)
    out.result = parser.OnEof(&out.error);
  out.scode = response.scode;
  size_t size = 0;
  // The cast is valid because the document was created above as a MemoryStream.
  auto* doc = static_cast<rtc::MemoryStream*>(response.document.get());
  if (doc->GetSize(&size) && size)
    out.body.assign(doc->GetBuffer(), size);
  out.keep_alive = parser.keep_alive();
  return out;
}

// Chunk sizes are hexadecimal, so "A" announces 10 bytes, which with the first 3 make a body of
// 13. The huge size has 18 digits, or 72 bits, and must be an error rather than wrap around. The
// 204 row ends without a body despite its Content-Length, and the cut short row keeps the 3 bytes
// that did arrive.
TEST(HttpResponseParserTest, BodiesByLengthChunksAndClose) {
  struct Case {
    const char* name;
    std::string wire;
    bool eof;
    rtc::HttpResponseParser::Result result;
    uint32_t scode;
    const char* body;
    bool keep_alive;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
       rtc::HttpResponseParser::kDone, 200, "hello", true},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n"
       "0\r\nX-T: 1\r\n\r\n",
       false, rtc::HttpResponseParser::kDone, 200, "abc0123456789", true},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, rtc::HttpResponseParser::kDone,
       200, "all of it", false},
      {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 206 P\r\nContent-Length: 2\r\n\r\nok",
       false, rtc::HttpResponseParser::kDone, 206, "ok", true},
      {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", false,
       rtc::HttpResponseParser::kDone, 204, "", true},
      {"connection close", "HTTP/1.1 302 F\r\nLocation: /x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       false, rtc::HttpResponseParser::kDone, 302, "", false},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       rtc::HttpResponseParser::kError, 200, "abc", true},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       rtc::HttpResponseParser::kError, 200, "", true},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
       false, rtc::HttpResponseParser::kError, 200, "", true},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false,
       rtc::HttpResponseParser::kError, 200, "", true},
      {"not http", "SSH-2.0-x\r\n\r\n", false, rtc::HttpResponseParser::kError, 500, "", true},
  };
  for (const Case& c : cases) {
    // The whole response at once, then single bytes, which split every line ending, and then
    // pieces of 7, which fall across the boundaries.
    for (size_t step : {c.wire.size(), size_t(1), size_t(7)}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      Parsed p = Parse(c.wire, step, c.eof);
      EXPECT_EQ(c.result, p.result);
      EXPECT_EQ(c.scode, p.scode);
      EXPECT_EQ(c.body, p.body);
      // Connection reuse has a meaning only after a complete response, so the value in the error
      // rows is not compared.
      if (c.result == rtc::HttpResponseParser::kDone) {
        EXPECT_EQ(c.keep_alive, p.keep_alive);
      }
    }
  }
}

TEST(HttpResponseParserTest, OversizedHeaderBlockIsRefused) {
  // The header value alone is 71680 bytes. It is fed in pieces of 4096, so the limit has to hold
  // across calls.
  std::string wire = "HTTP/1.1 200 OK\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  Parsed p = Parse(wire, 4096, false);
  EXPECT_EQ(rtc::HttpResponseParser::kError, p.result);
  EXPECT_EQ(rtc::HE_OVERFLOW, p.error);
}

TEST(HttpDataTest, HeadersAreCaseInsensitiveAndSetReplaces) {
  rtc::HttpRequestData request;
  request.addHeader("Range", "a");
  // The name differs in case but is the same header, so this replaces "a" instead of adding a
  // second entry.
  request.setHeader("range", "b");
  std::string value;
  ASSERT_TRUE(request.hasHeader("RANGE", &value));
  EXPECT_EQ("b", value);
  request.clear(true);
  EXPECT_FALSE(request.hasHeader("Range", nullptr));
}

}  // namespace
