#include "webrtc/base/logging.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iomanip>
#include <list>
#include <utility>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/timeutils.h"

namespace rtc {
namespace {

#if defined(NDEBUG)
constexpr int kDefaultDebugSeverity = LS_NONE;
#else
constexpr int kDefaultDebugSeverity = LS_INFO;
#endif

// Plain atomics are constant-initialised, so lines logged from other static initialisers see them.
std::atomic<int> g_min_sev{kDefaultDebugSeverity};
std::atomic<int> g_dbg_sev{kDefaultDebugSeverity};
// Standard error as the debug output: 1 on, 0 off, -1 as the build and the environment say.
std::atomic<int> g_log_to_stderr{-1};
std::atomic<bool> g_thread{false};
std::atomic<bool> g_timestamp{false};

using StreamList = std::list<std::pair<LogSink*, LoggingSeverity>>;

// Function-local statics: usable from static initialisers of any translation unit, and never
// destroyed, so lines logged during exit still find them.
CriticalSection& Lock() {
  static CriticalSection* lock = new CriticalSection();
  return *lock;
}

StreamList& Streams() {
  static StreamList* streams = new StreamList();
  return *streams;
}

// Release builds keep lines off standard error unless the host turns them on, by
// SetLogToStderr(true) or by setting PELORIN_LOG_TO_STDERR (anything but empty or "0"), so a
// program that merely links the library stays quiet. Read per line: hosts set it at any time.
bool LogToStderrByDefault() {
#if defined(NDEBUG)
  const char* value = getenv("PELORIN_LOG_TO_STDERR");
  return value && *value && strcmp(value, "0") != 0;
#else
  return true;
#endif
}

long CurrentThreadId() {
  return static_cast<long>(syscall(SYS_gettid));
}

const char* FilenameFromPath(const char* file) {
  const char* slash = strrchr(file, '/');
  const char* backslash = strrchr(file, '\\');
  const char* last = slash > backslash ? slash : backslash;
  return last ? last + 1 : file;
}

std::string ErrorSuffix(LogErrorContext ctx, int err) {
  if (ctx == ERRCTX_NONE)
    return std::string();
  std::ostringstream tmp;
  tmp << "[0x" << std::setfill('0') << std::hex << std::setw(8) << static_cast<unsigned>(err)
      << "]";
  if (ctx == ERRCTX_ERRNO) {
    char buf[256];
    // The GNU strerror_r may return a static string instead of filling buf.
    const char* desc = strerror_r(err, buf, sizeof(buf));
    if (desc != nullptr && *desc != '\0')
      tmp << " " << desc;
  }
  return tmp.str();
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev,
                       LogErrorContext err_ctx, int err, const char* /*module*/)
    : severity_(sev) {
  WallClockStartTime();  // fixed by the first line of the process
  char stamp[64];
  int n = TimeStr(stamp, sizeof(stamp));
  prefix_.assign(stamp, n);
  if (g_thread.load(std::memory_order_relaxed)) {
    prefix_ += "[";
    prefix_ += std::to_string(CurrentThreadId());
    prefix_ += "] ";
  }
  if (file != nullptr && *file != '\0') {
    prefix_ += "(";
    prefix_ += FilenameFromPath(file);
    prefix_ += ":";
    prefix_ += std::to_string(line);
    prefix_ += "): ";
  }
  extra_ = ErrorSuffix(err_ctx, err);
}

LogMessage::~LogMessage() {
  if (!extra_.empty())
    stream_ << " : " << extra_;
  std::string text = stream_.str();
  if (text.empty() || text.back() != '\n')
    text += '\n';
  const std::string line = prefix_ + text;

  if (severity_ >= g_dbg_sev.load(std::memory_order_relaxed))
    OutputToDebug(line);

  CritScope cs(&Lock());
  for (const auto& entry : Streams()) {
    if (severity_ >= entry.second)
      entry.first->OnLogMessage(line);
  }
}

bool LogMessage::Loggable(LoggingSeverity sev) {
  return sev >= g_min_sev.load(std::memory_order_relaxed);
}

int64_t LogMessage::LogStartTime() {
  static const int64_t start = TimeMillis();
  return start;
}

uint32_t LogMessage::WallClockStartTime() {
  static const uint32_t start = static_cast<uint32_t>(time(nullptr));
  return start;
}

void LogMessage::LogThreads(bool on) {
  g_thread.store(on);
}

void LogMessage::LogTimestamps(bool on) {
  g_timestamp.store(on);
}

void LogMessage::LogToDebug(LoggingSeverity min_sev) {
  g_dbg_sev.store(min_sev);
  CritScope cs(&Lock());
  UpdateMinLogSeverity();
}

LoggingSeverity LogMessage::GetLogToDebug() {
  return static_cast<LoggingSeverity>(g_dbg_sev.load());
}

void LogMessage::SetLogToStderr(bool log_to_stderr) {
  g_log_to_stderr.store(log_to_stderr ? 1 : 0);
}

void LogMessage::AddLogToStream(LogSink* stream, LoggingSeverity min_sev) {
  if (stream == nullptr)
    return;
  CritScope cs(&Lock());
  bool found = false;
  for (auto& entry : Streams()) {
    if (entry.first == stream) {
      entry.second = min_sev;
      found = true;
    }
  }
  if (!found)
    Streams().push_back(std::make_pair(stream, min_sev));
  UpdateMinLogSeverity();
}

void LogMessage::RemoveLogToStream(LogSink* stream) {
  CritScope cs(&Lock());
  Streams().remove_if([stream](const std::pair<LogSink*, LoggingSeverity>& entry) {
    return entry.first == stream;
  });
  UpdateMinLogSeverity();
}

int LogMessage::GetLogToStream(LogSink* stream) {
  CritScope cs(&Lock());
  int sev = LS_NONE;
  for (const auto& entry : Streams()) {
    if (stream == nullptr || stream == entry.first)
      sev = entry.second < sev ? entry.second : sev;
  }
  return sev;
}

int LogMessage::GetMinLogSeverity() {
  return g_min_sev.load(std::memory_order_relaxed);
}

int LogMessage::TimeStr(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0)
    return 0;
  int n;
  if (g_timestamp.load(std::memory_order_relaxed)) {
    int64_t elapsed = TimeMillis() - LogStartTime();
    n = snprintf(buffer, size, "[%03d:%03d] ", static_cast<int>(elapsed / 1000),
                 static_cast<int>(elapsed % 1000));
  } else {
    struct tm tm;
    int ms = 0;
    CurrentLocalTime(&tm, &ms);
    n = snprintf(buffer, size, "[%02d-%02d %02d:%02d:%02d.%03d] ", tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  }
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

// Caller holds Lock() (or runs before any sink exists).
void LogMessage::UpdateMinLogSeverity() {
  int min_sev = g_dbg_sev.load();
  for (const auto& entry : Streams())
    min_sev = entry.second < min_sev ? entry.second : min_sev;
  g_min_sev.store(min_sev);
}

void LogMessage::OutputToDebug(const std::string& line) {
  const int to_stderr = g_log_to_stderr.load(std::memory_order_relaxed);
  if (to_stderr == 0 || (to_stderr < 0 && !LogToStderrByDefault()))
    return;
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

}  // namespace rtc
