// The shell-command runner against real shell commands.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelvo_rtc/PsUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps every report as "start:", "line:" or "end:" followed by its text.
class Journal : public CmdListener {
 public:
  // With a flag given, the destructor sets it to true, so a test can see when the journal is
  // destroyed; the flag has to outlive the journal.
  explicit Journal(std::atomic<bool>* deleted = nullptr) : deleted_(deleted) {}
  ~Journal() override {
    if (deleted_)
      *deleted_ = true;
  }
  void OnCmdStart(const char* command) override { Add("start:", command); }
  void OnCmdLine(const char* text) override { Add("line:", text); }
  void OnCmdEnd(const char* command) override { Add("end:", command); }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    // events() takes the lock and returns a copy, so the filtering runs unlocked. Locking mutex_
    // here as well would deadlock, since std::mutex is not recursive.
    for (const std::string& e : events())
      if (e.compare(0, 5, "line:") == 0)
        out.push_back(e.substr(5));
    return out;
  }
  // Counts reports of every kind, not just lines: a command that printed two lines has three
  // reports, its start included.
  bool WaitFor(size_t count, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return events_.size() >= count; });
  }
  // Looks at the newest report alone, so a journal can be reused for a second command once the
  // first was stopped without an end report.
  bool WaitForEnd(int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return !events_.empty() && events_.back().compare(0, 4, "end:") == 0;
    });
  }

 private:
  void Add(const char* kind, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::string(kind) + text);
    changed_.notify_all();
  }

  std::atomic<bool>* deleted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Running, not merely a zombie left for a parent that does not reap.
bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and just tests whether the pid exists. A zombie still passes, which
  // is why the process state is read below.
  if (pid <= 0 || kill(pid, 0) != 0)
    return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name sits in parentheses and may itself contain spaces or a closing parenthesis,
  // so the search runs from the right. In "12 (sh) Z 1" the state letter is two characters after
  // the last one. A line without a parenthesis, such as an empty one, counts as alive.
  size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

TEST(PsUtilTest, ReportsStartEveryLineAndEndInOrder) {
  Journal journal;
  PsUtil runner(&journal);
  // The doubled backslashes reach the shell as \n, which its printf turns into line breaks, while
  // %s is filled in by RunCmd. The reports carry the expanded command.
  ASSERT_TRUE(runner.RunCmd("printf 'one\\ntwo\\n'; echo %s", "three"));
  ASSERT_TRUE(journal.WaitForEnd());
  std::string command = "printf 'one\\ntwo\\n'; echo three";
  EXPECT_EQ((std::vector<std::string>{"start:" + command, "line:one\n", "line:two\n",
                                      "line:three\n", "end:" + command}),
            journal.events());

  // A chatty command: every line arrives, in order, then the end.
  Journal chatty;
  PsUtil second(&chatty);
  ASSERT_TRUE(second.RunCmd("seq 1 3000"));
  ASSERT_TRUE(chatty.WaitForEnd());
  std::vector<std::string> lines = chatty.lines();
  ASSERT_EQ(3000u, lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(std::to_string(i + 1) + "\n", lines[i]);
}

// The line break counts towards a piece: 1500 characters plus the break are 1501 = 511 + 511 +
// 479. With 511 characters the break is left alone in a second piece, and with 510 it just fits
// into the first.
TEST(PsUtilTest, LongLinesArriveIn511CharacterPieces) {
  struct Case {
    int length;  // characters before the line break
    std::vector<size_t> pieces;
    bool last_is_break;
  } cases[] = {
      {1500, {511, 511, 479}, true},
      {511, {511, 1}, true},
      {510, {511}, true},
      {0, {1}, true},
  };
  for (const Case& c : cases) {
    Journal journal;
    PsUtil runner(&journal);
    ASSERT_TRUE(runner.RunCmd("head -c %d /dev/zero | tr '\\0' a; echo", c.length));
    ASSERT_TRUE(journal.WaitForEnd());
    std::vector<std::string> lines = journal.lines();
    ASSERT_EQ(c.pieces.size(), lines.size()) << c.length;
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(c.pieces[i], lines[i].size()) << c.length << " piece " << i;
      joined += lines[i];
    }
    // Joining the pieces must give back the exact output, so nothing may be lost, repeated or
    // added at a cut.
    EXPECT_EQ(std::string(static_cast<size_t>(c.length), 'a') + "\n", joined);
  }
  // Output that ends without a line break still arrives.
  Journal tail;
  PsUtil runner(&tail);
  ASSERT_TRUE(runner.RunCmd("printf abc"));
  ASSERT_TRUE(tail.WaitForEnd());
  EXPECT_EQ(std::vector<std::string>{"abc"}, tail.lines());
}

