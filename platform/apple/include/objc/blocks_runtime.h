#ifndef PLATFORM_APPLE_INCLUDE_OBJC_BLOCKS_RUNTIME_H_
#define PLATFORM_APPLE_INCLUDE_OBJC_BLOCKS_RUNTIME_H_

// The blocks runtime of the library (platform/apple/blocks_runtime.mm). GNUstep's headers
// include this file by name; Block.h includes it too.

#ifdef __cplusplus
extern "C" {
#endif

// A heap copy of a stack block (captured objects retained, __block variables moved to the
// heap), or one more reference on a heap block; global blocks are returned as they are.
void* _Block_copy(const void* block);
// Drops one reference; the last one disposes of the captures and frees the copy.
void _Block_release(const void* block);

// Called by the compiler's copy and dispose helpers for each captured object, block or
// __block variable.
void _Block_object_assign(void* dest, const void* object, const int flags);
void _Block_object_dispose(const void* object, const int flags);

// The isa words of blocks. They are not classes: blocks here answer no messages (GNUstep's
// runtime cannot send them any), so copy and release them with Block_copy and Block_release.
extern void* _NSConcreteStackBlock[32];
extern void* _NSConcreteGlobalBlock[32];
extern void* _NSConcreteMallocBlock[32];

#ifdef __cplusplus
}
#endif

#define Block_copy(block) ((__typeof(block))_Block_copy((const void*)(block)))
#define Block_release(block) _Block_release((const void*)(block))

#endif  // PLATFORM_APPLE_INCLUDE_OBJC_BLOCKS_RUNTIME_H_
