#ifndef WEBRTC_API_POSTTASK_H_
#define WEBRTC_API_POSTTASK_H_

#include <functional>

#include "webrtc/base/thread.h"

namespace webrtc {

// Runs a closure on a thread's message loop. Any thread may post; the closure runs once, on the
// target thread, unless the thread is stopped first (then it is dropped with its captures).
void PostTask(rtc::Thread* thread, std::function<void()> task);
void PostDelayedTask(rtc::Thread* thread, int delay_ms, std::function<void()> task);

}  // namespace webrtc

#endif  // WEBRTC_API_POSTTASK_H_
