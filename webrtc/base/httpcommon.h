#ifndef WEBRTC_BASE_HTTPCOMMON_H_
#define WEBRTC_BASE_HTTPCOMMON_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "webrtc/base/stream.h"

namespace rtc {

// Outcome of an HTTP transfer, as reported by HttpClient. 0 is success.
enum HttpError {
  HE_NONE = 0,
  HE_PROTOCOL,             // received an unparsable or oversized message
  HE_DISCONNECTED,         // connection closed before the message was complete
  HE_OVERFLOW,             // header block above the size limit
  HE_CONNECT_FAILED,       // name resolution or connection failed
  HE_SOCKET_ERROR,         // send or receive failed
  HE_SHUTDOWN,             // the client is being destroyed
  HE_OPERATION_CANCELLED,  // reset() aborted a running transfer
  HE_AUTH,                 // not used (no proxy authentication)
  HE_CERTIFICATE_EXPIRED,  // TLS certificate refused
  HE_STREAM,               // the request or response document failed
  HE_CACHE,                // not used
  HE_DEFAULT
};
typedef HttpError HttpErrorType;

enum HttpVersion { HVER_1_0, HVER_1_1, HVER_UNKNOWN };
enum HttpVerb { HV_GET, HV_POST, HV_PUT, HV_DELETE, HV_CONNECT, HV_HEAD, HV_LAST = HV_HEAD };

enum HttpCode {
  HC_OK = 200,
  HC_PARTIAL_CONTENT = 206,
  HC_MOVED_PERMANENTLY = 301,
  HC_FOUND = 302,
  HC_NOT_FOUND = 404,
  HC_INTERNAL_SERVER_ERROR = 500,
};

const char* ToString(HttpVerb verb);
const char* ToString(HttpError error);

// Case-insensitive ordering for header names.
struct iless {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Headers and document shared by requests and responses. Not thread-safe: owned by one
// HttpClient on its thread.
struct HttpData {
  typedef std::multimap<std::string, std::string, iless> HeaderMap;
  typedef HeaderMap::const_iterator const_iterator;

  HttpData();
  virtual ~HttpData();

  void clear(bool release_document);

  void addHeader(const std::string& name, const std::string& value);
  // Replaces every header of that name.
  void setHeader(const std::string& name, const std::string& value);
  void clearHeader(const std::string& name);
  bool hasHeader(const std::string& name, std::string* value) const;
  const_iterator begin() const { return headers_.begin(); }
  const_iterator end() const { return headers_.end(); }

  // Sets Content-Type and takes `document` as the body.
  void setContent(const std::string& content_type, StreamInterface* document);

  HttpVersion version;
  std::unique_ptr<StreamInterface> document;

 private:
  HeaderMap headers_;
};

struct HttpRequestData : public HttpData {
  HttpRequestData();
  void clear(bool release_document);

  HttpVerb verb;
  std::string path;
};

struct HttpResponseData : public HttpData {
  HttpResponseData();
  void clear(bool release_document);

  uint32_t scode;  // HC_INTERNAL_SERVER_ERROR until a status line arrives
  std::string message;
};

// Incremental parser of one HTTP/1.x response. The body goes to a sink as it arrives, so nothing
// is buffered twice. Bounds: the header block is capped at kMaxHeaderSize; chunk sizes and
// Content-Length are checked before use.
class HttpResponseParser {
 public:
  enum Result { kMore, kDone, kError };
  static constexpr size_t kMaxHeaderSize = 64 * 1024;

  // `head_request`: the response has no body whatever its headers say.
  HttpResponseParser(HttpResponseData* response, bool head_request);

  // Consumes `len` bytes. Body bytes are written to response->document when it exists.
  Result Process(const char* data, size_t len, HttpError* error);
  // The connection ended: completes a close-delimited body, else an error.
  Result OnEof(HttpError* error);

  bool started() const { return started_; }
  bool keep_alive() const { return keep_alive_; }

 private:
  enum State { kStatus, kHeaders, kBody, kChunkSize, kChunkData, kChunkDataEnd, kTrailer, kComplete };

  bool ParseLine(const std::string& line, HttpError* error);
  bool HeadersDone(HttpError* error);
  bool WriteBody(const char* data, size_t len, HttpError* error);

  HttpResponseData* response_;
  bool head_request_;
  State state_ = kStatus;
  bool started_ = false;
  bool keep_alive_ = true;
  bool chunked_ = false;
  bool until_close_ = false;
  uint64_t remaining_ = 0;
  size_t header_bytes_ = 0;
  std::string line_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_HTTPCOMMON_H_
