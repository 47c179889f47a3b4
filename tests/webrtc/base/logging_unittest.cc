/*
 * Checks the text and routing of log lines by registering a sink that stores each finished message
 * and comparing the stored strings. The fixture attaches its sink at LS_SENSITIVE before a test
 * body runs and detaches it afterwards, so a test logs first and then reads sink_.lines. Thread
 * ids, timestamps, debug severity and the standard error choice are set through static calls on
 * LogMessage, so they are shared state that outlives a single message. Tests that depend on a
 * switch therefore set it before they log.
 */
#include "webrtc/base/logging.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "webrtc/base/timeutils.h"

namespace rtc {
namespace {

class CaptureSink : public LogSink {
 public:
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

// Registers a sink for one test and puts the logger's switches back afterwards.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { LogMessage::AddLogToStream(&sink_, LS_SENSITIVE); }
  void TearDown() override {
    // The logger was given a pointer to sink_, so it must let go of it before the fixture is
    // destroyed.
    LogMessage::RemoveLogToStream(&sink_);
    LogMessage::LogThreads(false);
    LogMessage::LogTimestamps(false);
  }
  CaptureSink sink_;
};

// "[MM-DD hh:mm:ss.mmm] " of `tv` in a zone 5:45 east of UTC, computed without the local-time
// functions the logger uses.
std::string StampAtPlus0545(const struct timeval& tv) {
  // 5:45 is 20700 seconds. Adding them first makes gmtime_r yield the zone's wall clock: 20:00:00
  // UTC comes out as 01:45:00 of the next day, with the date carried over correctly.
  time_t shifted = tv.tv_sec + 5 * 3600 + 45 * 60;
  struct tm tm;
  gmtime_r(&shifted, &tm);
  char buf[64];
  // tm_mon counts from 0, hence the + 1. The division cuts rather than rounds, so 999999
  // microseconds give 999 and the field keeps its three digits.
  snprintf(buf, sizeof(buf), "[%02d-%02d %02d:%02d:%02d.%03d] ", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

TEST_F(LoggingTest, LinePrefixIsLocalTimeThreadAndFileByteForByte) {
  // POSIX zone strings count west as positive, so -5:45 means east of UTC. The angle brackets
  // allow a zone name with a sign and digits, and tzset makes the C library pick the value up.
  setenv("TZ", "<+0545>-5:45", 1);
  tzset();
  LogMessage::LogThreads(true);
  LogMessage::LogTimestamps(false);

  struct timeval before, after;
  gettimeofday(&before, nullptr);
  // The + 1 holds only while the LOG statement stays on the very next line; anything inserted
  // between the two makes the expected line number wrong.
  const int line = __LINE__ + 1;
  LOG(LS_INFO) << "hello " << 42;
  gettimeofday(&after, nullptr);

  ASSERT_EQ(1u, sink_.lines.size());
  const std::string& got = sink_.lines[0];
  const std::string rest = "[" + std::to_string(syscall(SYS_gettid)) + "] (logging_unittest.cc:" +
                           std::to_string(line) + "): hello 42\n";
  // Guards the unsigned subtraction below, which would wrap around if the line were shorter than
  // its known tail.
  ASSERT_GT(got.size(), rest.size());
  const std::string stamp = got.substr(0, got.size() - rest.size());
  EXPECT_EQ(rest, got.substr(stamp.size()));
  // Fixed-width fields: text order is time order within the year.
  EXPECT_EQ(StampAtPlus0545(before).size(), stamp.size()) << got;
  // The two clock readings enclose the log call, so the stamp must lie between them. Equality is
  // allowed because all three can fall into the same millisecond.
  EXPECT_LE(StampAtPlus0545(before), stamp) << got;
  EXPECT_GE(StampAtPlus0545(after), stamp) << got;
}

TEST_F(LoggingTest, FileNameIsCutAtTheLastSlashOfEitherKind) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"a/b/c.cc", "(c.cc:7): x\n"},
      {"a\\b\\c.cc", "(c.cc:7): x\n"},
      {"a/b\\c/d.cc", "(d.cc:7): x\n"},
      {"a\\b/c\\d.cc", "(d.cc:7): x\n"},
      {"plain.cc", "(plain.cc:7): x\n"},
  };
  for (const Case& c : cases) {
    sink_.lines.clear();
    // The temporary ends with this statement, and the check that follows relies on its line having
    // reached the sink by then.
    LogMessage(c.file, 7, LS_INFO).stream() << "x";
    ASSERT_EQ(1u, sink_.lines.size());
    const std::string& got = sink_.lines[0];
    // Only the tail is compared because the stamp before it changes. For the first case the tail
    // is the last 12 characters.
    EXPECT_EQ(std::string(c.expected), got.substr(got.size() - strlen(c.expected))) << c.file;
    // The first parenthesis must open that same tail, so nothing of the folder path can have been
    // written in front of it.
    EXPECT_EQ(got.find('('), got.size() - strlen(c.expected)) << got;
  }
  // Without a file there is no "(...): " part at all.
  sink_.lines.clear();
  LogMessage(nullptr, 7, LS_INFO).stream() << "x";
  ASSERT_EQ(1u, sink_.lines.size());
  EXPECT_EQ(std::string::npos, sink_.lines[0].find("("));
}

// Newlines already in the text are kept, so two stay two, and an empty text still produces a
// complete line.
TEST_F(LoggingTest, LineFeedIsAddedOnlyWhenMissing) {
  struct Case {
    const char* text;
    const char* ending;
  } cases[] = {
      {"no newline", "): no newline\n"},
      {"has newline\n", "): has newline\n"},
      {"two\n\n", "): two\n\n"},
      {"", "): \n"},
  };
  for (const Case& c : cases) {
    sink_.lines.clear();
    LOG(LS_INFO) << c.text;
    ASSERT_EQ(1u, sink_.lines.size());
    const std::string& got = sink_.lines[0];
    ASSERT_GE(got.size(), strlen(c.ending));
    EXPECT_EQ(std::string(c.ending), got.substr(got.size() - strlen(c.ending)))
        << "text \"" << c.text << "\"";
  }
}

TEST_F(LoggingTest, ThreadIdOnlyWhenThreadLoggingIsOn) {
  LogMessage::LogThreads(false);
  LOG(LS_INFO) << "a";
  LogMessage::LogThreads(true);
  LOG(LS_INFO) << "b";
  ASSERT_EQ(2u, sink_.lines.size());
  // The neighbouring brackets are part of the pattern, which ties the id to its place between the
  // stamp and the file part.
  const std::string tid = "] [" + std::to_string(syscall(SYS_gettid)) + "] (";
  EXPECT_EQ(std::string::npos, sink_.lines[0].find(tid)) << sink_.lines[0];
  EXPECT_NE(std::string::npos, sink_.lines[1].find(tid)) << sink_.lines[1];
  // The stamp is followed directly by the file part when thread ids are off.
  EXPECT_TRUE(std::regex_search(sink_.lines[0], std::regex(R"(^\[[0-9-]{5} [0-9:]{8}\.\d{3}\] \()")))
      << sink_.lines[0];
}

TEST_F(LoggingTest, ElapsedStampsCountFromTheFirstStamp) {
  LogMessage::LogTimestamps(true);
  // This is the zero point for both bounds. The sleep then makes sure that some time has elapsed
  // before the line is stamped.
  const int64_t start = LogMessage::LogStartTime();
  usleep(20 * 1000);
  const int64_t low = TimeMillis() - start;
  LOG(LS_INFO) << "x";
  const int64_t high = TimeMillis() - start;
  ASSERT_EQ(1u, sink_.lines.size());
  std::smatch m;
  // The match object keeps iterators into this string, so it has to stay alive and unchanged while
  // m is read.
  const std::string line = sink_.lines[0];
  ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(^\[(\d{3,}):(\d{3})\] \()"))) << line;
  // Seconds and milliseconds are joined again: [000:020] gives 0 * 1000 + 20 = 20.
  const int64_t stamped = std::stoll(m[1]) * 1000 + std::stoll(m[2]);
  EXPECT_GE(stamped, low);
  EXPECT_LE(stamped, high);

  char buf[8];
  EXPECT_EQ(7, LogMessage::TimeStr(buf, sizeof(buf)));  // cut to the buffer, terminated
  EXPECT_EQ(7u, strlen(buf));
  EXPECT_EQ(0, LogMessage::TimeStr(buf, 0));
}

TEST_F(LoggingTest, NullAndEmptyCharStringsWriteNothing) {
  const char* null_text = nullptr;
  char* null_mutable = nullptr;
  std::string empty;
  // Inserting a null char pointer into a standard stream is undefined, so the logger has to handle
  // it itself. The closing bracket shows that output goes on after the nulls.
  LOG(LS_INFO) << "[" << null_text << "|" << "" << "|" << null_mutable << "|" << empty.c_str()
               << "]";
  ASSERT_EQ(1u, sink_.lines.size());
  EXPECT_NE(std::string::npos, sink_.lines[0].find("): [|||]\n")) << sink_.lines[0];
}

TEST_F(LoggingTest, SeverityFiltersSinksAndSkipsOperands) {
  CaptureSink warnings;
  LogMessage::AddLogToStream(&warnings, LS_WARNING);
  EXPECT_EQ(LS_WARNING, LogMessage::GetLogToStream(&warnings));
  LOG(LS_INFO) << "info";
  LOG(LS_ERROR) << "error";
  ASSERT_EQ(1u, warnings.lines.size());
  EXPECT_NE(std::string::npos, warnings.lines[0].find("error"));
  EXPECT_EQ(2u, sink_.lines.size());
  // This sink is a local variable, so it must be unregistered before the function returns. LS_NONE
  // is the answer for a sink that is not registered.
  LogMessage::RemoveLogToStream(&warnings);
  EXPECT_EQ(LS_NONE, LogMessage::GetLogToStream(&warnings));

  // Below every sink and the debug output, the operands are not even evaluated.
  LogMessage::RemoveLogToStream(&sink_);
  // With no sink left, the debug output alone sets the minimum severity.
  LogMessage::LogToDebug(LS_ERROR);
  EXPECT_EQ(LS_ERROR, LogMessage::GetMinLogSeverity());
  int evaluated = 0;
  LOG(LS_INFO) << ++evaluated;
  LOG_V(LS_WARNING) << ++evaluated;
  EXPECT_EQ(0, evaluated);
  EXPECT_FALSE(LogMessage::Loggable(LS_WARNING));
  EXPECT_TRUE(LogMessage::Loggable(LS_ERROR));
  LogMessage::AddLogToStream(&sink_, LS_VERBOSE);
  // The minimum follows the most talkative output, so adding a verbose sink lowers it again from
  // LS_ERROR.
  EXPECT_EQ(LS_VERBOSE, LogMessage::GetMinLogSeverity());
}

TEST_F(LoggingTest, ErrnoContextAndFunctionName) {
  // Set directly before the macro, since other library calls may overwrite errno. ENOENT is 2,
  // which appears below as eight hex digits.
  errno = ENOENT;
  LOG_ERRNO(LS_WARNING) << "open";
  LOG_F(LS_INFO) << "called";
  ASSERT_EQ(2u, sink_.lines.size());
  EXPECT_NE(std::string::npos, sink_.lines[0].find("open : [0x00000002] " +
                                                    std::string(strerror(ENOENT)) + "\n"))
      << sink_.lines[0];
  // TestBody is the method that gtest generates around the body of a TEST_F.
  EXPECT_NE(std::string::npos, sink_.lines[1].find("TestBody: called\n")) << sink_.lines[1];
}

// What one line at the debug output's severity writes to standard error.
std::string StderrOfOneLine() {
  ::testing::internal::CaptureStderr();
  LOG(LS_WARNING) << "to the debug output";
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(LoggingTest, StandardErrorOnlyWhereTheBuildTheEnvironmentOrTheHostSaysSo) {
  LogMessage::LogToDebug(LS_INFO);
#if defined(NDEBUG)
  const bool by_default = false;
#else
  const bool by_default = true;
#endif
  struct Case {
    const char* env;  // PELORIN_LOG_TO_STDERR, null for unset
    bool written;
  } cases[] = {{nullptr, by_default}, {"", by_default}, {"0", by_default}, {"1", true}, {"yes", true}};
  // An empty value and "0" behave like an unset variable, while other values such as "yes" turn
  // the output on. These cases must run before SetLogToStderr, which overrides the environment
  // from then on.
  for (const Case& c : cases) {
    if (c.env)
      setenv("PELORIN_LOG_TO_STDERR", c.env, 1);
    else
      unsetenv("PELORIN_LOG_TO_STDERR");
    const std::string out = StderrOfOneLine();
    EXPECT_EQ(c.written, out.find("to the debug output") != std::string::npos)
        << "PELORIN_LOG_TO_STDERR=" << (c.env ? c.env : "(unset)") << ": " << out;
  }
  // The host's own choice wins over the environment either way; sinks get the line regardless.
  setenv("PELORIN_LOG_TO_STDERR", "1", 1);
  LogMessage::SetLogToStderr(false);
  EXPECT_EQ("", StderrOfOneLine());
  unsetenv("PELORIN_LOG_TO_STDERR");
  LogMessage::SetLogToStderr(true);
  EXPECT_NE(std::string::npos, StderrOfOneLine().find("to the debug output"));
  // Five table cases and the two calls after them make seven lines, whether or not standard error
  // received them.
  EXPECT_EQ(2u + sizeof(cases) / sizeof(cases[0]), sink_.lines.size());
  // TearDown does not reset the debug severity, so it is turned off here.
  LogMessage::LogToDebug(LS_NONE);
}

}  // namespace
}  // namespace rtc
