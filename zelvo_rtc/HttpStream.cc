/*
 * Serves one HTTP resource through a sparse map of cached ranges, segments_, where each start
 * offset maps to the offset just past its last cached byte. Open sends the first request, learns
 * the size and lays out the cache file. Read takes bytes from the file while pos_ is inside the
 * current segment, and past its end receives from the socket, which extends the segment until it
 * meets the next one. Seek only moves pos_ and selects or creates a segment, leaving any new
 * request to the following Read. While a socket is open, its next byte belongs at the current
 * segment's end.
 */
#include "zelvo_rtc/HttpStream.h"

#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "webrtc/base/fileutils.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/pathutils.h"

namespace {

const size_t kMaxHeaderLine = 256;
const size_t kMaxPrefixChars = 64;
const int kCopyBlock = 4096;
// Left free on the cache's volume, so a download never fills it to the last byte.
const int64_t kDiskReserveBytes = 16 * 1024 * 1024;
// Keeps lengths well inside int64_t, so a size cast to a signed offset cannot turn negative.
const uint64_t kMaxLength = 1ull << 62;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
    return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of a header field by its name in any case; empty when absent.
std::string Field(const std::map<std::string, std::string>& fields, const char* name) {
  for (const auto& f : fields)
    if (strcasecmp(f.first.c_str(), name) == 0)
      return f.second;
  return std::string();
}

// Tells an absent field from one with an empty value, which Field cannot. CheckResponse accepts a
// missing Content-Length but refuses an empty one.
bool HasField(const std::map<std::string, std::string>& fields, const char* name) {
  for (const auto& f : fields)
    if (strcasecmp(f.first.c_str(), name) == 0)
      return true;
  return false;
}

bool ParseStatusLine(const std::string& line, int* status) {
  unsigned major = 0, minor = 0, code = 0;
  char tail = 0;
  // The trailing %c is optional: "HTTP/1.1 206" gives three conversions and "HTTP/1.1 206 Partial
  // Content" four. A code glued to the version fails here.
  if (sscanf(line.c_str(), "HTTP/%u.%u %u%c", &major, &minor, &code, &tail) >= 3) {
    if (major != 1)
      return false;
  } else if (sscanf(line.c_str(), "HTTP %u", &code) == 1) {
    LOG(LS_VERBOSE) << "HTTP version missing from response";
  } else {
    return false;
  }
  if (code < 100 || code > 999)
    return false;
  *status = static_cast<int>(code);
  return true;
}

}  // namespace

HttpStream::HttpStream() {}

HttpStream::~HttpStream() { Close(); }

const char* HttpStream::ResetReasonStr(int reason) {
  switch (reason) {
    case kSocketError:
      return "socket error";
    case kUserClose:
      return "user close";
    case kRequireSeek:
      return "require seek";
    case kHttpError:
      return "http error";
    default:
      return "unknown reason";
  }
}

std::string HttpStream::CacheFilePrefix(const std::string& path) {
  // Takes what follows the last slash: "/media/my clip.webm" becomes "my_clip.webm.tmp", and a
  // path ending in a slash leaves an empty name, which becomes "stream.tmp".
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string safe;
  for (char c : name) {
    if (safe.size() >= kMaxPrefixChars)
      break;
    bool ok = isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  // A name of dots alone would name the folder or its parent.
  if (safe.find_first_not_of('.') == std::string::npos)
    safe = ("stream" + safe).substr(0, kMaxPrefixChars);
  return safe + ".tmp";
}

bool HttpStream::ParseLength(const std::string& value, uint64_t* length) {
  std::string v = Trim(value);
  // Nineteen digits stay below 10^19, which fits in 64 bits, so strtoull cannot overflow. The
  // digit test also rejects signs, which strtoull would accept.
  if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos)
    return false;
  uint64_t n = strtoull(v.c_str(), nullptr, 10);
  if (n >= kMaxLength)
    return false;
  *length = n;
  return true;
}

bool HttpStream::ParseContentRange(const std::string& value, int64_t* first, int64_t* last,
                                   int64_t* total) {
  long long a = -1, b = -1, t = -1;
  int used = 0;
  std::string v = Trim(value);
  if (sscanf(v.c_str(), "bytes %lld-%lld/%lld%n", &a, &b, &t, &used) != 3 ||
      static_cast<size_t>(used) != v.size())
    return false;
  // last is inclusive, so total must be greater than it.
  if (a < 0 || b < a || t <= b || static_cast<uint64_t>(t) >= kMaxLength)
    return false;
  *first = a;
  *last = b;
  *total = t;
  return true;
}

