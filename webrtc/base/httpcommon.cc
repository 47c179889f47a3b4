/*
 * Parses an HTTP response piece by piece as bytes arrive, and holds the headers, status and
 * documents that requests and responses carry. Input may be split anywhere: line-based states
 * collect text until a newline and then interpret it, while body states pass bytes straight to the
 * response document. The end of the header block decides how the body is delimited, and with it
 * whether the connection can serve another request. A parser handles a single response, since its
 * state is never rewound after completion.
 */
#include "webrtc/base/httpcommon.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace rtc {

namespace {

// Also strips the line ending, so the parser sees a bare CRLF as an empty line.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return s.substr(b, e - b);
}

// Parses an unsigned decimal or hexadecimal number that must fill `s` and fit in 62 bits.
bool ParseNumber(const std::string& s, int base, uint64_t* out) {
  // Refused so that a blank length or chunk size is not read as 0.
  if (s.empty())
    return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Tested before multiplying: v is then at most 2^58, and v * 16 + 15 is at most 2^62 + 15,
    // which fits in 64 bits. For example, "1f" in base 16 goes 1, then 1 * 16 + 15 = 31.
    if (v > (UINT64_C(1) << 58))
      return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

}  // namespace

const char* ToString(HttpVerb verb) {
  // Indexed by the enum value, so the order must match HttpVerb. A value out of range yields
  // "GET".
  static const char* const kVerbs[] = {"GET", "POST", "PUT", "DELETE", "CONNECT", "HEAD"};
  return (verb >= HV_GET && verb <= HV_LAST) ? kVerbs[verb] : "GET";
}

const char* ToString(HttpError error) {
  switch (error) {
    case HE_NONE: return "none";
    case HE_PROTOCOL: return "protocol";
    case HE_DISCONNECTED: return "disconnected";
    case HE_OVERFLOW: return "overflow";
    case HE_CONNECT_FAILED: return "connect failed";
    case HE_SOCKET_ERROR: return "socket error";
    case HE_SHUTDOWN: return "shutdown";
    case HE_OPERATION_CANCELLED: return "operation cancelled";
    case HE_AUTH: return "auth";
    case HE_CERTIFICATE_EXPIRED: return "certificate";
    case HE_STREAM: return "stream";
    case HE_CACHE: return "cache";
    default: return "default";
  }
}

// The map treats two names as equal when neither sorts before the other, so "content-length" finds
// "Content-Length".
bool iless::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

HttpData::HttpData() : version(HVER_1_1) {}
HttpData::~HttpData() = default;

// The version is kept. Passing false also keeps the document, which the parser relies on when it
// discards an interim reply.
void HttpData::clear(bool release_document) {
  headers_.clear();
  if (release_document)
    document.reset();
}

// Adds beside existing headers of that name, so repeated ones such as Set-Cookie all survive.
void HttpData::addHeader(const std::string& name, const std::string& value) {
  headers_.insert(std::make_pair(name, value));
}

void HttpData::setHeader(const std::string& name, const std::string& value) {
  clearHeader(name);
  addHeader(name, value);
}

void HttpData::clearHeader(const std::string& name) {
  // Erasing by key removes every entry with that name, not just one.
  headers_.erase(name);
}

// If the name is repeated, the value of one of its entries is returned. `value` may be null for a
// plain presence test and is left untouched when nothing is found.
bool HttpData::hasHeader(const std::string& name, std::string* value) const {
  auto it = headers_.find(name);
  if (it == headers_.end())
    return false;
  if (value)
    *value = it->second;
  return true;
}

// Takes ownership of `doc`; a document held before is deleted.
void HttpData::setContent(const std::string& content_type, StreamInterface* doc) {
  setHeader("Content-Type", content_type);
  document.reset(doc);
}

HttpRequestData::HttpRequestData() : verb(HV_GET) {}

void HttpRequestData::clear(bool release_document) {
  verb = HV_GET;
  path.clear();
  HttpData::clear(release_document);
}

