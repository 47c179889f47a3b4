#ifndef WEBRTC_BASE_ATOMICOPS_H_
#define WEBRTC_BASE_ATOMICOPS_H_

namespace rtc {

// Sequentially consistent operations on plain ints shared between threads.
class AtomicOps {
 public:
  static int Increment(volatile int* i) { return __atomic_add_fetch(i, 1, __ATOMIC_SEQ_CST); }
  static int Decrement(volatile int* i) { return __atomic_sub_fetch(i, 1, __ATOMIC_SEQ_CST); }
  static int AcquireLoad(volatile const int* i) { return __atomic_load_n(i, __ATOMIC_ACQUIRE); }
  static void ReleaseStore(volatile int* i, int value) {
    __atomic_store_n(i, value, __ATOMIC_RELEASE);
  }
  // Returns the value held before the call; the swap happened when it equals old_value.
  static int CompareAndSwap(volatile int* i, int old_value, int new_value) {
    __atomic_compare_exchange_n(i, &old_value, new_value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return old_value;
  }
  template <typename T>
  static T* AcquireLoadPtr(T* volatile* ptr) {
    return __atomic_load_n(ptr, __ATOMIC_ACQUIRE);
  }
  template <typename T>
  static T* CompareAndSwapPtr(T* volatile* ptr, T* old_value, T* new_value) {
    __atomic_compare_exchange_n(ptr, &old_value, new_value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return old_value;
  }
};

}  // namespace rtc

#endif  // WEBRTC_BASE_ATOMICOPS_H_
