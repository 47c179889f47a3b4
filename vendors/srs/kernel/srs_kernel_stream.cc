/*
 * Moves big-endian integers and raw bytes through a caller's buffer with one advancing cursor, and
 * trims or extends a growable byte buffer. Multi-byte integers go through the srs_get_ and
 * srs_put_ helpers. Reads and writes advance without testing the space left, so callers check
 * require() for the full width first.
 */
#include "vendors/srs/kernel/srs_kernel_stream.h"

#include <cstring>

#include "vendors/srs/kernel/srs_kernel_error.h"

int SrsStream::initialize(char* data, int size) {
  if (size < 0 || (!data && size > 0)) return ERROR_KERNEL_STREAM_INIT;
  bytes_ = p_ = data;
  nb_bytes_ = size;
  return ERROR_SUCCESS;
}

int8_t SrsStream::read_1bytes() { return static_cast<int8_t>(*p_++); }

int16_t SrsStream::read_2bytes() {
  uint32_t v = srs_get_u16(p_);
  p_ += 2;
  return static_cast<int16_t>(v);
}

int32_t SrsStream::read_3bytes() {
  // No sign extension here: FF FF FF gives 16777215, whereas read_2bytes turns FF FF into -1.
  uint32_t v = srs_get_u24(p_);
  p_ += 3;
  return static_cast<int32_t>(v);
}

int32_t SrsStream::read_4bytes() {
  uint32_t v = srs_get_u32(p_);
  p_ += 4;
  return static_cast<int32_t>(v);
}

int64_t SrsStream::read_8bytes() {
  // The unsigned casts stop a low word with its top bit set from filling the high word with ones:
  // 00 00 00 01 80 00 00 00 gives 0x180000000.
  uint64_t hi = static_cast<uint32_t>(read_4bytes());
  uint64_t lo = static_cast<uint32_t>(read_4bytes());
  return static_cast<int64_t>((hi << 32) | lo);
}

std::string SrsStream::read_string(int len) {
  std::string s(p_, len);
  p_ += len;
  return s;
}

void SrsStream::read_bytes(char* out, int n) {
  memcpy(out, p_, n);
  p_ += n;
}

void SrsStream::write_1bytes(int8_t v) { *p_++ = static_cast<char>(v); }
void SrsStream::write_2bytes(int16_t v) { p_ = srs_put_u16(p_, static_cast<uint16_t>(v)); }
void SrsStream::write_3bytes(int32_t v) { p_ = srs_put_u24(p_, static_cast<uint32_t>(v)); }
void SrsStream::write_4bytes(int32_t v) { p_ = srs_put_u32(p_, static_cast<uint32_t>(v)); }

void SrsStream::write_8bytes(int64_t v) {
  write_4bytes(static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
  write_4bytes(static_cast<int32_t>(v));
}

void SrsStream::write_bytes(const char* in, int n) {
  if (n > 0) memcpy(p_, in, n);
  p_ += n;
}

void SrsSimpleBuffer::erase(int size) {
  if (size <= 0) return;
  if (size >= length()) {
    data_.clear();
    return;
  }
  data_.erase(data_.begin(), data_.begin() + size);
}

void SrsSimpleBuffer::append(const char* bytes, int size) {
  if (size > 0) data_.insert(data_.end(), bytes, bytes + size);
}
