/*
 * Tests the rotating log files and the sink that feeds them from both the LOG macros and WebRTC
 * traces. Index 0 is the file being written, and every rotation moves the older files up one index
 * and drops the one past the limit. Some tests start the helper program to see what a whole
 * process leaves on disk; the others drive the process-wide sink directly, call Rotate to flush
 * it, and then read the files at their moved indexes.
 */
#include "zelvo_rtc/logview_stream.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/webrtc/base/testtempdir.h"
#include "webrtc/base/logging.h"
#include "webrtc/system_wrappers/include/trace.h"

namespace {

// Matches a stamp such as "[03-09 14:05:22.123] ", including the space after it.
const char kStamp[] = R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";

// A missing file gives -1, which keeps it distinct from an empty one with size 0.
off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Runs the helper in a process of its own, so each run starts with fresh singletons and ends with
// a real exit. Returns its exit code, 127 when it could not be executed, or -1 when fork or wait
// failed or a signal ended it.
int RunLogviewRun(const std::string& dir, const char* count, const char* text) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(LOGVIEW_RUN_PATH, LOGVIEW_RUN_PATH, dir.c_str(), count, text, static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed twice.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lower case without leading zeros, the form in which trace lines show the thread id.
std::string Hex(long value) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lx", value);
  return buf;
}

// A 71-character trace header as the trace facility lays it out (module column right-aligned),
// followed by `text`.
std::string TraceMessage(const char* level, const char* module, const std::string& text) {
  char header[128];
  // The widths add up to 11 + 1 + 22 + 24 + 1 + 12 = 71, provided no argument is longer than its
  // column.
  snprintf(header, sizeof(header), "%-11s;%-22s%24s;%-12s", level, "(12:00:00:000 |    0) ",
           module, "      1234; ");
  return std::string(header) + text;
}

TEST(LogViewStreamTest, TwoRunsKeepTheEarlierFilesAndDropTheOldest) {
  TestTempDir dir;
  // Two runs push each old file up by two: "old0" ends in zelvo_2 and "old5" in zelvo_7, while
  // "old6" and "old7" are dropped.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(WriteWholeFile(dir.file("zelvo_" + std::to_string(i)), "old" + std::to_string(i)));

  ASSERT_EQ(0, RunLogviewRun(dir.path(), "8", "run-1"));
  ASSERT_EQ(0, RunLogviewRun(dir.path(), "8", "run-2"));

  const std::string newest = ReadWholeFile(dir.file("zelvo_0"));
  const std::string previous = ReadWholeFile(dir.file("zelvo_1"));
  EXPECT_NE(std::string::npos, newest.find("line from run-2\n")) << newest;
  EXPECT_EQ(std::string::npos, newest.find("run-1")) << newest;
  EXPECT_NE(std::string::npos, previous.find("line from run-1\n")) << previous;
  // The 2 is the numeric value of LS_INFO. The thread id is matched as decimal here but as
  // hexadecimal in the trace line below.
  EXPECT_TRUE(std::regex_search(newest, std::regex(std::string("^") + kStamp + R"(\[\d+\] \(logview_stream\.cc:\d+\): InitLog :2, szDir )" + dir.path() + "\n")))
      << newest;
  EXPECT_TRUE(std::regex_search(newest, std::regex(std::string(kStamp) + R"(\[[0-9a-f]+\] WARNING\(VOICE 0 0\): trace from run-2\n)")))
      << newest;
  for (int i = 2; i < 8; ++i)
    EXPECT_EQ("old" + std::to_string(i - 2), ReadWholeFile(dir.file("zelvo_" + std::to_string(i))));
  EXPECT_FALSE(PathExists(dir.file("zelvo_8")));
}

TEST(LogViewStreamTest, MissingFolderIsMadeWith0755AndElevenFilesArePadded) {
  TestTempDir dir;
  const std::string logs = dir.file("Documents/app/zelvo_logs");
  // With 11 files the highest index is 10, so every index gets two digits and the newest file is
  // zelvo_00.
  ASSERT_EQ(0, RunLogviewRun(logs, "11", "padded"));
  struct stat st;
  ASSERT_EQ(0, stat(logs.c_str(), &st));
  EXPECT_EQ(0755, st.st_mode & 0777);
  EXPECT_NE(std::string::npos, ReadWholeFile(logs + "/zelvo_00").find("line from padded"));
  EXPECT_FALSE(PathExists(logs + "/zelvo_0"));
}

TEST(LogViewStreamTest, FileRollsOverAtThreeMebibytesWithoutLosingBytes) {
  TestTempDir dir;
  zelvo_rtc::InitLog(dir.path().c_str(), rtc::LS_INFO, 3);
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);  // keep the test's own output small
  EXPECT_STREQ(dir.path().c_str(), zelvo_rtc::GetLogDir());

