// The helper as the framework starts it: the process type on the command line picks the work.
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/zelvo_cef/helper_test_support.h"

extern char** environ;

namespace {

int RunHelper(std::vector<std::string> args) {
  args.insert(args.begin(), OSTREL_HELPER_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -100;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -200;
  return WEXITSTATUS(status);
}

TEST(HelperProcess, ExitCodeFollowsTheProcessType) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{}, 255},                                   // browser process: -1, the caller goes on
      {{"--type=gpu-process"}, 0},
      {{"--type=utility", "--lang=en"}, 0},
      {{"--type=renderer"}, 1},                    // no channel to its browser
      {{"--type=renderer", "--ipc-fd=x"}, 1},
      {{"--type=renderer", "--ipc-fd=250"}, 1},    // a descriptor that is not open
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(RunHelper(c.args), c.exit_code) << line;
  }
}

}  // namespace
