/*
 * Checks RTC_DCHECK_RUN_ON through one small helper: it passes on the worker's own thread and for
 * a null thread, and elsewhere it ends the process with a message naming the expected thread.
 */
#include "webrtc/base/thread_checker.h"

#include <gtest/gtest.h>

#include "webrtc/base/thread.h"

namespace {

void RunsOn(rtc::Thread* thread) { RTC_DCHECK_RUN_ON(thread); }

TEST(ThreadCheckerTest, PassesOnItsThreadAndForAThreadNotMadeYet) {
  rtc::Thread worker;
  worker.SetName("checked", &worker);
  ASSERT_TRUE(worker.Start());
  worker.Invoke<void>([&] { RunsOn(&worker); });
  RunsOn(nullptr);
  worker.Stop();
}

TEST(ThreadCheckerDeathTest, NamesBothThreadsWhenCalledOffItsThread) {
  // With the check off RunsOn would simply return, and EXPECT_DEATH would fail.
  if (!RTC_THREAD_CHECKS_ON)
    GTEST_SKIP() << "thread checks are off in this build";
  rtc::Thread worker;
  worker.SetName("ZVSignal", &worker);
  ASSERT_TRUE(worker.Start());
  EXPECT_DEATH(RunsOn(&worker), "runs on \"ZVSignal[^\"]*\", called on");
  worker.Stop();
}

}  // namespace