HttpResponseData::HttpResponseData() : scode(HC_INTERNAL_SERVER_ERROR) {}

void HttpResponseData::clear(bool release_document) {
  scode = HC_INTERNAL_SERVER_ERROR;
  message.clear();
  HttpData::clear(release_document);
}

HttpResponseParser::HttpResponseParser(HttpResponseData* response, bool head_request)
    : response_(response), head_request_(head_request) {}

HttpResponseParser::Result HttpResponseParser::Process(const char* data, size_t len,
                                                       HttpError* error) {
  *error = HE_NONE;
  // Even one byte counts as a started response, which stops HttpClient from repeating the request.
  if (len > 0)
    started_ = true;
  size_t i = 0;
  while (i < len) {
    switch (state_) {
      case kStatus:
      case kHeaders:
      case kChunkSize:
      case kChunkDataEnd:
      case kTrailer: {
        const char* nl = static_cast<const char*>(memchr(data + i, '\n', len - i));
        size_t take = nl ? static_cast<size_t>(nl - (data + i)) + 1 : len - i;
        // Counted before the text is stored, so line_ cannot outgrow the cap even if no newline
        // ever comes. Interim 1xx replies do not reset the count and share the limit with the
        // final header block.
        header_bytes_ += take;
        if (header_bytes_ > kMaxHeaderSize) {
          *error = HE_OVERFLOW;
          return kError;
        }
        // An unfinished line waits here for the next call: "HTTP/1.1 20" followed by "0 OK\r\n" is
        // parsed as one line.
        line_.append(data + i, take);
        i += take;
        if (!nl)
          break;
        std::string line = Trim(line_);
        line_.clear();
        if (!ParseLine(line, error))
          return kError;
        break;
      }
      case kBody:
      case kChunkData: {
        size_t take = len - i;
        // Takes no more than the body or chunk still needs. With 10 bytes remaining and 30 in the
        // buffer, 10 are written and the other 20 go to the next state.
        if (!until_close_ && remaining_ < take)
          take = static_cast<size_t>(remaining_);
        if (!WriteBody(data + i, take, error))
          return kError;
        i += take;
        if (!until_close_) {
          remaining_ -= take;
          if (remaining_ == 0)
            state_ = (state_ == kBody) ? kComplete : kChunkDataEnd;
        }
        break;
      }
      case kComplete:
        // Bytes past the message: the connection cannot be reused.
        keep_alive_ = false;
        return kDone;
    }
  }
  // Reached once all input is used. A message that ended exactly at the last byte is done and
  // keeps its keep-alive setting.
  return state_ == kComplete ? kDone : kMore;
}

HttpResponseParser::Result HttpResponseParser::OnEof(HttpError* error) {
  // Only a body delimited by the close may end this way. A Content-Length or chunked body that
  // stops short is reported as disconnected.
  if (state_ == kComplete || (state_ == kBody && until_close_)) {
    state_ = kComplete;
    keep_alive_ = false;
    *error = HE_NONE;
    return kDone;
  }
  *error = HE_DISCONNECTED;
  return kError;
}

