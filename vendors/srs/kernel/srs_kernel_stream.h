#ifndef SRS_KERNEL_STREAM_H_
#define SRS_KERNEL_STREAM_H_

#include <cstdint>
#include <string>
#include <vector>

// Big-endian cursor over a caller's buffer. Every read and write checks require() first;
// the cursor never moves past the end. One thread at a time.
class SrsStream {
 public:
  SrsStream() = default;
  // Points the cursor at [data, data + size); size < 0 or a null buffer with size > 0 fail.
  int initialize(char* data, int size);

  char* data() const { return bytes_; }
  int size() const { return nb_bytes_; }
  int pos() const { return static_cast<int>(p_ - bytes_); }
  bool empty() const { return !bytes_ || p_ >= bytes_ + nb_bytes_; }
  int left() const { return nb_bytes_ - pos(); }
  bool require(int n) const { return n >= 0 && n <= left(); }
  void skip(int n) { p_ += n; }
  char* current() const { return p_; }

  int8_t read_1bytes();
  int16_t read_2bytes();
  int32_t read_3bytes();
  int32_t read_4bytes();
  int64_t read_8bytes();
  std::string read_string(int len);
  void read_bytes(char* out, int n);

  void write_1bytes(int8_t v);
  void write_2bytes(int16_t v);
  void write_3bytes(int32_t v);
  void write_4bytes(int32_t v);
  void write_8bytes(int64_t v);
  void write_bytes(const char* in, int n);

 private:
  char* bytes_ = nullptr;
  char* p_ = nullptr;
  int nb_bytes_ = 0;
};

// Growable byte buffer used to assemble payloads. One thread at a time.
class SrsSimpleBuffer {
 public:
  int length() const { return static_cast<int>(data_.size()); }
  char* bytes() { return data_.empty() ? nullptr : data_.data(); }
  void erase(int size);
  void append(const char* bytes, int size);
  void clear() { data_.clear(); }

 private:
  std::vector<char> data_;
};

// Big-endian helpers for building small headers in place.
inline char* srs_put_u16(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
  return p + 2;
}
inline char* srs_put_u24(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 16);
  p[1] = static_cast<char>(v >> 8);
  p[2] = static_cast<char>(v);
  return p + 3;
}
inline char* srs_put_u32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
  return p + 4;
}
inline uint32_t srs_get_u16(const char* p) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  return (uint32_t(u[0]) << 8) | u[1];
}
inline uint32_t srs_get_u24(const char* p) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  return (uint32_t(u[0]) << 16) | (uint32_t(u[1]) << 8) | u[2];
}
inline uint32_t srs_get_u32(const char* p) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

#endif  // SRS_KERNEL_STREAM_H_
