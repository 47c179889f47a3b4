#ifndef WEBRTC_BASE_CHECKS_H_
#define WEBRTC_BASE_CHECKS_H_

#include <sstream>
#include <string>

// RTC_CHECK(condition) << "more text";  aborts the process with the text when the condition is
// false, in every build. RTC_DCHECK does the same only in debug builds (NDEBUG unset); in others it
// compiles the condition but never evaluates it. RTC_NOTREACHED() marks code that must not run.

namespace rtc {

// Collects the message of a failed check and aborts when destroyed.
class FatalMessage {
 public:
  FatalMessage(const char* file, int line, const char* condition);
  [[noreturn]] ~FatalMessage();
  FatalMessage(const FatalMessage&) = delete;
  FatalMessage& operator=(const FatalMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  std::ostringstream stream_;
};

class FatalMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace rtc

#define RTC_CHECK(condition)                                          \
  (condition) ? (void)0                                               \
              : rtc::FatalMessageVoidify() &                          \
                    rtc::FatalMessage(__FILE__, __LINE__, #condition).stream()

#define RTC_CHECK_OP(a, op, b) RTC_CHECK((a)op(b)) << (a) << " " #op " " << (b) << " "
#define RTC_CHECK_EQ(a, b) RTC_CHECK_OP(a, ==, b)
#define RTC_CHECK_NE(a, b) RTC_CHECK_OP(a, !=, b)
#define RTC_CHECK_LE(a, b) RTC_CHECK_OP(a, <=, b)
#define RTC_CHECK_LT(a, b) RTC_CHECK_OP(a, <, b)
#define RTC_CHECK_GE(a, b) RTC_CHECK_OP(a, >=, b)
#define RTC_CHECK_GT(a, b) RTC_CHECK_OP(a, >, b)

#if !defined(NDEBUG)
#define RTC_DCHECK_IS_ON 1
#define RTC_DCHECK(condition) RTC_CHECK(condition)
#define RTC_DCHECK_EQ(a, b) RTC_CHECK_EQ(a, b)
#define RTC_DCHECK_NE(a, b) RTC_CHECK_NE(a, b)
#define RTC_DCHECK_LE(a, b) RTC_CHECK_LE(a, b)
#define RTC_DCHECK_LT(a, b) RTC_CHECK_LT(a, b)
#define RTC_DCHECK_GE(a, b) RTC_CHECK_GE(a, b)
#define RTC_DCHECK_GT(a, b) RTC_CHECK_GT(a, b)
#else
#define RTC_DCHECK_IS_ON 0
// `true ||` keeps the expression compiled (and its variables used) without evaluating it.
#define RTC_DCHECK(condition) RTC_CHECK(true || (condition))
#define RTC_DCHECK_EQ(a, b) RTC_DCHECK((a) == (b))
#define RTC_DCHECK_NE(a, b) RTC_DCHECK((a) != (b))
#define RTC_DCHECK_LE(a, b) RTC_DCHECK((a) <= (b))
#define RTC_DCHECK_LT(a, b) RTC_DCHECK((a) < (b))
#define RTC_DCHECK_GE(a, b) RTC_DCHECK((a) >= (b))
#define RTC_DCHECK_GT(a, b) RTC_DCHECK((a) > (b))
#endif

#define RTC_NOTREACHED() RTC_DCHECK(false && "unreachable code")

#endif  // WEBRTC_BASE_CHECKS_H_
