// Serial queues over one worker thread each, and the main queue run by the main thread.
#import <Foundation/Foundation.h>

#include "dispatch/dispatch.h"

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "objc/blocks_runtime.h"

// One queue. The worker thread holds a reference while it runs, so a released queue lives until
// its last block ran.
struct dispatch_queue_s {
  struct Item {
    dispatch_function_t work;
    void* context;
  };

  explicit dispatch_queue_s(const char* name, bool is_main)
      : label(name ? name : ""), main(is_main) {}

  const std::string label;
  const bool main;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Item> items;  // guarded by lock
  int refs = 1;            // guarded by lock
  bool worker = false;     // guarded by lock
};

namespace {

// An idle worker waits this long for more work before it ends.
constexpr std::chrono::seconds kWorkerIdle(2);

dispatch_queue_s& MainQueue() {
  static dispatch_queue_s* queue = new dispatch_queue_s("com.apple.main-thread", true);
  return *queue;
}

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

void RunItem(const dispatch_queue_s::Item& item) {
  @autoreleasepool {
    item.work(item.context);
  }
}

// Drops a reference with the lock held; the caller deletes the queue when this returns true.
bool UnrefLocked(dispatch_queue_s* q) { return --q->refs == 0 && !q->worker; }

void WorkerLoop(dispatch_queue_s* q) {
  std::unique_lock<std::mutex> hold(q->lock);
  for (;;) {
    if (q->items.empty() &&
        !q->wake.wait_for(hold, kWorkerIdle, [q] { return !q->items.empty(); }))
      break;
    dispatch_queue_s::Item item = q->items.front();
    q->items.pop_front();
    hold.unlock();
    RunItem(item);
    hold.lock();
  }
  q->worker = false;
  bool last = UnrefLocked(q);
  hold.unlock();
  if (last)
    delete q;
}

void Enqueue(dispatch_queue_t q, void* context, dispatch_function_t work) {
  if (!q || !work)
    return;
  std::lock_guard<std::mutex> hold(q->lock);
  q->items.push_back({work, context});
  if (!q->main && !q->worker) {
    q->worker = true;
    ++q->refs;
    std::thread(WorkerLoop, q).detach();
  }
  q->wake.notify_one();
}

void RunBlock(void* context) {
  dispatch_block_t block = (dispatch_block_t)context;
  block();
  Block_release(block);
}

struct SyncCall {
  dispatch_function_t work;
  void* context;
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
};

void RunSync(void* context) {
  SyncCall* call = static_cast<SyncCall*>(context);
  call->work(call->context);
  std::lock_guard<std::mutex> hold(call->lock);
  call->done = true;
  call->done_cv.notify_one();
}

void CallBlock(void* context) { ((dispatch_block_t)context)(); }

}  // namespace

extern "C" {

dispatch_queue_t dispatch_get_main_queue(void) { return &MainQueue(); }

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
  if (attr != DISPATCH_QUEUE_SERIAL)
    return nullptr;
  return new dispatch_queue_s(label, false);
}

const char* dispatch_queue_get_label(dispatch_queue_t q) { return q ? q->label.c_str() : ""; }

void dispatch_retain(dispatch_queue_t q) {
  if (!q || q->main)
    return;
  std::lock_guard<std::mutex> hold(q->lock);
  ++q->refs;
}

void dispatch_release(dispatch_queue_t q) {
  if (!q || q->main)
    return;
  bool last;
  {
    std::lock_guard<std::mutex> hold(q->lock);
    last = UnrefLocked(q);
  }
  if (last)
    delete q;
}

void dispatch_async_f(dispatch_queue_t q, void* context, dispatch_function_t work) {
  Enqueue(q, context, work);
}

void dispatch_sync_f(dispatch_queue_t q, void* context, dispatch_function_t work) {
  if (!q || !work)
    return;
  SyncCall call;
  call.work = work;
  call.context = context;
  Enqueue(q, &call, RunSync);
  std::unique_lock<std::mutex> hold(call.lock);
  call.done_cv.wait(hold, [&call] { return call.done; });
}

void dispatch_async(dispatch_queue_t q, dispatch_block_t block) {
  if (!q || !block)
    return;
  Enqueue(q, Block_copy(block), RunBlock);
}

void dispatch_sync(dispatch_queue_t q, dispatch_block_t block) {
  if (!block)
    return;
  // The caller waits, so the block (and what it captured) outlives the call without a copy.
  dispatch_sync_f(q, (void*)block, CallBlock);
}

int dispatch_main_queue_drain_np(int timeout_ms) {
  if (!OnMainThread())
    return -1;
  dispatch_queue_s& q = MainQueue();
  std::deque<dispatch_queue_s::Item> ready;
  {
    std::unique_lock<std::mutex> hold(q.lock);
    if (timeout_ms > 0)
      q.wake.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                      [&q] { return !q.items.empty(); });
    ready.swap(q.items);
  }
  for (const dispatch_queue_s::Item& item : ready)
    RunItem(item);
  return static_cast<int>(ready.size());
}

void dispatch_main(void) {
  if (!OnMainThread())
    abort();
  for (;;)
    dispatch_main_queue_drain_np(1000);
}

}  // extern "C"