bool HttpStream::ParseResponseHeader(const std::string& header, int* status,
                                     std::map<std::string, std::string>* fields) {
  fields->clear();
  size_t start = 0;
  bool first = true;
  while (start < header.size()) {
    size_t end = header.find("\r\n", start);
    if (end == std::string::npos)
      end = header.size();
    // A line of 255 characters still passes and one of 256 stops the loop. Fields read before it
    // are kept, and the result is still true if the status line was among them.
    if (end - start >= kMaxHeaderLine)
      break;  // a line longer than the line buffer ends the parse
    std::string line = header.substr(start, end - start);
    start = end + 2;
    if (first) {
      if (!ParseStatusLine(line, status))
        return false;
      first = false;
      continue;
    }
    // Splits at the first colon, so a value may contain colons itself. Lines without one, such as
    // the closing empty line, are skipped.
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = Trim(line.substr(0, colon));
    if (!name.empty())
      (*fields)[name] = Trim(line.substr(colon + 1));
  }
  return !first;
}

bool HttpStream::Open(const char* url) {
  rtc::Url<char> parsed(url ? url : "");
  if (!parsed.valid()) {
    LOG(LS_ERROR) << "url invalid " << (url ? url : "");
    return false;
  }
  // Comes after the URL check, so an invalid URL leaves the current stream untouched, and before
  // lock_ is taken, so Close can first end a Read that holds it.
  Close();
  rtc::CritScope cs(&lock_);
  resource_url_ = parsed;
  if (!HttpGet(0)) {
    LOG(LS_ERROR) << "Open " << parsed.scheme() << "://" << parsed.address() << parsed.path()
                  << " return 0";
    return false;
  }
  segment_ = 0;
  pos_ = 0;
  segments_.clear();
  // An empty segment: start equals end, so nothing is cached yet. ReadLocked relies on segment_
  // being a key of the map.
  segments_[0] = 0;
  // Without a known size no cache is laid out. Open still succeeds, but reads return 0 while
  // cache_file_ is null.
  if (size_ > 0)
    MakeCacheFile();
  LOG(LS_INFO) << "Open " << parsed.scheme() << "://" << parsed.address() << parsed.path()
               << " return 1";
  return true;
}

bool HttpStream::MakeCacheFile() {
  rtc::Pathname folder;
  if (!rtc::Filesystem::GetAppTempFolder(&folder)) {
    LOG(LS_WARNING) << "unable to find a temporary folder for the cache";
    return false;
  }
  int64_t free_bytes = 0;
  // With 100 MiB free and 16 MiB kept back, a resource of up to 84 MiB is accepted.
  if (!rtc::Filesystem::GetDiskFreeSpace(folder, &free_bytes) ||
      static_cast<int64_t>(size_) > free_bytes - kDiskReserveBytes) {
    LOG(LS_WARNING) << "no room for a cache of " << size_ << " bytes (free " << free_bytes
                    << "), reading disabled";
    return false;
  }
  cache_path_ = rtc::Filesystem::TempFilename(folder, CacheFilePrefix(resource_url_.path()));
  if (cache_path_.empty()) {
    LOG(LS_WARNING) << "unable to create cache file";
    return false;
  }
  LOG(LS_INFO) << "revert " << size_ << " for " << cache_path_;
  cache_file_ = fopen(cache_path_.c_str(), "w+b");
  // Writing one byte at the last offset stretches the file to full size; size_ must not be 0 here,
  // which Open checks. The flush brings out a write error now instead of in the middle of
  // playback.
  if (cache_file_ && fseeko(cache_file_, static_cast<off_t>(size_ - 1), SEEK_SET) == 0 &&
      fputc(0, cache_file_) != EOF && fflush(cache_file_) == 0) {
    rewind(cache_file_);
    return true;
  }
  LOG(LS_WARNING) << "unable to size cache file " << cache_path_;
  CloseCache();
  return false;
}

void HttpStream::CloseCache() {
  if (cache_file_)
    fclose(cache_file_);
  cache_file_ = nullptr;
  if (!cache_path_.empty())
    unlink(cache_path_.c_str());
  cache_path_.clear();
}