  const std::string text(1000, 'x');
  std::string expected;
  size_t total = 0;
  int lines = 0;
  // 3145728 is 3 x 1024 x 1024. Going 5000 bytes beyond it forces one rollover with lines of about
  // 1 KB.
  while (total < 3145728 + 5000) {
    std::string line = "line " + std::to_string(lines++) + " " + text + "\n";
    // Calling the sink directly bypasses the prefix that LOG would add, so the expected bytes are
    // known exactly.
    LogViewStream::Instance()->OnLogMessage(line);
    total += line.size();
    expected += line;
  }
  LogViewStream::Instance()->Rotate();  // flushes; the two files move up one index
  // The full file was moved to index 1 by the rollover and to 2 by Rotate. Its exact size means a
  // line may be split between two files, so they are joined oldest first before comparing.
  EXPECT_EQ(3145728, FileSize(dir.file("zelvo_2")));
  EXPECT_EQ(0, FileSize(dir.file("zelvo_0")));
  const std::string written = ReadWholeFile(dir.file("zelvo_2")) + ReadWholeFile(dir.file("zelvo_1"));
  // The InitLog line came first; everything after it arrived intact and in order.
  ASSERT_GT(written.size(), expected.size());
  EXPECT_EQ(expected, written.substr(written.size() - expected.size()));
  EXPECT_NE(std::string::npos, written.find("InitLog :2"));
}

TEST(LogViewStreamTest, TraceMessagesAreFoldedIntoLogLines) {
  TestTempDir dir;
  zelvo_rtc::InitLog(dir.path().c_str(), rtc::LS_INFO, 2);
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);

  // The id packs two numbers: (3 << 16) + 1 is shown as "3 1", and -1 as "-1 -1". Without a module
  // the line says "webrtc" instead.
  WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceVoice, (3 << 16) + 1, "voice %d", 7);
  WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceUndefined, -1, "no module");
  WEBRTC_TRACE(webrtc::kTraceStateInfo, webrtc::kTraceAudioDevice, -1, "ends with newline\n");
  WEBRTC_TRACE(webrtc::kTraceDebug, webrtc::kTraceVoice, 0, "debug is filtered by default");

  LogViewStream* sink = LogViewStream::Instance();
  const std::string exact71 = TraceMessage("WARNING", "", "");
  ASSERT_EQ(71u, exact71.size());
  sink->Print(webrtc::kTraceWarning, exact71.c_str(), 71);  // no text: dropped
  const std::string one = TraceMessage("WARNING", "", "!");
  sink->Print(webrtc::kTraceWarning, one.c_str(), 72);
  const std::string spaced = TraceMessage("ERROR", " VIDEO      2   3", "spaced");
  sink->Print(webrtc::kTraceError, spaced.c_str(), static_cast<int>(spaced.size()));
  const std::string huge = TraceMessage("INFO", " FILE", std::string(10000, 'y'));
  sink->Print(webrtc::kTraceInfo, huge.c_str(), static_cast<int>(huge.size()));

  // With two files, Rotate leaves the finished log at index 1.
  sink->Rotate();
  const std::string log = ReadWholeFile(dir.file("zelvo_1"));
  // The traces must carry this thread's id, so the sink has to format them on the calling thread.
  const std::string thread = R"(\[)" + Hex(syscall(SYS_gettid)) + R"(\] )";
  const char* expected[] = {
      R"(WARNING\(VOICE 3 1\): voice 7\n)",
      R"(ERROR\(webrtc\): no module\n)",
      R"(STATEINFO\(AUDIODEV -1 -1\): ends with newline\n)",
      R"(WARNING\(webrtc\): !\n)",
      R"(ERROR\(VIDEO 2 3\): spaced\n)",
  };
  for (const char* line : expected) {
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string("(^|\n)") + kStamp + thread + line)))
        << line << " in\n" << log;
  }
  EXPECT_EQ(std::string::npos, log.find("debug is filtered")) << log;
  EXPECT_EQ(std::string::npos, log.find("WARNING(webrtc): \n")) << log;

  // The long one is cut to 4096 bytes with its line feed.
  size_t start = log.find("INFO(FILE): ");
  ASSERT_NE(std::string::npos, start) << log;
  // Steps back to the start of the line, because the stamp and thread id count towards the 4096
  // bytes too.
  start = log.rfind('\n', start) + 1;
  size_t end = log.find('\n', start);
  ASSERT_NE(std::string::npos, end);
  EXPECT_EQ(4096u, end + 1 - start);
}

