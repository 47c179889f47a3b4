#include "zelvo_rtc/logview_stream.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "webrtc/base/fileutils.h"
#include "webrtc/base/pathutils.h"

namespace {

const char kFilePrefix[] = "zelvo";

// Columns of a trace message's header.
const int kTraceTextStart = webrtc::Trace::kBoilerplateLength;  // 71
const int kHeaderWalkEnd = 60;
const int kTimeStampEnd = 33;    // a ';' up to here closes the level word
const int kModuleStart = 34;
const int kLeadingSpaceEnd = 35;  // spaces before this are dropped

}  // namespace

LogViewStream* LogViewStream::Instance() {
  static LogViewStream instance;
  return &instance;
}

LogViewStream::LogViewStream() {}

LogViewStream::~LogViewStream() {
  Destory();
  rtc::CritScope cs(&lock_);
  stream_.reset();
}

void LogViewStream::Init(int severity, int file_count, const char* folder) {
  if (severity == rtc::LS_NONE || folder == nullptr) {
    Destory();
    return;
  }
  webrtc::Trace::CreateTrace();
  webrtc::Trace::SetTraceCallback(this);

  rtc::Pathname dir;
  dir.SetFolder(folder);
  rtc::Filesystem::CreateFolder(dir, 0755);

  // A negative count would make the stream try to name billions of files.
  size_t count = file_count > 0 ? static_cast<size_t>(file_count) : 1;
  {
    // The earlier stream is closed (and flushed) before its files are moved up.
    rtc::CritScope cs(&lock_);
    stream_.reset(new rtc::FileRotatingStream(folder, kFilePrefix, kMaxFileSize, count));
    stream_->SetRotateOnOpen(true);
    stream_->Open();
  }

  // Registration takes the logger's lock, which is held while it calls OnLogMessage: never
  // under lock_.
  rtc::LogMessage::AddLogToStream(this, static_cast<rtc::LoggingSeverity>(severity));
  webrtc::Trace::ReturnTrace();
}

void LogViewStream::Destory() {
  webrtc::Trace::SetTraceCallback(nullptr);
  rtc::LogMessage::RemoveLogToStream(this);
}

void LogViewStream::Rotate() {
  rtc::CritScope cs(&lock_);
  if (!stream_)
    return;
  stream_->Flush();
  stream_->RotateFiles();
}

void LogViewStream::OnLogMessage(const std::string& message) {
  rtc::CritScope cs(&lock_);
  if (stream_)
    stream_->WriteAll(message.data(), message.size(), nullptr, nullptr);
}

void LogViewStream::Print(webrtc::TraceLevel /*level*/, const char* message, int length) {
  if (message == nullptr || length <= kTraceTextStart)
    return;  // a header without text

  std::string line;
  line.reserve(256);
  char stamp[64];
  line.append(stamp, rtc::LogMessage::TimeStr(stamp, sizeof(stamp)));
  char thread[32];
  int n = snprintf(thread, sizeof(thread), "[%x] ", static_cast<unsigned>(syscall(SYS_gettid)));
  if (n > 0)
    line.append(thread, static_cast<size_t>(n) < sizeof(thread) ? n : sizeof(thread) - 1);

  // Level word, then "(" in place of its ';', then module and ids with single spaces; the time
  // stamp column is skipped and the module column's ';' ends the walk.
  int pos = 0;
  while (pos < kHeaderWalkEnd) {
    char ch = message[pos];
    if (ch == ';') {
      if (pos > kTimeStampEnd)
        break;
      line.push_back('(');
      pos = kModuleStart;
      continue;
    }
    if (ch == ' ') {
      char last = line.empty() ? '\0' : line.back();
      if (pos >= kLeadingSpaceEnd && last != ' ' && last != '(')
        line.push_back(' ');
    } else {
      line.push_back(ch);
    }
    ++pos;
  }
  if (line.size() >= 2 && line.back() == '(')
    line += "webrtc";
  line += "): ";

  const size_t room = line.size() < kMaxTraceLine - 1 ? kMaxTraceLine - 1 - line.size() : 0;
  size_t text_len = static_cast<size_t>(length - kTraceTextStart);
  line.append(message + kTraceTextStart, text_len < room ? text_len : room);
  if (line.size() >= kMaxTraceLine)
    line.resize(kMaxTraceLine - 1);
  if (line.back() != '\n')
    line.push_back('\n');
  OnLogMessage(line);
}

namespace zelvo_rtc {

std::string gLogDir;

void InitLog(const char* szDir, int severity, int file_count) {
  rtc::LogMessage::LogThreads(true);
  rtc::LogMessage::LogTimestamps(false);
  LogViewStream::Instance()->Init(severity, file_count, szDir);
  gLogDir = szDir ? szDir : "";
  rtc::LogMessage::LogToDebug(static_cast<rtc::LoggingSeverity>(severity));
  LOG_V(static_cast<rtc::LoggingSeverity>(severity))
      << "InitLog :" << severity << ", szDir " << szDir;
}

const char* GetLogDir() {
  return gLogDir.c_str();
}

}  // namespace zelvo_rtc
