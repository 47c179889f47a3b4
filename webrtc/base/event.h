#ifndef WEBRTC_BASE_EVENT_H_
#define WEBRTC_BASE_EVENT_H_

#include <condition_variable>
#include <mutex>

namespace rtc {

// A settable flag threads can wait on. Any thread may Set, Reset and Wait. An auto-reset event
// releases one waiter per Set and clears itself; a manual-reset event stays set until Reset.
class Event {
 public:
  static const int kForever = -1;

  Event(bool manual_reset, bool initially_signaled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();

  // Waits up to milliseconds (kForever: no limit). True when the event was set.
  bool Wait(int milliseconds);

 private:
  const bool is_manual_reset_;
  bool event_status_;
  std::mutex mutex_;
  std::condition_variable cond_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_EVENT_H_
