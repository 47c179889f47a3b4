#ifndef WEBRTC_BASE_TIMEUTILS_H_
#define WEBRTC_BASE_TIMEUTILS_H_

#include <stdint.h>
#include <time.h>

namespace rtc {

static const int64_t kNumMillisecsPerSec = 1000;
static const int64_t kNumMicrosecsPerSec = 1000000;
static const int64_t kNumNanosecsPerSec = 1000000000;
static const int64_t kNumMicrosecsPerMillisec = 1000;
static const int64_t kNumNanosecsPerMillisec = 1000000;
static const int64_t kNumNanosecsPerMicrosec = 1000;

// Monotonic clock (not wall-clock time); any thread.
int64_t TimeNanos();
int64_t TimeMicros();
int64_t TimeMillis();
// Milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t Time32();
inline uint32_t Time() { return Time32(); }

// The monotonic millisecond time elapsed ms from now.
inline int64_t TimeAfter(int64_t elapsed) { return TimeMillis() + elapsed; }

// later - earlier; the 32-bit form is correct across the wrap of Time().
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}
inline int64_t TimeDiff(int64_t later, int64_t earlier) { return later - earlier; }
inline int32_t TimeDiff32(uint32_t later, uint32_t earlier) { return TimeDiff(later, earlier); }
inline int64_t TimeSince(int64_t earlier) { return TimeMillis() - earlier; }
inline int64_t TimeUntil(int64_t later) { return later - TimeMillis(); }

// The current time of day as local calendar time plus the millisecond within the second.
// When the clock cannot be read, *local is zeroed, *millis is 0 and false is returned.
bool CurrentLocalTime(struct tm* local, int* millis);

}  // namespace rtc

#endif  // WEBRTC_BASE_TIMEUTILS_H_