bool HttpResponseParser::ParseLine(const std::string& line, HttpError* error) {
  switch (state_) {
    case kStatus: {
      // "HTTP/1.1 200 OK"
      if (line.compare(0, 5, "HTTP/") != 0 || line.size() < 12 || line[8] != ' ') {
        *error = HE_PROTOCOL;
        return false;
      }
      // Any version other than 1.0 is handled as 1.1. The fixed offsets give the version at 5 to
      // 7, a space at 8, the code at 9 to 11 and the message from 13, so "HTTP/1.1 200" with its
      // 12 characters is the shortest line accepted.
      response_->version = (line.compare(5, 3, "1.0") == 0) ? HVER_1_0 : HVER_1_1;
      uint64_t code = 0;
      if (!ParseNumber(line.substr(9, 3), 10, &code) || code < 100 || code > 999) {
        *error = HE_PROTOCOL;
        return false;
      }
      response_->scode = static_cast<uint32_t>(code);
      response_->message = line.size() > 13 ? line.substr(13) : std::string();
      // HTTP/1.1 connections persist by default and 1.0 ones do not; HeadersDone() lets a
      // Connection header override this.
      keep_alive_ = response_->version == HVER_1_1;
      state_ = kHeaders;
      return true;
    }
    case kHeaders: {
      if (line.empty()) {
        // 1xx interim replies are skipped; the real status follows.
        if (response_->scode >= 100 && response_->scode < 200) {
          // The document is kept because the final response still has to write its body there.
          response_->clear(false);
          state_ = kStatus;
          return true;
        }
        return HeadersDone(error);
      }
      // Split at the first colon, so later colons stay in the value. A line without a name is an
      // error.
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) {
        *error = HE_PROTOCOL;
        return false;
      }
      response_->addHeader(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      return true;
    }
    case kChunkSize: {
      // Chunk extensions after ';' are ignored: "1a;x=y" gives 0x1a, a chunk of 26 bytes.
      std::string size = line.substr(0, line.find(';'));
      uint64_t n = 0;
      if (!ParseNumber(Trim(size), 16, &n)) {
        *error = HE_PROTOCOL;
        return false;
      }
      // Restarted for each chunk, so the cap limits a single size line and not the sum over a long
      // body.
      header_bytes_ = 0;
      remaining_ = n;
      state_ = n == 0 ? kTrailer : kChunkData;
      return true;
    }
    case kChunkDataEnd:
      if (!line.empty()) {
        *error = HE_PROTOCOL;
        return false;
      }
      header_bytes_ = 0;
      state_ = kChunkSize;
      return true;
    case kTrailer:
      // Trailer fields are skipped without being stored; the empty line ends the message.
      if (line.empty())
        state_ = kComplete;
      return true;
    default:
      return true;
  }
}

bool HttpResponseParser::HeadersDone(HttpError* error) {
  header_bytes_ = 0;
  std::string value;
  if (response_->hasHeader("Connection", &value)) {
    if (strcasecmp(value.c_str(), "close") == 0)
      keep_alive_ = false;
    else if (strcasecmp(value.c_str(), "keep-alive") == 0)
      keep_alive_ = true;
  }
  uint32_t code = response_->scode;
  // Tested before the length headers, because a HEAD or 304 response may announce a length without
  // sending a body.
  if (head_request_ || code == 204 || code == 304) {
    state_ = kComplete;
    return true;
  }
  // Takes precedence over Content-Length when both are present. Any value other than "identity" is
  // read as chunked framing.
  if (response_->hasHeader("Transfer-Encoding", &value) &&
      strcasecmp(value.c_str(), "identity") != 0) {
    chunked_ = true;
    state_ = kChunkSize;
    return true;
  }
  if (response_->hasHeader("Content-Length", &value)) {
    if (!ParseNumber(value, 10, &remaining_)) {
      *error = HE_PROTOCOL;
      return false;
    }
    // A zero length completes at once; in kBody the parser would wait for a byte that need not
    // come.
    state_ = remaining_ == 0 ? kComplete : kBody;
    return true;
  }
  // With neither header, only the close marks the end of the body, so the connection cannot be
  // reused.
  until_close_ = true;
  keep_alive_ = false;
  state_ = kBody;
  return true;
}

bool HttpResponseParser::WriteBody(const char* data, size_t len, HttpError* error) {
  // Without a document the bytes are discarded, but Process() still counts them and finds the end
  // of the message.
  if (!response_->document || len == 0)
    return true;
  size_t done = 0;
  while (done < len) {
    size_t written = 0;
    int err = 0;
    StreamResult r = response_->document->Write(data + done, len - done, &written, &err);
    // The sink must accept data at once: blocking or writing nothing fails the transfer. Partial
    // writes are fine; if 60 of 100 bytes are taken, the loop offers the other 40.
    if (r != SR_SUCCESS || written == 0) {
      *error = HE_STREAM;
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace rtc
