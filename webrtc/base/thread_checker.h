#ifndef WEBRTC_BASE_THREAD_CHECKER_H_
#define WEBRTC_BASE_THREAD_CHECKER_H_

#include "webrtc/base/checks.h"
#include "webrtc/base/thread.h"

// RTC_DCHECK_RUN_ON(thread) at the top of a function states that it runs on `thread` (an
// rtc::Thread*) and aborts with both threads' names when it does not. A null thread (not made yet,
// or cleared) checks nothing. The check is on in debug builds and in builds that define
// PELORIN_THREAD_CHECKS (the test builds); elsewhere it compiles to nothing.

namespace rtc {

// Text for a failed check: the thread's name in quotes, else its address.
std::string DescribeThread(const Thread* thread);

inline bool IsOnThreadOrUnset(const Thread* thread) {
  return thread == nullptr || thread->IsCurrent();
}

}  // namespace rtc

#if RTC_DCHECK_IS_ON || defined(PELORIN_THREAD_CHECKS)
#define RTC_THREAD_CHECKS_ON 1
#define RTC_DCHECK_RUN_ON(thread)                                                  \
  RTC_CHECK(rtc::IsOnThreadOrUnset(thread))                                       \
      << "runs on " << rtc::DescribeThread(thread) << ", called on "             \
      << rtc::DescribeThread(rtc::Thread::Current()) << " "
#else
#define RTC_THREAD_CHECKS_ON 0
#define RTC_DCHECK_RUN_ON(thread) RTC_DCHECK(rtc::IsOnThreadOrUnset(thread))
#endif

#endif  // WEBRTC_BASE_THREAD_CHECKER_H_