bool HttpStream::Close() {
  {
    // Ends a recv blocked in Read, which holds lock_.
    closing_ = true;
    // Only shuts the socket down. The descriptor is closed by resetHttp once lock_ is held and no
    // Read is using it. This scope ends before lock_ is taken, because elsewhere sock_lock_ is
    // taken inside lock_ and the opposite order could deadlock.
    rtc::CritScope cs(&sock_lock_);
    if (sock_ >= 0)
      shutdown(sock_, SHUT_RDWR);
  }
  rtc::CritScope cs(&lock_);
  LOG(LS_INFO) << "Close";
  resetHttp(kUserClose);
  CloseCache();
  size_ = 0;
  pos_ = 0;
  segment_ = 0;
  segments_.clear();
  closing_ = false;
  return true;
}

// Drops just the connection. Cache, segments and position stay, so the next Read that needs the
// network sends a new request from pos_. Does nothing when no socket is open.
void HttpStream::resetHttp(int reason) {
  rtc::CritScope cs(&sock_lock_);
  if (sock_ < 0)
    return;
  LOG(LS_INFO) << "resetHttp reason " << ResetReasonStr(reason);
  close(sock_);
  sock_ = -1;
}

// Tries the resolved addresses, IPv6 or IPv4, in the order given and keeps the first that
// connects. Expects no open socket, since sock_ is overwritten.
bool HttpStream::Connect() {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* list = nullptr;
  std::string port = std::to_string(resource_url_.port());
  int err = getaddrinfo(resource_url_.host().c_str(), port.c_str(), &hints, &list);
  if (err != 0) {
    LOG(LS_ERROR) << "get addrinfo fail " << gai_strerror(err);
    return false;
  }
  int fd = -1;
  for (struct addrinfo* ai = list; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
      LOG(LS_ERROR) << "unable to create socket";
      freeaddrinfo(list);
      return false;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
      break;
    close(fd);
    // Marks the attempt as failed, so a negative fd after the loop means that no address worked.
    fd = -1;
  }
  freeaddrinfo(list);
  if (fd < 0) {
    LOG(LS_WARNING) << "unable to connect to " << resource_url_.host();
    return false;
  }
  // Taken only to publish the descriptor, not during the blocking connect above.
  rtc::CritScope cs(&sock_lock_);
  sock_ = fd;
  return true;
}

bool HttpStream::SendRequest(int64_t offset) {
  std::string head = "GET " + resource_url_.full_path() + " HTTP/1.1\r\n";
  std::string rest = "Host:" + resource_url_.host() + "\r\n";
  // An open-ended range, such as "bytes=1000-", asks for everything from the offset on. Offset 0
  // asks for the plain resource, which CheckResponse expects to be answered with 200.
  if (offset != 0)
    rest += "Range: bytes=" + std::to_string(offset) + "-\r\n";
  rest += "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n";
  rest += "Connection:Keep-Alive\r\n\r\n";
  // The query may carry tokens: the log shows the path alone.
  LOG(LS_VERBOSE) << "http require GET " << resource_url_.path()
                  << (resource_url_.query().empty() ? "" : "?<query hidden>") << " HTTP/1.1\r\n"
                  << rest;
  std::string request = head + rest;
  // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising SIGPIPE,
  // which would end the process by default. A partial send counts as a failure.
  ssize_t sent = send(sock_, request.data(), request.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(request.size())) {
    LOG(LS_WARNING) << "http request error " << sent;
    resetHttp(kSocketError);
    return false;
  }
  return true;
}

bool HttpStream::ReceiveHeader(std::string* header) {
  header->clear();
  // Byte by byte, so that no body byte is taken with the header.
  while (header->size() < 4 || header->compare(header->size() - 4, 4, "\r\n\r\n") != 0) {
    if (header->size() >= kMaxHeaderBytes) {
      LOG(LS_WARNING) << "http response header longer than " << kMaxHeaderBytes << " bytes";
      resetHttp(kHttpError);
      return false;
    }
    char c;
    ssize_t n = recv(sock_, &c, 1, 0);
    // 0 means the server closed before the header was complete, which is as useless as an error.
    if (n <= 0) {
      LOG(LS_ERROR) << "socket recv error";
      resetHttp(kSocketError);
      return false;
    }
    header->push_back(c);
  }
  LOG(LS_INFO) << "http response " << *header;
  return true;
}

