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

TEST(HelperProcess, FunctionsOfCollectedPagesAreFreed) {
  // Old pages' window functions are garbage; collecting them must release their handlers safely.
  CefRendererProcess renderer;
  ASSERT_TRUE(renderer.Launch(OSTREL_HELPER_PATH, {"--js-flags=--expose-gc"}));
  ASSERT_TRUE(renderer.CreateBrowser(1));
  std::string result;
  for (int page = 0; page < 20; ++page) {
    ASSERT_TRUE(renderer.LoadScript(1, 0, "page.js", "ZVRegisterCallback('e', function() {}); 1", &result)) << result;
    ASSERT_TRUE(renderer.Eval(1, 0, "gc(); ZVCall('f', 1) > 0", &result)) << result;
    EXPECT_EQ(result, "true");
  }
  EXPECT_EQ(renderer.Quit(), 0);
}

}  // namespace
