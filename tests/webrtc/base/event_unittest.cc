/*
 * Checks waiting on an event: timeout, automatic and manual reset, and a wake-up from another
 * thread.
 */
#include "webrtc/base/event.h"

#include <thread>

#include "gtest/gtest.h"
#include "webrtc/base/timeutils.h"

namespace {

TEST(EventTest, WaitTimesOutWhenNotSet) {
  rtc::Event e(false, false);
  int64_t start = rtc::TimeMillis();
  EXPECT_FALSE(e.Wait(50));
  EXPECT_GE(rtc::TimeMillis() - start, 50);
  EXPECT_FALSE(e.Wait(0));
}

TEST(EventTest, AutoResetClearsAfterOneWaitManualStaysSet) {
  // The first argument selects manual reset, the second the initial state.
  rtc::Event autoe(false, true);
  EXPECT_TRUE(autoe.Wait(0));
  EXPECT_FALSE(autoe.Wait(0));

  rtc::Event manual(true, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(rtc::Event::kForever));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

TEST(EventTest, SetFromAnotherThreadWakesWaiter) {
  rtc::Event e(false, false);
  // Set may run before or after Wait begins; the event stays set until a wait consumes it, so both
  // orders pass.
  std::thread t([&] { e.Set(); });
  EXPECT_TRUE(e.Wait(5000));
  t.join();
}

}  // namespace
