/*
 * Checks command line parsing into global flag variables, and the printed flag list. The flags
 * defined here register themselves in one list shared by the process, and the fixture walks that
 * list to restore the defaults. A helper builds an argument vector, runs the parser and returns
 * the arguments left over. Tests then compare the flag variables, the parser's result and the
 * leftovers.
 */
#include "webrtc/base/flags.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

// Each definition creates a variable named FLAG_ plus the flag's name, which the tests read and
// write directly.
DEFINE_bool(ftest_mode, false, "test mode");
DEFINE_string(ftest_url, "", "init open site url");
DEFINE_int(ftest_port, 80, "port number");
DEFINE_bool(ftest_notify, true, "a flag whose name starts with no");

namespace rtc {
namespace {

class FlagsTest : public ::testing::Test {
 protected:
  // Flag values outlive a test because they are globals, so without this reset one test would see
  // what another had set.
  void SetUp() override {
    for (Flag* f = FlagList::list(); f != nullptr; f = f->next())
      f->SetToDefault();
  }

  // Parses `args` (argv[0] added) and returns what is left in argv.
  std::vector<std::string> Parse(std::vector<const char*> args, bool remove, int* result) {
    args.insert(args.begin(), "prog");
    // An argument vector ends with a null pointer that argc does not count, hence the minus one
    // below.
    args.push_back(nullptr);
    int argc = static_cast<int>(args.size()) - 1;
    *result = FlagList::SetFlagsFromCommandLine(&argc, args.data(), remove);
    std::vector<std::string> left;
    // The parser lowers argc when it removes flags, so this loop sees just the arguments that
    // remain.
    for (int i = 0; i < argc; ++i)
      left.push_back(args[i]);
    EXPECT_EQ(nullptr, args[argc]) << "argv must stay terminated";
    return left;
  }
};

TEST_F(FlagsTest, FormsOfEveryKind) {
  struct Case {
    std::vector<const char*> args;
    bool mode;
    std::string url;
    int port;
    bool notify;
  } cases[] = {
      {{}, false, "", 80, true},
      {{"--ftest_mode"}, true, "", 80, true},
      {{"-ftest_mode"}, true, "", 80, true},
      {{"--ftest_mode=false"}, false, "", 80, true},
      {{"--ftest_mode", "--noftest_mode"}, false, "", 80, true},
      {{"--ftest_url=http://h/teacher?a=b"}, false, "http://h/teacher?a=b", 80, true},
      {{"--ftest_url", "x y"}, false, "x y", 80, true},
      {{"--ftest_url="}, false, "", 80, true},
      {{"--ftest_port=8088"}, false, "", 8088, true},
      {{"--ftest_port", "-1"}, false, "", -1, true},
      // A flag whose own name begins with "no" is found by its name first.
      {{"--ftest_notify=false"}, false, "", 80, false},
      {{"--noftest_notify"}, false, "", 80, false},
  };
  for (const Case& c : cases) {
    // The fixture runs this once per test, not once per row, so each row has to reset the flags
    // itself.
    SetUp();
    // Zero means success, so starting from -1 shows that the parser really wrote the result.
    int result = -1;
    std::vector<std::string> left = Parse(c.args, true, &result);
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(0, result) << where;
    EXPECT_EQ(std::vector<std::string>{"prog"}, left) << where;
    EXPECT_EQ(c.mode, FLAG_ftest_mode) << where;
    EXPECT_EQ(c.url, FLAG_ftest_url) << where;
    EXPECT_EQ(c.port, FLAG_ftest_port) << where;
    EXPECT_EQ(c.notify, FLAG_ftest_notify) << where;
  }
}

TEST_F(FlagsTest, OthersArgumentsStayAndFlagsAreRemoved) {
  int result = -1;
  // The flag "--ftest_url" takes "u" as its value and both disappear. Unknown flags and plain
  // arguments stay in order. The "--" is removed and ends the parsing, so "--ftest_port=1" is left
  // over and the port keeps its default.
  std::vector<std::string> left =
      Parse({"file.txt", "--ftest_mode", "--unknown=1", "--ftest_url", "u", "-x", "--",
             "--ftest_port=1"},
            true, &result);
  EXPECT_EQ(0, result);
  EXPECT_EQ((std::vector<std::string>{"prog", "file.txt", "--unknown=1", "-x", "--ftest_port=1"}),
            left);
  EXPECT_TRUE(FLAG_ftest_mode);
  EXPECT_STREQ("u", FLAG_ftest_url);
  EXPECT_EQ(80, FLAG_ftest_port);  // after "--"

  SetUp();
  // With removal off the flags still take effect, but the argument vector stays complete.
  left = Parse({"--ftest_mode", "a"}, false, &result);
  EXPECT_EQ((std::vector<std::string>{"prog", "--ftest_mode", "a"}), left);
  EXPECT_TRUE(FLAG_ftest_mode);
}

// The result is the position of the offending flag in argv, where the program name is 0. With "a"
// in front, the bad port is therefore reported as 2. Its value 99999999999 does not fit a 32-bit
// int, and "80x" fails because of the text after the digits.
TEST_F(FlagsTest, BadValuesAreReportedAndLeaveTheFlag) {
  struct Case {
    std::vector<const char*> args;
    int index;
  } cases[] = {
      {{"--ftest_port=80x"}, 1},
      {{"a", "--ftest_port=99999999999"}, 2},
      {{"--ftest_port"}, 1},  // value missing
      {{"--ftest_url"}, 1},
      {{"--ftest_mode=maybe"}, 1},
      {{"--noftest_mode=true"}, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    int result = 0;
    Parse(c.args, true, &result);
    EXPECT_EQ(c.index, result) << c.args.back();
    EXPECT_EQ(80, FLAG_ftest_port);
    EXPECT_STREQ("", FLAG_ftest_url);
    EXPECT_FALSE(FLAG_ftest_mode);
  }
}

TEST_F(FlagsTest, PrintListsNameCommentTypeAndDefault) {
  // The value now differs from the default, which lets the output show which of the two is
  // printed.
  FLAG_ftest_port = 1234;
  testing::internal::CaptureStdout();
  FlagList::Print(nullptr, false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("--ftest_mode (test mode)")) << out;
  EXPECT_NE(std::string::npos, out.find("type: int  default: 80\n")) << out;
  EXPECT_NE(std::string::npos, out.find("type: string  default: \"\"\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("1234")) << out;
  EXPECT_LT(out.find("ftest_mode"), out.find("ftest_url"));  // definition order

  testing::internal::CaptureStdout();
  // A file name limits the list to flags defined in that file, so an unknown name prints nothing.
  FlagList::Print("no-such-file.cc", true);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  FlagList::Print(nullptr, true);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("current value: 1234"));
}

}  // namespace
}  // namespace rtc