// Each refusal drops the socket, because the unread body would otherwise be taken for the next
// bytes of the resource.
bool HttpStream::CheckResponse(const std::string& header, int64_t offset) {
  int status = 0;
  if (!ParseResponseHeader(header, &status, &headers_)) {
    LOG(LS_VERBOSE) << "http response header parse error " << header;
    resetHttp(kHttpError);
    return false;
  }
  uint64_t length = 0;
  if (HasField(headers_, "Content-Length") && !ParseLength(Field(headers_, "Content-Length"), &length)) {
    LOG(LS_WARNING) << "bad Content-Length " << Field(headers_, "Content-Length");
    resetHttp(kHttpError);
    return false;
  }
  // The body is written to the cache as it comes; a chunked body would be cached with its
  // chunk framing.
  if (Lower(Field(headers_, "Transfer-Encoding")).find("chunked") != std::string::npos) {
    LOG(LS_WARNING) << "http request " << resource_url_.path() << " refused chunked body";
    resetHttp(kHttpError);
    return false;
  }
  // A server that ignores the range answers 200 with the body from byte 0, which must not be
  // stored at the asked offset.
  const int wanted = offset == 0 ? 200 : 206;
  if (status != wanted) {
    LOG(LS_ERROR) << "http request " << resource_url_.path() << " error " << status;
    resetHttp(kHttpError);
    return false;
  }
  if (offset == 0) {
    // Set by the first response alone. Range answers with another total leave it as it is, since
    // the cache file and the end-of-stream tests are built on it.
    size_ = length;
    return true;
  }
  // The body must start at the asked offset, or it would be cached at the wrong place.
  int64_t first = 0, last = 0, total = 0;
  if (!ParseContentRange(Field(headers_, "Content-Range"), &first, &last, &total) ||
      first != offset) {
    LOG(LS_WARNING) << "http request " << resource_url_.path() << " range "
                    << Field(headers_, "Content-Range") << " does not start at " << offset;
    resetHttp(kHttpError);
    return false;
  }
  if (static_cast<uint64_t>(total) != size_)
    LOG(LS_WARNING) << "content length changeed!";
  return true;
}

// Whichever step fails, sock_ is -1 afterwards, so ReadLocked can simply go round and try again.
bool HttpStream::HttpGet(int64_t offset) {
  if (!Connect() || !SendRequest(offset))
    return false;
  std::string header;
  return ReceiveHeader(&header) && CheckResponse(header, offset);
}

// With a size of 1000, {0:1000} is complete while {0:400, 700:1000} is not. The test works because
// MergeNextSegment joins ranges as they meet.
bool HttpStream::isCached() const {
  return size_ > 0 && segments_.size() == 1 && segments_.begin()->first == 0 &&
         segments_.begin()->second == size_;
}

int64_t HttpStream::GetSegment(int64_t offset) const {
  if (offset < 0)
    return -1;
  // Finds the first segment starting after the offset and steps back one. With {0:400, 700:900},
  // 300 gives 0, 750 gives 700 and 500 gives -1. Offset 400 gives 0 too: that byte is not cached,
  // but the download can continue there.
  auto it = segments_.upper_bound(static_cast<uint64_t>(offset));
  if (it == segments_.begin())
    return -1;
  --it;
  return static_cast<uint64_t>(offset) <= it->second ? static_cast<int64_t>(it->first) : -1;
}

std::map<uint64_t, uint64_t>::iterator HttpStream::NextSegment() {
  return segments_.upper_bound(static_cast<uint64_t>(segment_));
}

int HttpStream::Read(char* buffer, int length) {
  rtc::CritScope cs(&lock_);
  return ReadLocked(buffer, length);
}