TEST(LogViewStreamTest, LinesAndTracesFromTwoThreadsStayWholeAcrossARollover) {
  TestTempDir dir;
  zelvo_rtc::InitLog(dir.path().c_str(), rtc::LS_INFO, 3);
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  // About 4.2 MB in all is more than one file but less than two, so exactly one rollover happens.
  const int kLines = 2000;  // 2 x 2000 lines of ~1 KB: more than one 3 MiB file
  const std::string pad(1000, 'p');
  std::thread logger([&] {
    for (int i = 0; i < kLines; ++i)
      LOG(LS_INFO) << "log " << i << " " << pad;
  });
  std::thread tracer([&] {
    for (int i = 0; i < kLines; ++i)
      WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceVoice, 0, "trace %d %s", i, pad.c_str());
  });
  // Both writers must be finished before the rotation, or late lines would land in the new file 0.
  logger.join();
  tracer.join();
  LogViewStream::Instance()->Rotate();

  EXPECT_EQ(3145728, FileSize(dir.file("zelvo_2")));
  std::istringstream all(ReadWholeFile(dir.file("zelvo_2")) + ReadWholeFile(dir.file("zelvo_1")));
  const std::regex line_re(std::string("^") + kStamp + R"(\[[0-9a-f]+\] (WARNING\(VOICE 0 0\): trace|\(logview_stream_unittest\.cc:\d+\): log) (\d+) p{1000}$)");
  std::set<int> logs, traces;
  std::string line;
  int other = 0;
  while (std::getline(all, line)) {
    std::smatch m;
    // The first group ends in 'e' for "trace" and in 'g' for "log", which picks the set. Sets
    // ignore repeats, so a size of 2000 proves that every index arrived; torn lines match nothing
    // and are counted in `other`.
    if (std::regex_match(line, m, line_re))
      (m[1].str().back() == 'e' ? traces : logs).insert(std::stoi(m[2]));
    else if (line.find("InitLog :") == std::string::npos)
      ++other;
  }
  EXPECT_EQ(0, other);
  EXPECT_EQ(static_cast<size_t>(kLines), logs.size());
  EXPECT_EQ(static_cast<size_t>(kLines), traces.size());
}

TEST(LogViewStreamTest, NoneSeverityAndDestoryStopTheSink) {
  TestTempDir dir;
  zelvo_rtc::InitLog(dir.path().c_str(), rtc::LS_INFO, 3);
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  LOG(LS_INFO) << "before";
  LOG(LS_VERBOSE) << "verbose is below the sink";
  LogViewStream::Instance()->Destory();
  LOG(LS_ERROR) << "after destory";
  WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceVoice, 0, "trace after destory");
  LogViewStream::Instance()->Init(rtc::LS_INFO, 3, dir.path().c_str());  // a new file 0
  LOG(LS_INFO) << "again";
  // Init with LS_NONE must not open another file. Then only the second Init and the final Rotate
  // move the first log, which puts it at index 2; one more move would drop it.
  LogViewStream::Instance()->Init(rtc::LS_NONE, 3, dir.path().c_str());
  LOG(LS_ERROR) << "after none";
  LogViewStream::Instance()->Rotate();

  const std::string first = ReadWholeFile(dir.file("zelvo_2"));
  EXPECT_NE(std::string::npos, first.find("before\n")) << first;
  EXPECT_EQ(std::string::npos, first.find("after")) << first;
  EXPECT_EQ(std::string::npos, first.find("verbose")) << first;
  // LS_NONE is what the logger reports for a sink that is not registered.
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetLogToStream(LogViewStream::Instance()));
  const std::string second = ReadWholeFile(dir.file("zelvo_1"));
  EXPECT_NE(std::string::npos, second.find("again\n")) << second;
  EXPECT_EQ(std::string::npos, second.find("after none")) << second;
}

}  // namespace
