#ifndef ZELVO_RTC_LOG_TRACE_H_
#define ZELVO_RTC_LOG_TRACE_H_

#include <stdint.h>

#include <string>

// Scope timer: logs "come in <name>" when made and "it took <n> ms, exit <name>" when destroyed,
// with ". +++MORE TIME NEEDED+++" when the scope outlasted its threshold. Each line is written
// only when its severity passes the logger's minimum at that moment. Lives on the stack of the
// thread that made it.
class LogTrace {
 public:
  // `name` may be qualified ("Class::Method"): only the part after the last ':' is logged; null
  // gives "UNDEFINED_MODULE". A threshold of 0 means 5000 ms.
  LogTrace(int severity, const char* file, int line, const char* name,
           unsigned long threshold_ms = 0);
  ~LogTrace();
  LogTrace(const LogTrace&) = delete;
  LogTrace& operator=(const LogTrace&) = delete;

 private:
  int severity_;
  int64_t start_ms_;
  unsigned long threshold_ms_;
  std::string name_;
  std::string file_;
  int line_;
};

namespace zelvo_rtc {

// The kit's millisecond clock.
uint32_t getMsTime();

// One line at `severity` from `file`:`line` reading "<tag>> <text>".
void LogFile(const char* tag, int severity, const char* file, int line, const char* text);
// One INFO line from `file` (line 0) with `text`.
void LogOut(const char* file, const char* text);

// Free bytes of the volume holding `path`; 0 when they cannot be told.
int64_t GetDiskSpace(const char* path);

// Copies the running program's folder, with its trailing "/", into `buffer` when it fits with
// its terminator; returns its length, or 0 leaving `buffer` untouched.
int GetAppPath(char* buffer, int size);

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_LOG_TRACE_H_