// Fills the buffer from cache and network in turn. The count is short at the end of the resource,
// on Close or when a failure follows some delivered bytes; -1 means a failure with nothing
// delivered.
int HttpStream::ReadLocked(char* buffer, int length) {
  if (!cache_file_) {
    LOG(LS_WARNING) << "skip read " << length << " without tmp file";
    return 0;
  }
  if (length <= 0 || !buffer)
    return 0;
  int delivered = 0;
  int empty_rounds = 0;  // request rounds in a row that brought no byte
  while (delivered < length) {
    if (size_ > 0 && static_cast<uint64_t>(pos_) >= size_) {
      if (static_cast<uint64_t>(pos_) > size_)
        LOG(LS_WARNING) << "read reach eof " << pos_ << ",context size " << size_;
      break;
    }
    if (static_cast<uint64_t>(pos_) < segments_[static_cast<uint64_t>(segment_)]) {
      int n = ReadFromCache(buffer + delivered, length - delivered);
      if (n <= 0)
        return delivered > 0 ? delivered : -1;
      delivered += n;
      continue;
    }
    // Placed after the cache branch, so closing stops network use but not the delivery of bytes
    // already cached.
    if (closing_)
      break;
    if (sock_ < 0) {
      if (size_ == 0) {
        LOG(LS_WARNING) << "no content size and socket, skip read " << length
                        << ", please call Open to opensocket";
        break;
      }
      // A server that connects, answers and closes without a byte counts like a refusal.
      if (empty_rounds >= kMaxFailedRounds) {
        LOG(LS_WARNING) << "unable to opensocket for " << empty_rounds << ", break read";
        return delivered > 0 ? delivered : -1;
      }
      // Counted before the request, so a refused connection and one that brings no body byte weigh
      // the same. Four such rounds are tried and the fifth pass gives up. A received byte resets
      // the count, so a long download survives many drops.
      ++empty_rounds;
      if (!HttpGet(pos_))
        continue;
    }
    int n = ReadFromNet(buffer + delivered, length - delivered);
    if (n < 0)
      return delivered > 0 ? delivered : -1;
    if (n == 0)
      continue;
    empty_rounds = 0;
    delivered += n;
    // Must follow each receive: if pos_ stood at the next segment's start unmerged, ReadFromNet
    // would ask for 0 bytes and take the result for a closed connection.
    MergeNextSegment();
  }
  return delivered;
}

int HttpStream::ReadFromCache(char* buffer, int wanted) {
  uint64_t end = segments_[static_cast<uint64_t>(segment_)];
  // Stops at the segment's end, because the file holds no received bytes in the gap beyond. At
  // pos_ 100 with end 400, a wish for 1000 gives 300.
  int count = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(wanted),
                                                  end - static_cast<uint64_t>(pos_)));
  size_t got = 0;
  // Needed on every read: writes move the same file position, and stdio requires repositioning
  // when switching from writing to reading.
  if (fseeko(cache_file_, static_cast<off_t>(pos_), SEEK_SET) == 0)
    got = fread(buffer, 1, static_cast<size_t>(count), cache_file_);
  if (static_cast<int>(got) == count)
    LOG(LS_VERBOSE) << "read " << count << " from cache return " << got;
  else
    LOG(LS_WARNING) << "read " << count << " from cache return " << got;
  pos_ += static_cast<int64_t>(got);
  return static_cast<int>(got);
}

// 0 when the connection ended (the caller reconnects), -1 when the cache cannot be written.
int HttpStream::ReadFromNet(char* buffer, int wanted) {
  // Receives no further than the next cached segment. With size 1000, {0:400, 700:900} and pos_
  // 400, a wish for 500 is cut to 300.
  uint64_t limit = size_;
  auto next = NextSegment();
  if (next != segments_.end())
    limit = std::min<uint64_t>(limit, next->first);
  int amount = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(wanted),
                                                   limit - static_cast<uint64_t>(pos_)));
  ssize_t n = recv(sock_, buffer, static_cast<size_t>(amount), 0);
  // Also reached when Close shuts the socket down; the caller then sees closing_ and does not
  // reconnect.
  if (n <= 0) {
    resetHttp(kSocketError);
    return 0;
  }
  if (n == amount)
    LOG(LS_VERBOSE) << "read " << amount << " from net return " << n;
  else
    LOG(LS_WARNING) << "read " << amount << " from net return " << n;
  // The segment grows only after the write succeeds, so it does not claim bytes that the file
  // lacks.
  if (fseeko(cache_file_, static_cast<off_t>(pos_), SEEK_SET) != 0 ||
      fwrite(buffer, 1, static_cast<size_t>(n), cache_file_) != static_cast<size_t>(n)) {
    LOG(LS_ERROR) << "cache write failed at " << pos_;
    resetHttp(kSocketError);
    return -1;
  }
  pos_ += n;
  segments_[static_cast<uint64_t>(segment_)] = static_cast<uint64_t>(pos_);
  return static_cast<int>(n);
}

