/*
 * Tests the scope tracer, which logs one line when it is built and another with the elapsed time
 * when it is destroyed, along with the small logging and system helpers. A sink registered with
 * the WebRTC logger collects the finished lines, and the tests compare their number, order and
 * text. Braced scopes decide when each closing line is written.
 */
#include "zelvo_rtc/log_trace.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "webrtc/base/logging.h"

namespace {

class CaptureSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

class LogTraceTest : public ::testing::Test {
 protected:
  // Debug output is turned off and the sink takes INFO and above, so VERBOSE lines never reach it.
  void SetUp() override {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::AddLogToStream(&sink_, rtc::LS_INFO);
  }
  // The logger keeps only a pointer to the sink, so it must be removed before the fixture is
  // destroyed.
  void TearDown() override { rtc::LogMessage::RemoveLogToStream(&sink_); }

  // The text of line `i` after the "(file:line): " part.
  std::string Text(size_t i) const {
    const std::string& line = sink_.lines.at(i);
    // For "(a.cc:2): come in Plain" the mark is found at 7, and skipping its three characters
    // leaves "come in Plain". A line without the mark is returned whole.
    size_t pos = line.find("): ");
    return pos == std::string::npos ? line : line.substr(pos + 3);
  }

  CaptureSink sink_;
};

TEST_F(LogTraceTest, EntryAndExitLinesCarryTheMethodName) {
  { LogTrace trace(rtc::LS_INFO, "src/janus_client2.cc", 77, "JanusClient::HandleCreateResp", 10000); }
  { LogTrace trace(rtc::LS_INFO, "a.cc", 1, nullptr); }
  { LogTrace trace(rtc::LS_WARNING, "a.cc", 2, "Plain"); }
  // Each scope ends before the next begins, so entry lines have even indexes and exit lines odd
  // ones. The folder and the class qualifier are cut from the output.
  ASSERT_EQ(6u, sink_.lines.size());
  EXPECT_NE(std::string::npos, sink_.lines[0].find("(janus_client2.cc:77): come in HandleCreateResp\n"));
  EXPECT_EQ("come in HandleCreateResp\n", Text(0));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_TRUE(Text(1).rfind("it took ", 0) == 0) << Text(1);
  EXPECT_NE(std::string::npos, Text(1).find(" ms, exit HandleCreateResp\n")) << Text(1);
  EXPECT_NE(std::string::npos, sink_.lines[1].find("(janus_client2.cc:77): "));
  EXPECT_EQ("come in UNDEFINED_MODULE\n", Text(2));
  EXPECT_EQ("come in Plain\n", Text(4));
}

TEST_F(LogTraceTest, MoreTimeNeededOnlyPastTheThreshold) {
  { LogTrace trace(rtc::LS_INFO, "a.cc", 1, "Slow", 5); usleep(30 * 1000); }
  { LogTrace trace(rtc::LS_INFO, "a.cc", 1, "Quick", 60000); }
  { LogTrace trace(rtc::LS_INFO, "a.cc", 1, "Default", 0); }  // 0 means 5000 ms
  ASSERT_EQ(6u, sink_.lines.size());
  const std::string slow = Text(1);
  EXPECT_NE(std::string::npos, slow.find(" ms, exit Slow. +++MORE TIME NEEDED+++\n")) << slow;
  // atoi stops at the space before "ms". Only a lower bound is checked, since usleep may sleep
  // longer than asked.
  EXPECT_GE(atoi(slow.c_str() + strlen("it took ")), 30) << slow;
  EXPECT_EQ(std::string::npos, Text(3).find("MORE")) << Text(3);
  EXPECT_EQ(std::string::npos, Text(5).find("MORE")) << Text(5);
}

TEST_F(LogTraceTest, BelowTheMinimumSeverityNothingIsLogged) {
  { LogTrace trace(rtc::LS_VERBOSE, "a.cc", 1, "Hidden"); }
  EXPECT_TRUE(sink_.lines.empty());
  // The closing line follows the minimum in force at the end of the scope.
  {
    LogTrace trace(rtc::LS_INFO, "a.cc", 1, "Cut");
    rtc::LogMessage::RemoveLogToStream(&sink_);
  }
  // The one line is the entry; the sink is gone before the destructor runs.
  EXPECT_EQ(1u, sink_.lines.size());
}

TEST_F(LogTraceTest, LogFileAndLogOutTexts) {
  // Both kinds of slash count as separators, so only "bridge.cc" remains. LogOut takes no line
  // number and shows 0.
  zelvo_rtc::LogFile("cef", rtc::LS_WARNING, "/x/y\\bridge.cc", 12, "text");
  zelvo_rtc::LogFile("low", rtc::LS_VERBOSE, "a.cc", 1, "hidden");
  zelvo_rtc::LogOut("/x/host.mm", "out");
  ASSERT_EQ(2u, sink_.lines.size());
  EXPECT_NE(std::string::npos, sink_.lines[0].find("(bridge.cc:12): cef> text\n")) << sink_.lines[0];
  EXPECT_NE(std::string::npos, sink_.lines[1].find("(host.mm:0): out\n")) << sink_.lines[1];
}

TEST(LogHelpersTest, AppPathDiskSpaceAndClock) {
  char exe[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  std::string folder(exe, n);
  // The final slash stays: "/a/b/test" becomes "/a/b/".
  folder.erase(folder.rfind('/') + 1);

  char buf[PATH_MAX];
  // The result is the length without the terminator.
  ASSERT_EQ(static_cast<int>(folder.size()), zelvo_rtc::GetAppPath(buf, sizeof(buf)));
  EXPECT_EQ(folder, buf);
  // Too short by one (no room for the terminator): 0 and the buffer untouched.
  memset(buf, '#', sizeof(buf));
  EXPECT_EQ(0, zelvo_rtc::GetAppPath(buf, static_cast<int>(folder.size())));
  EXPECT_EQ('#', buf[0]);
  EXPECT_EQ(0, zelvo_rtc::GetAppPath(nullptr, 100));

  EXPECT_GT(zelvo_rtc::GetDiskSpace("/tmp"), 0);
  EXPECT_EQ(0, zelvo_rtc::GetDiskSpace("/no/such/folder/at/all"));
  EXPECT_EQ(0, zelvo_rtc::GetDiskSpace(nullptr));

  uint32_t a = zelvo_rtc::getMsTime();
  usleep(20 * 1000);
  EXPECT_GE(zelvo_rtc::getMsTime() - a, 20u);
}

}  // namespace
