#ifndef WEBRTC_BASE_LOGGING_H_
#define WEBRTC_BASE_LOGGING_H_

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

// Logging:
//   LOG(LS_INFO) << "text " << value;
//   LOG_V(sev) << ...;            severity chosen at run time
//   LOG_F(LS_WARNING) << ...;     prefixes the function name and ": "
//   LOG_ERRNO(LS_ERROR) << ...;   appends errno and its description
// A line below the current minimum severity costs one comparison: its operands are not evaluated.
//
// Line layout: time stamp ("[MM-DD hh:mm:ss.mmm] ", or "[sss:mmm] " since the first stamp when
// elapsed stamps are on), "[<thread id>] " when thread logging is on, "(<file>:<line>): " when a
// source file is given, the text, and a line feed unless the text already ends with one.

namespace rtc {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  LS_NONE = 5,
  INFO = LS_INFO,
  WARNING = LS_WARNING,
  LERROR = LS_ERROR
};

enum LogErrorContext {
  ERRCTX_NONE,
  ERRCTX_ERRNO,
  ERRCTX_HRESULT,
  ERRCTX_OSSTATUS,
  ERRCTX_EN = ERRCTX_ERRNO,
  ERRCTX_HR = ERRCTX_HRESULT,
  ERRCTX_OS = ERRCTX_OSSTATUS
};

// Receives every finished line at or above the severity it was added with. Called from any thread,
// under the logger's lock, so an implementation needs no lock against other lines.
class LogSink {
 public:
  virtual ~LogSink() {}
  virtual void OnLogMessage(const std::string& message) = 0;
};

// The text of one line being built. Character strings inserted here write nothing when null or
// empty; everything else goes to an std::ostringstream unchanged. One thread (the one logging).
class LogStream {
 public:
  template <typename T>
  LogStream& operator<<(const T& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
      Append(value);
    } else {
      out_ << value;
    }
    return *this;
  }
  LogStream& operator<<(std::ostream& (*manip)(std::ostream&)) {
    manip(out_);
    return *this;
  }
  LogStream& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
    manip(out_);
    return *this;
  }

  std::ostream& ostream() { return out_; }
  std::string str() const { return out_.str(); }

 private:
  void Append(const char* text) {
    if (text != nullptr && *text != '\0')
      out_ << text;
  }

  std::ostringstream out_;
};

// One log line: built by the stream, written to the debug output and the sinks when destroyed.
// The static settings may be changed from any thread; the sink list is guarded by one lock.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev,
             LogErrorContext err_ctx = ERRCTX_NONE, int err = 0,
             const char* module = nullptr);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  LogStream& stream() { return stream_; }

  // True when a line of this severity reaches the debug output or any sink.
  static bool Loggable(LoggingSeverity sev);

  // Milliseconds of the kit clock at the first stamp of the process.
  static int64_t LogStartTime();
  // Seconds since 1970 at the first line of the process.
  static uint32_t WallClockStartTime();

  static void LogThreads(bool on = true);
  static void LogTimestamps(bool on = true);

  // Minimum severity of the debug output (standard error).
  static void LogToDebug(LoggingSeverity min_sev);
  static LoggingSeverity GetLogToDebug();
  // Whether the debug output reaches standard error. Until set: yes in debug builds; in release
  // builds only while the environment variable PELORIN_LOG_TO_STDERR is set (and not "0").
  static void SetLogToStderr(bool log_to_stderr);

  // A sink is added once; adding it again changes its severity. Not owned.
  static void AddLogToStream(LogSink* stream, LoggingSeverity min_sev);
  static void RemoveLogToStream(LogSink* stream);
  // The severity of `stream`, or with null the lowest of all sinks; LS_NONE when absent.
  static int GetLogToStream(LogSink* stream = nullptr);

  // The lowest severity that is written anywhere.
  static int GetMinLogSeverity();

  // Writes the time stamp of a line into `buffer` (always terminated when size > 0) and returns
  // its length.
  static int TimeStr(char* buffer, size_t size);

 private:
  static void UpdateMinLogSeverity();
  static void OutputToDebug(const std::string& line);

  LoggingSeverity severity_;
  std::string prefix_;
  std::string extra_;
  LogStream stream_;
};

// Lets the LOG macros be used as an expression in both branches of ?:.
class LogMessageVoidify {
 public:
  LogMessageVoidify() {}
  void operator&(LogStream&) {}
};

inline bool LogCheckLevel(LoggingSeverity sev) {
  return LogMessage::GetMinLogSeverity() <= sev;
}

}  // namespace rtc

#define LOG_SEVERITY_PRECONDITION(sev) \
  !(rtc::LogMessage::Loggable(sev)) ? (void)0 : rtc::LogMessageVoidify() &

#define LOG(sev)                                 \
  LOG_SEVERITY_PRECONDITION(rtc::sev)            \
  rtc::LogMessage(__FILE__, __LINE__, rtc::sev).stream()

#define LOG_V(sev)                    \
  LOG_SEVERITY_PRECONDITION(sev)      \
  rtc::LogMessage(__FILE__, __LINE__, sev).stream()

#define LOG_F(sev) LOG(sev) << __FUNCTION__ << ": "
#define LOG_CHECK_LEVEL(sev) rtc::LogCheckLevel(rtc::sev)
#define LOG_CHECK_LEVEL_V(sev) rtc::LogCheckLevel(sev)

#define LOG_E(sev, ctx, err, ...)                                          \
  LOG_SEVERITY_PRECONDITION(rtc::sev)                                      \
  rtc::LogMessage(__FILE__, __LINE__, rtc::sev, rtc::ERRCTX_##ctx, (err), \
                  ##__VA_ARGS__)                                           \
      .stream()

#define LOG_ERRNO_EX(sev, err) LOG_E(sev, ERRNO, err)
#define LOG_ERRNO(sev) LOG_ERRNO_EX(sev, errno)
#define LOG_ERR_EX(sev, err) LOG_ERRNO_EX(sev, err)
#define LOG_ERR(sev) LOG_ERRNO(sev)

#endif  // WEBRTC_BASE_LOGGING_H_
