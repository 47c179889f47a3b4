/*
 * Keeps an in-memory copy of log messages at LS_INFO and above, from construction to destruction.
 * The logging code calls OnLogMessage, which appends under the same mutex that Has and Clear take,
 * so a test can query while other threads log.
 */
#ifndef TESTS_ZELVO_RTC_AUDIO_LOG_CAPTURE_H_
#define TESTS_ZELVO_RTC_AUDIO_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "webrtc/base/logging.h"

// Collects the log lines written while it exists.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }

  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }

  // True when some line holds text.
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

  // Lets a later Has match only messages that arrive after this call.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

#endif  // TESTS_ZELVO_RTC_AUDIO_LOG_CAPTURE_H_