// Joins the current segment with the one it has reached: {0:400, 700:900} becomes {0:900} once
// pos_ is 700. Reads then take 700 to 899 from the cache and send a new request at 900. One join
// is enough, as Seek does not create a segment that touches an existing one.
void HttpStream::MergeNextSegment() {
  auto next = NextSegment();
  if (next == segments_.end() || static_cast<uint64_t>(pos_) < next->first)
    return;
  // The reference stays valid through the erase, since a std::map erase affects only the removed
  // element.
  uint64_t& end = segments_[static_cast<uint64_t>(segment_)];
  uint64_t next_start = next->first, next_end = next->second;
  if (next_end > end)
    end = next_end;
  segments_.erase(next);
  LOG(LS_INFO) << "Merge Segment " << next_start << "-" << next_end << " to " << segment_ << "-"
               << end << " curpos=" << pos_;
  // The connection now delivers bytes that are cached already.
  resetHttp(kRequireSeek);
}

int HttpStream::Seek(int64_t offset, int whence) {
  rtc::CritScope cs(&lock_);
  int64_t target;
  switch (whence) {
    case 0:
      target = offset;
      break;
    case 1:
      target = pos_ + offset;
      break;
    case 2:
      target = static_cast<int64_t>(size_) + offset;
      break;
    default:
      LOG(LS_WARNING) << "unsupported seek " << whence << " " << offset;
      return -1;
  }
  // A target equal to the size is allowed and makes the next Read return 0. An unknown size
  // refuses every seek.
  if (target < 0 || size_ == 0 || static_cast<uint64_t>(target) > size_) {
    LOG(LS_WARNING) << "seek args error " << target << " content_size " << size_;
    return -1;
  }
  int64_t holder = GetSegment(target);
  if (holder >= 0) {
    LOG(LS_VERBOSE) << "Seek use exist segment " << holder << ", reset pos " << pos_ << " -> "
                    << target;
    // Inside the same segment the connection is kept: it stands at the segment's end, and reads
    // catch up with it from the cache. For another segment it stands at the wrong offset.
    if (holder != segment_)
      resetHttp(kRequireSeek);
    segment_ = holder;
    pos_ = target;
    return 0;
  }
  LOG(LS_INFO) << "Seek create new segment " << target;
  // An empty segment that the next Read fills with a range request. If nothing is read there, it
  // stays until a download from before reaches it and merges it.
  segments_[static_cast<uint64_t>(target)] = static_cast<uint64_t>(target);
  segment_ = target;
  pos_ = target;
  resetHttp(kRequireSeek);
  return 0;
}

bool HttpStream::SaveTo(const char* path) {
  rtc::CritScope cs(&lock_);
  if (!isCached() || !cache_file_ || !path)
    return false;
  // Opening the cache's own path for writing would truncate it before the copy.
  if (cache_path_ == path) {
    LOG(LS_INFO) << "same path, skip copy " << path;
    return true;
  }
  LOG(LS_INFO) << "begin SaveTo " << path;
  FILE* out = fopen(path, "wb");
  if (!out) {
    LOG(LS_WARNING) << "unable to create file " << path;
    return false;
  }
  bool ok = fseeko(cache_file_, 0, SEEK_SET) == 0;
  char block[kCopyBlock];
  uint64_t left = size_;
  while (ok && left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, sizeof(block)));
    size_t got = fread(block, 1, want, cache_file_);
    // The file was laid out at full size, so a short read is an error and not the end.
    if (got != want) {
      LOG(LS_WARNING) << "src file read error " << got;
      ok = false;
      break;
    }
    if (fwrite(block, 1, got, out) != got) {
      LOG(LS_WARNING) << "unable to write " << path;
      ok = false;
      break;
    }
    left -= got;
  }
  fseeko(cache_file_, static_cast<off_t>(pos_), SEEK_SET);
  // fclose writes out what is still buffered, so a full disk may show up only here. A failed copy
  // is then removed, so no partial file stays behind.
  if (fclose(out) != 0)
    ok = false;
  if (!ok)
    unlink(path);
  LOG(LS_INFO) << "done SaveTo " << path;
  return ok;
}
