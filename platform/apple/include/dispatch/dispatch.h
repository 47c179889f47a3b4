#ifndef PLATFORM_APPLE_INCLUDE_DISPATCH_DISPATCH_H_
#define PLATFORM_APPLE_INCLUDE_DISPATCH_DISPATCH_H_

// Serial dispatch queues and the main queue.
//
// A queue made by dispatch_queue_create runs its blocks one at a time, in submission order, on
// a worker thread of its own (started on demand, ended when idle). The main queue has no worker:
// the process's main thread runs it, by dispatch_main (for ever) or, in a host that has a loop
// of its own, by calling dispatch_main_queue_drain_np from that loop. Every block runs inside an
// autorelease pool. Submitted blocks are copied (so the objects they captured are retained) and
// released once they ran.
//
// Threading: every call may be made from any thread; dispatch_main_queue_drain_np and
// dispatch_main only from the main thread.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_attr_s* dispatch_queue_attr_t;
typedef void (*dispatch_function_t)(void* context);
#ifdef __BLOCKS__
typedef void (^dispatch_block_t)(void);
#endif

#define DISPATCH_QUEUE_SERIAL ((dispatch_queue_attr_t)0)

dispatch_queue_t dispatch_get_main_queue(void);
// A new serial queue (one reference, owned by the caller); `attr` must be DISPATCH_QUEUE_SERIAL.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(dispatch_queue_t queue);
void dispatch_retain(dispatch_queue_t queue);
// Drops one reference; blocks already submitted still run.
void dispatch_release(dispatch_queue_t queue);

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// Runs `work` on the queue and waits for it. Submitting to the queue the caller is running on
// deadlocks, as on Apple systems.
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
#ifdef __BLOCKS__
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);
#endif

// Runs the main queue on the main thread for ever.
void dispatch_main(void) __attribute__((noreturn));

// Runs, on the main thread, the main queue's blocks that are queued once the first one is there
// (waiting up to `timeout_ms` for it); blocks they submit wait for the next call. Returns the
// number run, or -1 when called off the main thread.
int dispatch_main_queue_drain_np(int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_APPLE_INCLUDE_DISPATCH_DISPATCH_H_
