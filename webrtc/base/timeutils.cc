/*
 * Reads two clocks: intervals come from CLOCK_MONOTONIC, with coarser units divided down from one
 * nanosecond reading, while calendar time comes from gettimeofday and can jump when the system
 * clock is set.
 */
#include "webrtc/base/timeutils.h"

#include <string.h>
#include <sys/time.h>

namespace rtc {

int64_t TimeNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumNanosecsPerSec + ts.tv_nsec;
}

int64_t TimeMicros() { return TimeNanos() / kNumNanosecsPerMicrosec; }

int64_t TimeMillis() { return TimeNanos() / kNumNanosecsPerMillisec; }

uint32_t Time32() { return static_cast<uint32_t>(TimeMillis()); }

bool CurrentLocalTime(struct tm* local, int* millis) {
  memset(local, 0, sizeof(*local));
  *millis = 0;
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return false;
  time_t seconds = tv.tv_sec;
  if (!localtime_r(&seconds, local)) {
    // Zeroed again in case the failed conversion left partial fields.
    memset(local, 0, sizeof(*local));
    return false;
  }
  *millis = static_cast<int>(tv.tv_usec / 1000);
  return true;
}

}  // namespace rtc
