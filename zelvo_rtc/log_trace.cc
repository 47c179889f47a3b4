/*
 * Wraps the kit's logger, clock and file-system helpers as a scope timer and free functions taking
 * plain C strings. Every log line here passes the severity test first, and the path helpers report
 * failure as 0.
 */
#include "zelvo_rtc/log_trace.h"

#include <string.h>

#include "webrtc/base/fileutils.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/pathutils.h"
#include "webrtc/base/timeutils.h"

namespace {

const unsigned long kDefaultThresholdMs = 5000;

// The LOG macros make this test themselves; code that builds a LogMessage directly has to ask
// first.
bool Passes(int severity) {
  return severity >= rtc::LogMessage::GetMinLogSeverity();
}

rtc::LoggingSeverity ToSeverity(int severity) {
  return static_cast<rtc::LoggingSeverity>(severity);
}

}  // namespace

LogTrace::LogTrace(int severity, const char* file, int line, const char* name,
                   unsigned long threshold_ms)
    : severity_(severity),
      start_ms_(rtc::TimeMillis()),
      threshold_ms_(threshold_ms == 0 ? kDefaultThresholdMs : threshold_ms),
      file_(file ? file : ""),
      line_(line) {
  if (name == nullptr) {
    name_ = "UNDEFINED_MODULE";
  } else {
    // "Foo::Bar" is logged as "Bar"; a name without a colon is kept whole.
    const char* colon = strrchr(name, ':');
    name_ = colon ? colon + 1 : name;
  }
  if (Passes(severity_))
    rtc::LogMessage(file_.c_str(), line_, ToSeverity(severity_)).stream() << "come in " << name_;
}

LogTrace::~LogTrace() {
  if (!Passes(severity_))
    return;
  int64_t elapsed = rtc::TimeMillis() - start_ms_;
  // The line is written when message is destroyed, so the suffix added below lands on the same
  // line. Exactly 5000 ms against the default threshold adds none.
  rtc::LogMessage message(file_.c_str(), line_, ToSeverity(severity_));
  message.stream() << "it took " << elapsed << " ms, exit " << name_;
  if (elapsed > static_cast<int64_t>(threshold_ms_))
    message.stream() << ". +++MORE TIME NEEDED+++";
}

namespace zelvo_rtc {

// The 32-bit value wraps after about 49.7 days, so compare times by unsigned subtraction.
uint32_t getMsTime() {
  return rtc::Time();
}

void LogFile(const char* tag, int severity, const char* file, int line, const char* text) {
  if (!Passes(severity))
    return;
  rtc::LogMessage(file, line, ToSeverity(severity)).stream() << tag << "> " << text;
}

void LogOut(const char* file, const char* text) {
  if (!Passes(rtc::LS_INFO))
    return;
  rtc::LogMessage(file, 0, rtc::LS_INFO).stream() << text;
}

// A full volume also gives 0, so callers cannot tell it from a failure.
int64_t GetDiskSpace(const char* path) {
  if (path == nullptr)
    return 0;
  int64_t free_bytes = 0;
  if (!rtc::Filesystem::GetDiskFreeSpace(rtc::Pathname(path), &free_bytes))
    return 0;
  return free_bytes;
}

int GetAppPath(char* buffer, int size) {
  rtc::Pathname path;
  if (buffer == nullptr || size <= 0 || !rtc::Filesystem::GetAppPathname(&path))
    return 0;
  const std::string folder = path.folder();
  // Equality is refused too, as the terminator needs a byte: a 10-character folder needs a size of
  // 11.
  if (folder.size() >= static_cast<size_t>(size))
    return 0;
  memcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<int>(folder.size());
}

}  // namespace zelvo_rtc
