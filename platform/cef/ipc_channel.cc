/*
 * Carries list values over a socket as frames: a four-byte little-endian payload length, then the
 * payload. Send encodes a list depth-first into the payload and writes the whole frame; Receive
 * waits for data, reads one frame and decodes it with the mirror-image functions. An encoded entry
 * is a type byte followed by its body, so the encode and decode switches must change together.
 * Frame size and nesting depth are limited in both directions.
 */
#include "platform/cef/ipc_channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace {

// Low byte first whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
// Reader::U32 reverses this.
void PutU32(std::string* out, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  out->append(b, 4);
}

bool PutBytes(std::string* out, const void* data, size_t size) {
  if (size > kCefIpcMaxFrame) return false;
  PutU32(out, static_cast<uint32_t>(size));
  out->append(static_cast<const char*>(data), size);
  return true;
}

bool EncodeList(const CefListValue& list, int depth, std::string* out);
bool EncodeDictionary(const CefDictionaryValue& dict, int depth, std::string* out);

bool EncodeEntry(const CefValueEntry& e, int depth, std::string* out) {
  CefValueType type = CefValueEntryType(e);
  // The CefValueType number is the tag on the wire, so renumbering that enum breaks exchange with
  // a peer that uses the old numbers. The int 5 becomes 03 05 00 00 00.
  out->push_back(static_cast<char>(type));
  switch (type) {
    case VTYPE_BOOL:
      out->push_back(std::get<bool>(e) ? 1 : 0);
      return true;
    case VTYPE_INT:
      PutU32(out, static_cast<uint32_t>(std::get<int>(e)));
      return true;
    case VTYPE_DOUBLE: {
      double d = std::get<double>(e);
      uint64_t bits;
      // Copying the bit pattern keeps the double exact, including negative zero; the low half goes
      // first.
      std::memcpy(&bits, &d, sizeof bits);
      PutU32(out, static_cast<uint32_t>(bits));
      PutU32(out, static_cast<uint32_t>(bits >> 32));
      return true;
    }
    case VTYPE_STRING: {
      const std::string& s = std::get<std::string>(e);
      return PutBytes(out, s.data(), s.size());
    }
    case VTYPE_BINARY: {
      const auto& bytes = std::get<CefRefPtr<CefBinaryValue>>(e)->bytes();
      return PutBytes(out, bytes.data(), bytes.size());
    }
    case VTYPE_DICTIONARY:
      return EncodeDictionary(*std::get<CefRefPtr<CefDictionaryValue>>(e), depth + 1, out);
    case VTYPE_LIST:
      return EncodeList(*std::get<CefRefPtr<CefListValue>>(e), depth + 1, out);
    default:
      return true;
  }
}

bool EncodeList(const CefListValue& list, int depth, std::string* out) {
  if (depth > kCefIpcMaxDepth || list.GetSize() > kCefIpcMaxFrame) return false;
  PutU32(out, static_cast<uint32_t>(list.GetSize()));
  for (size_t i = 0; i < list.GetSize(); ++i) {
    // The size is tested after each entry so that a huge tree stops early instead of being encoded
    // in full. Entries keep this list's depth; only a nested container adds one.
    if (!EncodeEntry(*list.entry(i), depth, out) || out->size() > kCefIpcMaxFrame) return false;
  }
  return true;
}

bool EncodeDictionary(const CefDictionaryValue& dict, int depth, std::string* out) {
  if (depth > kCefIpcMaxDepth) return false;
  PutU32(out, static_cast<uint32_t>(dict.GetSize()));
  for (const auto& [key, value] : dict.entries()) {
    if (!PutBytes(out, key.data(), key.size()) || !EncodeEntry(value, depth, out) ||
        out->size() > kCefIpcMaxFrame) {
      return false;
    }
  }
  return true;
}

