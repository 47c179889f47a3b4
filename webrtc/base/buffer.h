/*
 * Provides a byte array that keeps its valid length apart from its allocated length. SetData,
 * AppendData and SetSize all reach storage through EnsureCapacityWithHeadroom, which leaves the
 * actual reallocation to EnsureCapacity. Growing replaces the allocation, so pointers obtained
 * from data() before a growing call are invalid after it. Shrinking or clearing changes only
 * size_, and the memory stays allocated for reuse.
 */
#ifndef WEBRTC_BASE_BUFFER_H_
#define WEBRTC_BASE_BUFFER_H_

#include <stdint.h>
#include <string.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace rtc {

namespace internal {
// Admits one-byte integral types such as char and uint8_t, so a pointer to wider elements fails to
// compile and a size is the same in elements and bytes.
template <typename T>
struct ByteType {
  static const bool value = std::is_integral<T>::value && sizeof(T) == 1;
};
}  // namespace internal

// A growable byte array that owns its storage. size() bytes are valid, capacity() allocated.
// Not thread-safe. A moved-from buffer is empty with no capacity.
class Buffer {
 public:
  Buffer() : size_(0), capacity_(0) {}
  explicit Buffer(size_t size) : Buffer(size, size) {}
  // A capacity below size is raised to size. When both are 0 nothing is allocated and data() is
  // null.
  Buffer(size_t size, size_t capacity)
      : size_(size),
        capacity_(capacity > size ? capacity : size),
        data_(capacity_ ? new uint8_t[capacity_] : nullptr) {}
  template <typename T, typename std::enable_if<internal::ByteType<T>::value>::type* = nullptr>
  Buffer(const T* data, size_t size) : Buffer(data, size, size) {}
  template <typename T, typename std::enable_if<internal::ByteType<T>::value>::type* = nullptr>
  Buffer(const T* data, size_t size, size_t capacity) : Buffer(size, capacity) {
    if (size) memcpy(data_.get(), data, size);
  }
  // Copies only the valid bytes, so the copy's capacity equals its size, whatever spare room the
  // source has.
  Buffer(const Buffer& buf) : Buffer(buf.data(), buf.size()) {}
  Buffer(Buffer&& buf) noexcept
      : size_(buf.size_), capacity_(buf.capacity_), data_(std::move(buf.data_)) {
    // Moving data_ leaves the source pointer null; a stale capacity_ would let a later append skip
    // allocation and write through it.
    buf.size_ = 0;
    buf.capacity_ = 0;
  }

  Buffer& operator=(const Buffer& buf) {
    if (&buf != this) SetData(buf.data(), buf.size());
    return *this;
  }
  Buffer& operator=(Buffer&& buf) noexcept {
    size_ = buf.size_;
    capacity_ = buf.capacity_;
    data_ = std::move(buf.data_);
    buf.size_ = 0;
    buf.capacity_ = 0;
    return *this;
  }

  template <typename T = uint8_t,
            typename std::enable_if<internal::ByteType<T>::value>::type* = nullptr>
  const T* data() const {
    return reinterpret_cast<const T*>(data_.get());
  }
  template <typename T = uint8_t,
            typename std::enable_if<internal::ByteType<T>::value>::type* = nullptr>
  T* data() {
    return reinterpret_cast<T*>(data_.get());
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  uint8_t& operator[](size_t index) { return data_[index]; }
  uint8_t operator[](size_t index) const { return data_[index]; }

  bool operator==(const Buffer& buf) const {
    // Capacity plays no part in equality, and the size test keeps memcmp away from null pointers.
    return size_ == buf.size_ && (size_ == 0 || memcmp(data_.get(), buf.data_.get(), size_) == 0);
  }
  bool operator!=(const Buffer& buf) const { return !(*this == buf); }

  template <typename T, typename std::enable_if<internal::ByteType<T>::value>::type* = nullptr>
  void SetData(const T* data, size_t size) {
    // Emptying first makes the append start at offset 0 and spares a reallocation from copying the
    // old bytes.
    size_ = 0;
    AppendData(data, size);
  }
  void SetData(const Buffer& buf) {
    if (&buf != this) SetData(buf.data(), buf.size());
  }

  template <typename T, typename std::enable_if<internal::ByteType<T>::value>::type* = nullptr>
  void AppendData(const T* data, size_t size) {
    if (size == 0) return;
    const size_t new_size = size_ + size;
    // This must run while size_ still has the old length, because EnsureCapacity copies size_
    // bytes and the memcpy below starts at that offset.
    EnsureCapacityWithHeadroom(new_size);
    memcpy(data_.get() + size_, data, size);
    size_ = new_size;
  }
  void AppendData(const Buffer& buf) {
    // Appending a buffer to itself: copy first, since growing frees the source.
    if (&buf == this) {
      // The copy owns separate storage, so it outlives the reallocation.
      Buffer copy(buf);
      AppendData(copy.data(), copy.size());
      return;
    }
    AppendData(buf.data(), buf.size());
  }

  // Growing keeps the old bytes; the new bytes are unspecified.
  void SetSize(size_t size) {
    EnsureCapacityWithHeadroom(size);
    size_ = size;
  }

  void EnsureCapacity(size_t capacity) {
    // Requests that already fit do nothing, so the capacity never shrinks here.
    if (capacity <= capacity_) return;
    std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
    if (size_) memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  // Empties the buffer; the capacity stays.
  void Clear() { size_ = 0; }

  // Exchanges the fields only; no bytes are copied.
  friend void swap(Buffer& a, Buffer& b) {
    std::swap(a.size_, b.size_);
    std::swap(a.capacity_, b.capacity_);
    std::swap(a.data_, b.data_);
  }

 private:
  // Grows by at least half so that repeated appends stay linear.
  void EnsureCapacityWithHeadroom(size_t capacity) {
    if (capacity <= capacity_) return;
    // With capacity 100, a request for 101 allocates 150, while a request for 400 allocates
    // exactly 400.
    size_t grown = capacity_ + capacity_ / 2;
    EnsureCapacity(grown > capacity ? grown : capacity);
  }

  // Keep this order: members are initialized as declared, and the constructor sizes data_ from
  // capacity_.
  size_t size_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_BUFFER_H_
