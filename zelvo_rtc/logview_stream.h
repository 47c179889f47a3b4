#ifndef ZELVO_RTC_LOGVIEW_STREAM_H_
#define ZELVO_RTC_LOGVIEW_STREAM_H_

#include <memory>
#include <string>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/filerotatingstream.h"
#include "webrtc/base/logging.h"
#include "webrtc/system_wrappers/include/trace.h"

// The log-file sink: every logger line at or above the chosen severity, and every kit trace
// message, goes into rotating files "zelvo_<n>" of 3 MiB in one folder (zelvo_0 the newest).
// Lines arrive from any thread (the logger calls under its lock, the trace under its own); one
// lock of this object serialises every use of the file stream. Nothing that logs runs under it.
class LogViewStream : public rtc::LogSink, public webrtc::TraceCallback {
 public:
  static constexpr size_t kMaxFileSize = 3145728;
  static constexpr size_t kMaxTraceLine = 4096;  // bytes, line feed included

  // The process-wide sink; no files until Init.
  static LogViewStream* Instance();

  ~LogViewStream() override;
  LogViewStream(const LogViewStream&) = delete;
  LogViewStream& operator=(const LogViewStream&) = delete;

  // Starts the files in `folder` (made when missing), moving an earlier run's files up one
  // index, and registers with the logger at `severity` and with the trace. Severity LS_NONE or a
  // null folder unregisters instead.
  void Init(int severity, int file_count, const char* folder);
  // Unregisters from the logger and the trace; the files stay open.
  void Destory();
  // Starts a new file 0 (earlier files move up one index).
  void Rotate();

  void OnLogMessage(const std::string& message) override;
  // Folds one trace message (fixed-column header, text from column 71) into a log line.
  void Print(webrtc::TraceLevel level, const char* message, int length) override;

 protected:
  LogViewStream();

 private:
  rtc::CriticalSection lock_;
  std::unique_ptr<rtc::FileRotatingStream> stream_;  // guarded by lock_
};

namespace zelvo_rtc {

// The folder last given to InitLog; empty at load. Written only by InitLog.
extern std::string gLogDir;

// Sets up logging: thread ids on, elapsed stamps off, the file sink on `szDir` at `severity` with
// `file_count` files, the debug output at the same severity.
void InitLog(const char* szDir, int severity, int file_count);
// The folder last given to InitLog ("" before).
const char* GetLogDir();

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_LOGVIEW_STREAM_H_