// Bounds-checked reader over one payload.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool U8(uint8_t* v) {
    if (end_ - p_ < 1) return false;
    *v = *p_++;
    return true;
  }
  bool U32(uint32_t* v) {
    if (end_ - p_ < 4) return false;
    *v = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 |
         static_cast<uint32_t>(p_[2]) << 16 | static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
    return true;
  }
  bool Bytes(std::string* s) {
    uint32_t n;
    if (!U32(&n) || static_cast<size_t>(end_ - p_) < n) return false;
    s->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  // A count of items that each take at least one byte cannot exceed what is left.
  bool Count(uint32_t* n) { return U32(n) && *n <= static_cast<size_t>(end_ - p_); }
  bool AtEnd() const { return p_ == end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool DecodeEntry(Reader* r, int depth, CefValueEntry* out);

CefRefPtr<CefListValue> DecodeList(Reader* r, int depth) {
  uint32_t n;
  // Count limits n by the payload bytes left, so a short payload cannot make SetSize allocate for
  // a huge claimed length. The depth test bounds the recursion on nested input.
  if (depth > kCefIpcMaxDepth || !r->Count(&n)) return nullptr;
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetSize(n);
  for (uint32_t i = 0; i < n; ++i) {
    CefValueEntry e;
    if (!DecodeEntry(r, depth, &e)) return nullptr;
    list->SetEntry(i, std::move(e));
  }
  return list;
}

CefRefPtr<CefDictionaryValue> DecodeDictionary(Reader* r, int depth) {
  uint32_t n;
  if (depth > kCefIpcMaxDepth || !r->Count(&n)) return nullptr;
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  for (uint32_t i = 0; i < n; ++i) {
    std::string key;
    CefValueEntry e;
    if (!r->Bytes(&key) || !DecodeEntry(r, depth, &e)) return nullptr;
    // When a key occurs twice, the later pair replaces the earlier one.
    dict->SetEntry(key, std::move(e));
  }
  return dict;
}

bool DecodeEntry(Reader* r, int depth, CefValueEntry* out) {
  uint8_t type;
  if (!r->U8(&type)) return false;
  switch (type) {
    case VTYPE_NULL:
      *out = std::monostate();
      return true;
    case VTYPE_BOOL: {
      uint8_t b;
      if (!r->U8(&b) || b > 1) return false;
      *out = b == 1;
      return true;
    }
    case VTYPE_INT: {
      uint32_t v;
      if (!r->U32(&v)) return false;
      *out = static_cast<int>(v);
      return true;
    }
    case VTYPE_DOUBLE: {
      uint32_t lo, hi;
      if (!r->U32(&lo) || !r->U32(&hi)) return false;
      uint64_t bits = static_cast<uint64_t>(hi) << 32 | lo;
      double d;
      std::memcpy(&d, &bits, sizeof d);
      *out = d;
      return true;
    }
    case VTYPE_STRING: {
      std::string s;
      if (!r->Bytes(&s)) return false;
      *out = std::move(s);
      return true;
    }
    case VTYPE_BINARY: {
      std::string s;
      if (!r->Bytes(&s)) return false;
      *out = CefBinaryValue::Create(s.data(), s.size());
      return true;
    }
    case VTYPE_DICTIONARY: {
      CefRefPtr<CefDictionaryValue> d = DecodeDictionary(r, depth + 1);
      if (!d) return false;
      *out = d;
      return true;
    }
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> l = DecodeList(r, depth + 1);
      if (!l) return false;
      *out = l;
      return true;
    }
    default:
      // An unknown tag fails the whole decode, since the length of its body cannot be known. Tag
      // 0, VTYPE_INVALID, ends here too.
      return false;
  }
}

}  // namespace

// Encodes into a separate string so that out is untouched on failure and bytes already in it, such
// as Send's header space, do not count towards the limit.
bool EncodeListValue(const CefListValue& list, std::string* out) {
  std::string encoded;
  if (!EncodeList(list, 0, &encoded) || encoded.size() > kCefIpcMaxFrame) return false;
  out->append(encoded);
  return true;
}

CefRefPtr<CefListValue> DecodeListValue(const uint8_t* data, size_t size) {
  if (!data || size > kCefIpcMaxFrame) return nullptr;
  Reader r(data, size);
  CefRefPtr<CefListValue> list = DecodeList(&r, 0);
  // Bytes left over after the list mean a malformed payload and reject it. Even an empty list
  // takes four bytes for its count, so an empty payload is rejected as well.
  return list && r.AtEnd() ? list : nullptr;
}

CefIpcChannel::~CefIpcChannel() {
  if (fd_ >= 0) close(fd_);
}

bool CefIpcChannel::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a signal that kills the process.
    ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A call to send may take only part of the data, so the loop carries on from the first unsent
    // byte.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CefIpcChannel::ReadAll(char* data, size_t size, bool* closed) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd_, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // End of stream counts as closed only before the first byte. If it comes after 2 of 4 header
    // bytes, closed stays false and Receive reports kError.
    if (n == 0) *closed = got == 0;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool CefIpcChannel::Send(const CefListValue& list) {
  // Reserves the header, filled in once the payload length is known. A list holding one int has 9
  // payload bytes (4 count, 1 tag, 4 value), so the header is 09 00 00 00 and 13 bytes are sent.
  std::string frame(4, '\0');
  if (fd_ < 0 || !EncodeListValue(list, &frame)) return false;
  uint32_t size = static_cast<uint32_t>(frame.size() - 4);
  for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
  return WriteAll(frame.data(), frame.size());
}

CefIpcChannel::Result CefIpcChannel::Receive(CefRefPtr<CefListValue>* out, int timeout_ms) {
  if (fd_ < 0) return Result::kError;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    // The timeout bounds only this wait for the frame to begin; the reads below have no limit of
    // their own. A wait cut short by a signal starts again with the full timeout.
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Result::kError;
  if (ready == 0) return Result::kTimeout;

  unsigned char header[4];
  bool closed = false;
  if (!ReadAll(reinterpret_cast<char*>(header), sizeof header, &closed)) {
    return closed ? Result::kClosed : Result::kError;
  }
  uint32_t size = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                  static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  // Checked before the payload is allocated, so a header cannot demand a buffer larger than the
  // limit.
  if (size > kCefIpcMaxFrame) return Result::kError;
  std::string payload(size, '\0');
  if (!ReadAll(payload.data(), size, &closed)) return Result::kError;
  *out = DecodeListValue(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  return *out ? Result::kOk : Result::kError;
}
