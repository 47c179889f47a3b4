// Feeds arbitrary bytes to the HTTP client's response parser as a server's answer, cut into reads
// at the sizes the first byte picks, then ends the connection.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "webrtc/base/httpcommon.h"
#include "webrtc/base/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const size_t cut = 1 + data[0] % 61;
  const bool head = data[0] & 0x80;
  rtc::HttpResponseData response;
  response.document.reset(new rtc::MemoryStream());
  rtc::HttpResponseParser parser(&response, head);
  rtc::HttpError error = rtc::HE_NONE;
  rtc::HttpResponseParser::Result result = rtc::HttpResponseParser::kMore;
  size_t pos = 1;
  while (pos < size && result == rtc::HttpResponseParser::kMore) {
    size_t n = size - pos < cut ? size - pos : cut;
    result = parser.Process(reinterpret_cast<const char*>(data + pos), n, &error);
    pos += n;
  }
  if (result == rtc::HttpResponseParser::kMore) parser.OnEof(&error);
  std::string value;
  response.hasHeader("Content-Type", &value);
  return 0;
}
