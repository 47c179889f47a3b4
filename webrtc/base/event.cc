/*
 * Implements a waitable flag: mutex_ guards event_status_, and Wait tests the flag as well as
 * sleeping on cond_, so a Set made before the Wait still counts.
 */
#include "webrtc/base/event.h"

#include <chrono>

namespace rtc {

Event::Event(bool manual_reset, bool initially_signaled)
    : is_manual_reset_(manual_reset), event_status_(initially_signaled) {}

Event::~Event() {}

void Event::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  event_status_ = true;
  if (is_manual_reset_)
    cond_.notify_all();
  else
    cond_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  event_status_ = false;
}

bool Event::Wait(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto is_set = [this] { return event_status_; };
  if (milliseconds == kForever || milliseconds < 0) {
    cond_.wait(lock, is_set);
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(milliseconds), is_set)) {
    return false;
  }
  // Cleared under the lock that saw it set, so no second waiter can pass on the same Set.
  if (!is_manual_reset_) event_status_ = false;
  return true;
}

}  // namespace rtc
