// Serial queues run blocks one at a time in submission order on a worker; the main queue runs
// only on the main thread, when it is drained.
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

// Drains the main queue until `done` or the time-out.
bool DrainUntil(bool (^done)(void), int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    dispatch_main_queue_drain_np(10);
  }
  return true;
}

TEST(Dispatch, SerialQueueKeepsEachProducersOrderAndRunsOneAtATime) {
  dispatch_queue_t queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  ASSERT_NE(nullptr, queue);
  EXPECT_STREQ("test.serial", dispatch_queue_get_label(queue));
  const int kProducers = 4, kEach = 250;
  // Touched only by the queue's blocks, one at a time.
  struct Seen {
    std::vector<int> values;
    std::atomic<int> running{0};
    bool overlapped = false;
    bool off_main = true;
  } state;
  Seen* seen = &state;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([queue, p, seen] {
      for (int i = 0; i < kEach; ++i) {
        dispatch_async(queue, ^{
          if (seen->running.fetch_add(1) != 0)
            seen->overlapped = true;
          seen->off_main = seen->off_main && !IsMainThread();
          seen->values.push_back(p * kEach + i);
          seen->running.fetch_sub(1);
        });
      }
    });
  }
  for (std::thread& t : producers)
    t.join();
  // A synchronous call queues behind everything submitted before it.
  dispatch_sync(queue, ^{
  });
  dispatch_release(queue);
  ASSERT_EQ(static_cast<size_t>(kProducers * kEach), state.values.size());
  EXPECT_FALSE(state.overlapped);
  EXPECT_TRUE(state.off_main);
  std::vector<int> last(kProducers, -1);
  for (int v : state.values) {
    EXPECT_GT(v % kEach, last[v / kEach]) << "a producer's blocks ran out of order";
    last[v / kEach] = v % kEach;
  }
}

TEST(Dispatch, MainQueueRunsOnlyWhenTheMainThreadDrainsIt) {
  ASSERT_TRUE(IsMainThread());
  // Touched only on the main queue.
  struct Seen {
    std::vector<int> order;
    bool on_main = true;
  } state;
  Seen* seen = &state;
  std::thread poster([seen] {
    for (int i = 0; i < 5; ++i) {
      dispatch_async(dispatch_get_main_queue(), ^{
        seen->on_main = seen->on_main && IsMainThread();
        seen->order.push_back(i);
      });
    }
    EXPECT_EQ(-1, dispatch_main_queue_drain_np(0)) << "only the main thread drains";
  });
  poster.join();
  EXPECT_TRUE(state.order.empty());
  ASSERT_TRUE(DrainUntil(^{
    return seen->order.size() == 5u;
  }, 2000));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), state.order);
  EXPECT_TRUE(state.on_main);
  EXPECT_EQ(0, dispatch_main_queue_drain_np(0));
}

TEST(Dispatch, PostedBlocksKeepTheirObjectsAliveAndReleaseThemAfterRunning) {
  __block NSUInteger count_inside = 0;
  NSObject* object = [[NSObject alloc] init];
  dispatch_async(dispatch_get_main_queue(), ^{
    count_inside = [object retainCount];
  });
  EXPECT_EQ(2u, [object retainCount]);
  ASSERT_TRUE(DrainUntil(^{
    return count_inside != 0;
  }, 2000));
  EXPECT_EQ(2u, count_inside);
  EXPECT_EQ(1u, [object retainCount]) << "the run block was released";
  [object release];
}

TEST(Dispatch, ReleasedQueueStillRunsWhatWasSubmittedWithAPoolPerBlock) {
  dispatch_queue_t queue = dispatch_queue_create("test.released", DISPATCH_QUEUE_SERIAL);
  std::mutex lock;
  __block int ran = 0;
  __block std::mutex* guard = &lock;
  for (int i = 0; i < 20; ++i) {
    dispatch_async(queue, ^{
      // Autoreleased on a worker thread: the block's pool frees it.
      [[[NSObject alloc] init] autorelease];
      std::lock_guard<std::mutex> hold(*guard);
      ++ran;
    });
  }
  dispatch_release(queue);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (ran == 20)
        break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(nullptr, dispatch_queue_create("concurrent", (dispatch_queue_attr_t)1));
}

}  // namespace
