/*
 * Checks when calls posted through an AsyncInvoker run, and what happens to them when it is
 * destroyed: queued calls are dropped, a running one is waited for, and a call may delete the
 * invoker itself.
 */
#include "webrtc/base/asyncinvoker.h"

#include <atomic>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "webrtc/base/event.h"
#include "webrtc/base/thread.h"

namespace {

TEST(AsyncInvokerTest, RunsOnTargetThreadWithoutWaiting) {
  rtc::Thread thread;
  ASSERT_TRUE(thread.Start());
  rtc::AsyncInvoker invoker;
  rtc::Event done(false, false);
  rtc::Thread* ran_on = nullptr;
  invoker.AsyncInvoke<void>(&thread, [&] {
    ran_on = rtc::Thread::Current();
    done.Set();
  });
  // Waiting also orders the write of ran_on before the read below.
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(&thread, ran_on);
}

TEST(AsyncInvokerTest, CallsNotRunYetAreDroppedWhenInvokerDies) {
  rtc::Thread thread;  // not started yet: the calls wait in its queue
  auto alive = std::make_shared<int>(0);
  std::atomic<int> runs{0};
  {
    rtc::AsyncInvoker invoker;
    invoker.AsyncInvoke<void>(&thread, [&runs, alive] { ++runs; });
    invoker.AsyncInvokeDelayed<void>(&thread, [&runs, alive] { ++runs; }, 10);
    // One owner is the local pointer, the other two are the queued functors.
    EXPECT_EQ(3, alive.use_count());
  }
  // The functors (and what they hold) went with the invoker.
  EXPECT_EQ(1, alive.use_count());
  EXPECT_EQ(0u, thread.size());
  ASSERT_TRUE(thread.Start());
  // This blocking call queues behind anything left over, so an undelayed call that survived would
  // have run by the time it returns.
  thread.Invoke<void>([] {});
  EXPECT_EQ(0, runs.load());
}

TEST(AsyncInvokerTest, DestructorWaitsForRunningCall) {
  rtc::Thread thread;
  ASSERT_TRUE(thread.Start());
  rtc::Event started(false, false);
  std::atomic<bool> finished{false};
  {
    rtc::AsyncInvoker invoker;
    invoker.AsyncInvoke<void>(&thread, [&] {
      started.Set();
      rtc::Thread::SleepMs(100);
      finished = true;
    });
    // Without this wait the invoker could die before the call starts, and the call would be
    // dropped instead of waited for.
    ASSERT_TRUE(started.Wait(5000));
  }
  EXPECT_TRUE(finished.load());
}

TEST(AsyncInvokerTest, CallMayDestroyItsOwnInvoker) {
  rtc::Thread thread;
  ASSERT_TRUE(thread.Start());
  rtc::Event done(false, false);
  rtc::AsyncInvoker* invoker = new rtc::AsyncInvoker;
  invoker->AsyncInvoke<void>(&thread, [&] {
    // Waiting for running calls here would mean waiting for this very call, and the wait below
    // would time out.
    delete invoker;
    done.Set();
  });
  EXPECT_TRUE(done.Wait(5000));
}

TEST(AsyncInvokerTest, FlushRunsPendingCallsNow) {
  rtc::AutoThread current;
  rtc::AsyncInvoker invoker;
  int runs = 0;
  invoker.AsyncInvoke<void>(&current, [&] { ++runs; }, 1);
  invoker.AsyncInvoke<void>(&current, [&] { runs += 10; }, 2);
  // Only the call with id 1 runs. The flush without an id then takes the other, giving 1 + 10 =
  // 11.
  invoker.Flush(&current, 1);
  EXPECT_EQ(1, runs);
  invoker.Flush(&current);
  EXPECT_EQ(11, runs);
}

}  // namespace