TEST(PsUtilTest, StoppingASilentCommandEndsItsWholeGroupAtOnce) {
  Journal journal;
  PsUtil runner(&journal);
  // The shell and a background child print their pids, then stay silent.
  ASSERT_TRUE(runner.RunCmd("sleep 60 & echo $!; echo $$; wait"));
  // Three reports are the start and the two pid lines; the pids can't be read before that.
  ASSERT_TRUE(journal.WaitFor(3));
  std::vector<std::string> lines = journal.lines();
  ASSERT_EQ(2u, lines.size());
  pid_t child = atoi(lines[0].c_str());
  pid_t shell = atoi(lines[1].c_str());
  ASSERT_TRUE(Alive(child));
  ASSERT_TRUE(Alive(shell));

  // The limit of 10 seconds lies far below the 60 that the sleep would take, so a Stop that waits
  // for the command to finish by itself fails.
  Clock::time_point begin = Clock::now();
  runner.Stop();
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  EXPECT_LT(seconds, 10.0) << "Stop waited for the silent command";
  EXPECT_FALSE(Alive(shell));
  // The background sleep was in the group too; it is reaped by init, give it a moment.
  for (int i = 0; i < 100 && Alive(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Alive(child));
  for (const std::string& e : journal.events())
    EXPECT_NE(0, e.compare(0, 4, "end:")) << "a stopped command reports no end";

  // Idle again: a new command runs.
  ASSERT_TRUE(runner.RunCmd("echo again"));
  ASSERT_TRUE(journal.WaitForEnd());
  EXPECT_EQ("again\n", journal.lines().back());
}

TEST(PsUtilTest, StoppingAChattyCommandEndsWithoutTheEndReport) {
  Journal journal;
  PsUtil runner(&journal);
  ASSERT_TRUE(runner.RunCmd("yes"));
  ASSERT_TRUE(journal.WaitFor(100));
  runner.Stop();
  // The count is taken after Stop has returned. Since "yes" prints without pause, a reader still
  // running would raise it within the next 100 ms.
  size_t count = journal.events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count, journal.events().size()) << "no report after Stop returned";
  EXPECT_NE(0, journal.events().back().compare(0, 4, "end:"));
}

TEST(PsUtilTest, RefusesASecondCommandAndBadFormats) {
  Journal journal;
  PsUtil runner(&journal);
  // The check is on the expanded text: the first call yields an empty command, and the second
  // yields kCommandSize characters, which leave no room for the terminating zero.
  EXPECT_FALSE(runner.RunCmd("%s", ""));
  EXPECT_FALSE(runner.RunCmd("%s", std::string(PsUtil::kCommandSize, 'x').c_str()));
  EXPECT_TRUE(journal.events().empty());

  ASSERT_TRUE(runner.RunCmd("sleep 60"));
  // The refusal is printed to standard output, so the capture surrounds this one call and must be
  // collected before anything else prints.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(runner.RunCmd("echo second"));
  EXPECT_EQ("please call stop first\n", testing::internal::GetCapturedStdout());
  runner.Stop();
  // The longest command that fits runs.
  std::string longest = "echo " + std::string(PsUtil::kCommandSize - 6, 'y');
  ASSERT_TRUE(runner.RunCmd("%s", longest.c_str()));
  ASSERT_TRUE(journal.WaitForEnd());
  EXPECT_EQ(std::string(PsUtil::kCommandSize - 6, 'y').substr(0, 511), journal.lines()[0]);
}

TEST(PsUtilTest, ARunnerReleasedDuringItsCommandLivesUntilTheCommandEnds) {
  std::atomic<bool> deleted{false};
  Journal* journal = new Journal(&deleted);
  // With true the runner also owns the journal and deletes it at its own end, which makes the
  // runner's deletion visible through the flag.
  PsUtil* runner = new PsUtil(journal, true);
  ASSERT_TRUE(runner->RunCmd("sleep 0.3; echo late"));
  runner->Release();
  EXPECT_FALSE(deleted) << "the running command still holds the runner";
  for (int i = 0; i < 500 && !deleted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(deleted) << "the last reference deleted the runner and its listener";

  // Deleting a runner outright stops its command first.
  Journal other;
  // Here the journal lives on the stack, so ownership stays with the test and the second argument
  // is left out.
  PsUtil* doomed = new PsUtil(&other);
  ASSERT_TRUE(doomed->RunCmd("sleep 60"));
  delete doomed;
}

}  // namespace
