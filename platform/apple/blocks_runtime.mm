// Blocks runtime following the compiler's block ABI. Unlike the runtimes Debian ships, copying a
// block retains the Objective-C objects it captured (and releasing the last copy releases
// them), so a block posted to another thread keeps its objects alive, as on Apple systems.
//
// Threading: reference counts of heap blocks and __block variables are atomic; a block may be
// copied and released on any thread.
#import <Foundation/Foundation.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "objc/blocks_runtime.h"

extern "C" {
__attribute__((visibility("default"))) void* _NSConcreteStackBlock[32];
__attribute__((visibility("default"))) void* _NSConcreteGlobalBlock[32];
__attribute__((visibility("default"))) void* _NSConcreteMallocBlock[32];
}

namespace {

// Block flags set by the compiler (low 16 bits: our reference count, in steps of 2).
enum : int32_t {
  kRefCountMask = 0xfffe,
  kRefCountOne = 2,
  kNeedsFree = 1 << 24,
  kHasCopyDispose = 1 << 25,
  kIsGlobal = 1 << 28,
};

// Field kinds passed to _Block_object_assign / _Block_object_dispose.
enum : int {
  kFieldIsObject = 3,
  kFieldIsBlock = 7,
  kFieldIsByref = 8,
  kFieldIsWeak = 16,
  kByrefCaller = 128,
};

struct BlockDescriptor {
  unsigned long reserved;
  unsigned long size;
  void (*copy)(void* dst, const void* src);  // present with kHasCopyDispose
  void (*dispose)(const void*);
};

struct BlockLayout {
  void* isa;
  std::atomic<int32_t> flags;
  int32_t reserved;
  void (*invoke)(void*, ...);
  BlockDescriptor* descriptor;
};

// A __block variable's header; the helpers follow when kHasCopyDispose is set.
struct Byref {
  void* isa;
  Byref* forwarding;
  std::atomic<int32_t> flags;
  uint32_t size;
};

struct ByrefHelpers {
  void (*keep)(void* dst, void* src);
  void (*destroy)(void*);
};

// Adds one reference; false when the count would overflow (the object is then leaked, never
// freed early).
bool Retain(std::atomic<int32_t>& flags) {
  int32_t old = flags.load(std::memory_order_relaxed);
  for (;;) {
    if ((old & kRefCountMask) == kRefCountMask)
      return false;
    if (flags.compare_exchange_weak(old, old + kRefCountOne, std::memory_order_relaxed))
      return true;
  }
}

// Drops one reference; true when it was the last.
bool Release(std::atomic<int32_t>& flags) {
  int32_t old = flags.load(std::memory_order_relaxed);
  for (;;) {
    int32_t count = old & kRefCountMask;
    if (count == 0 || count == kRefCountMask)
      return false;  // not counted, or saturated
    if (flags.compare_exchange_weak(old, old - kRefCountOne, std::memory_order_acq_rel))
      return count == kRefCountOne;
  }
}

void* CopyByref(Byref* src) {
  Byref* current = src->forwarding;
  if (current->flags.load(std::memory_order_relaxed) & kNeedsFree) {
    Retain(current->flags);
    return current;
  }
  Byref* copy = static_cast<Byref*>(malloc(src->size));
  if (!copy)
    abort();
  int32_t flags = src->flags.load(std::memory_order_relaxed) & ~kRefCountMask;
  copy->isa = nullptr;
  // One reference for the stack variable's forwarding, one for this copy.
  new (&copy->flags) std::atomic<int32_t>(flags | kNeedsFree | 2 * kRefCountOne);
  copy->forwarding = copy;
  copy->size = src->size;
  src->forwarding = copy;
  if (flags & kHasCopyDispose) {
    // Helpers, then (with an extended layout) the layout word, then the variable.
    ByrefHelpers* from = reinterpret_cast<ByrefHelpers*>(src + 1);
    ByrefHelpers* to = reinterpret_cast<ByrefHelpers*>(copy + 1);
    *to = *from;
    size_t header = sizeof(Byref) + sizeof(ByrefHelpers);
    if (src->size > header)
      memcpy(reinterpret_cast<char*>(copy) + header, reinterpret_cast<char*>(src) + header,
             src->size - header);
    from->keep(copy, src);
  } else if (src->size > sizeof(Byref)) {
    memcpy(copy + 1, src + 1, src->size - sizeof(Byref));
  }
  return copy;
}

void ReleaseByref(Byref* byref) {
  byref = byref->forwarding;
  if (!(byref->flags.load(std::memory_order_relaxed) & kNeedsFree))
    return;
  if (!Release(byref->flags))
    return;
  if (byref->flags.load(std::memory_order_relaxed) & kHasCopyDispose)
    reinterpret_cast<ByrefHelpers*>(byref + 1)->destroy(byref);
  free(byref);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* _Block_copy(const void* arg) {
  if (!arg)
    return nullptr;
  BlockLayout* block = const_cast<BlockLayout*>(static_cast<const BlockLayout*>(arg));
  int32_t flags = block->flags.load(std::memory_order_relaxed);
  if (flags & kIsGlobal)
    return block;
  if (flags & kNeedsFree) {
    Retain(block->flags);
    return block;
  }
  BlockLayout* copy = static_cast<BlockLayout*>(malloc(block->descriptor->size));
  if (!copy)
    abort();
  memcpy(static_cast<void*>(copy), block, block->descriptor->size);
  copy->isa = _NSConcreteMallocBlock;
  copy->flags.store((flags & ~kRefCountMask) | kNeedsFree | kRefCountOne,
                    std::memory_order_relaxed);
  if (flags & kHasCopyDispose)
    block->descriptor->copy(copy, block);
  return copy;
}

__attribute__((visibility("default"))) void _Block_release(const void* arg) {
  if (!arg)
    return;
  BlockLayout* block = const_cast<BlockLayout*>(static_cast<const BlockLayout*>(arg));
  int32_t flags = block->flags.load(std::memory_order_relaxed);
  if ((flags & kIsGlobal) || !(flags & kNeedsFree))
    return;
  if (!Release(block->flags))
    return;
  if (flags & kHasCopyDispose)
    block->descriptor->dispose(block);
  free(block);
}

__attribute__((visibility("default"))) void _Block_object_assign(void* dest, const void* object,
                                                                 const int flags) {
  void** slot = static_cast<void**>(dest);
  switch (flags & (kByrefCaller | kFieldIsWeak | kFieldIsObject | kFieldIsBlock |
                   kFieldIsByref)) {
    case kFieldIsObject:
      *slot = [(id)object retain];
      break;
    case kFieldIsBlock:
      *slot = _Block_copy(object);
      break;
    case kFieldIsByref:
    case kFieldIsByref | kFieldIsWeak:
      *slot = CopyByref(static_cast<Byref*>(const_cast<void*>(object)));
      break;
    default:
      // A __block variable's own object or block (manual retain/release leaves those alone),
      // and weak captures.
      *slot = const_cast<void*>(object);
      break;
  }
}

__attribute__((visibility("default"))) void _Block_object_dispose(const void* object,
                                                                  const int flags) {
  switch (flags & (kByrefCaller | kFieldIsWeak | kFieldIsObject | kFieldIsBlock |
                   kFieldIsByref)) {
    case kFieldIsObject:
      [(id)object release];
      break;
    case kFieldIsBlock:
      _Block_release(object);
      break;
    case kFieldIsByref:
    case kFieldIsByref | kFieldIsWeak:
      ReleaseByref(static_cast<Byref*>(const_cast<void*>(object)));
      break;
    default:
      break;
  }
}

}  // extern "C"
