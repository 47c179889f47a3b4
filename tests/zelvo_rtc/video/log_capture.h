/*
 * Gathers log messages into a list that can be searched by substring. The object is itself the
 * sink, registered by its constructor and unregistered by its destructor.
 */
#ifndef TESTS_ZELVO_RTC_VIDEO_LOG_CAPTURE_H_
#define TESTS_ZELVO_RTC_VIDEO_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/logging.h"

// Collects the log lines written while it lives.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }

  void OnLogMessage(const std::string& message) override {
    // Messages can arrive on other threads while Has walks the list, so both take this lock.
    rtc::CritScope lock(&lock_);
    lines_.push_back(message);
  }

  bool Has(const std::string& text) const {
    rtc::CritScope lock(&lock_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  rtc::CriticalSection lock_;
  std::vector<std::string> lines_;
};

#endif  // TESTS_ZELVO_RTC_VIDEO_LOG_CAPTURE_H_
