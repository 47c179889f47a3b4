#ifndef WEBRTC_BASE_REFCOUNT_H_
#define WEBRTC_BASE_REFCOUNT_H_

#include <utility>

#include "webrtc/base/atomicops.h"

namespace rtc {

// Intrusive reference counting. AddRef and Release may be called from any thread; the object
// is deleted by the Release that drops the last reference.
class RefCountInterface {
 public:
  virtual int AddRef() const = 0;
  virtual int Release() const = 0;

 protected:
  virtual ~RefCountInterface() {}
};

// Adds the count to T. Made with a count of 0: the first scoped_refptr takes the first reference.
template <class T>
class RefCountedObject : public T {
 public:
  RefCountedObject() {}

  template <class P0, class... Args>
  explicit RefCountedObject(P0&& p0, Args&&... args)
      : T(std::forward<P0>(p0), std::forward<Args>(args)...) {}

  int AddRef() const override { return AtomicOps::Increment(&ref_count_); }

  int Release() const override {
    int count = AtomicOps::Decrement(&ref_count_);
    if (count == 0) delete this;
    return count;
  }

  // True when the caller holds the only reference, so no other thread can touch the object.
  virtual bool HasOneRef() const { return AtomicOps::AcquireLoad(&ref_count_) == 1; }

 protected:
  ~RefCountedObject() override {}

 private:
  mutable volatile int ref_count_ = 0;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_REFCOUNT_H_
