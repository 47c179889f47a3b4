#include "common/app_mode.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/foundation_test_util.h"
#include "webrtc/base/flags.h"
#include "zelvo_rtc/Ini.h"

DECLARE_bool(test);
DECLARE_string(url);

namespace {

using foundation_test::TempFolder;
using foundation_test::WriteBytes;

const std::string kHost = std::string("https://") + PELORIN_WEB_HOST;

// "config.ini" lives in this case's own resources folder; each case is a process of its own.
class AppModeTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PELORIN_RESOURCES", folder_.path().c_str(), 1); }

  // Starts over: flags at their defaults, "config.ini" holding `ini` (empty when null), then
  // LoadAppMode on the arguments (after a program name).
  AppMode Load(std::vector<std::string> args, const char* ini) {
    for (rtc::Flag* flag = rtc::FlagList::list(); flag; flag = flag->next())
      flag->SetToDefault();
    // Loading a missing file would keep the previous content: an empty file starts over.
    std::string path = folder_.File("config.ini");
    WriteBytes(path, ini ? ini : "");
    gIni().Load(path.c_str());
    args_ = args;
    args_.insert(args_.begin(), "host");
    argv_.clear();
    for (std::string& arg : args_)
      argv_.push_back(&arg[0]);
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(args_.size());
    return LoadAppMode(&argc_, argv_.data());
  }

  // The start page without the time parameter that GetAppUrl appends.
  static std::string UrlWithoutTime() {
    std::string url = GetAppUrl();
    size_t tm = url.rfind("tm=");
    return tm == std::string::npos ? url : url.substr(0, tm - 1);
  }

  TempFolder folder_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int argc_ = 0;
};

TEST_F(AppModeTest, ModeUrlAndTestModeFromFlagsAndIni) {
  struct Case {
    std::vector<std::string> args;
    const char* ini;
    AppMode mode;
    std::string url;
    bool test;
  };
  const Case cases[] = {
      {{"--CliMode=TeAcHeR"}, nullptr, APP_MODE_TEACHER, kHost + "/teacher/index.html", false},
      {{"--CliMode=teacher", "--test"}, nullptr, APP_MODE_TEACHER,
       kHost + "/teacher-test/index.html", true},
      {{"--CliMode", "admin"}, "[App]\nclientMode=student\nUrl=https://ini/\n", APP_MODE_ADMIN,
       kHost + "/k305/index.html", false},
      {{"--CliMode=bogus"}, nullptr, APP_MODE_STUDENT, kHost + "/student/index.html", false},
      // Without "CliMode" the start page is the ini's, or the student page, whatever the mode.
      {{}, "[App]\nclientMode=admin\n", APP_MODE_ADMIN, kHost + "/student/index.html", false},
      {{}, "[App]\nUrl=https://x/y?a=1\ntestMode=1\nclientMode=Teacher\n", APP_MODE_TEACHER,
       "https://x/y?a=1", true},
      // The ini's test mode replaces the flag, after the flag chose the page.
      {{"--test"}, nullptr, APP_MODE_STUDENT, kHost + "/student-test/index.html", false},
      {{"--test"}, "[App]\ntestMode=1\n", APP_MODE_STUDENT, kHost + "/student-test/index.html",
       true},
      {{}, nullptr, APP_MODE_STUDENT, kHost + "/student/index.html", false},
      // A "url" flag naming a mode decides it; neither testMode nor clientMode is read.
      {{"--url=https://h/teacher/x.html"}, "[App]\nclientMode=admin\ntestMode=1\n",
       APP_MODE_TEACHER, "https://h/teacher/x.html", false},
      {{"--url=https://h/studentadmin"}, nullptr, APP_MODE_STUDENT, "https://h/studentadmin",
       false},
      {{"--url=https://h/other"}, "[App]\nclientMode=admin\n", APP_MODE_ADMIN,
       "https://h/other", false},
  };
  for (const Case& c : cases) {
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(c.mode, Load(c.args, c.ini)) << name;
    EXPECT_EQ(c.mode, GetAppMode()) << name;
    EXPECT_EQ(c.url, UrlWithoutTime()) << name;
    EXPECT_EQ(c.test, inTestMode()) << name;
  }
}

TEST_F(AppModeTest, RecognisedFlagsAreTakenOutOfTheArguments) {
  EXPECT_EQ(APP_MODE_ADMIN,
            Load({"--CliMode=admin", "keep", "--url", "https://h/x", "--other=1"}, nullptr));
  ASSERT_EQ(3, argc_);
  EXPECT_STREQ("host", argv_[0]);
  EXPECT_STREQ("keep", argv_[1]);
  EXPECT_STREQ("--other=1", argv_[2]);
  EXPECT_STREQ("https://h/x", FLAG_url);
}

TEST_F(AppModeTest, GetAppUrlAppendsTheTime) {
  Load({"--url=https://h/teacher/x.html"}, nullptr);
  time_t before = time(nullptr);
  std::string url = GetAppUrl();
  time_t after = time(nullptr);
  const std::string prefix = "https://h/teacher/x.html?tm=";
  ASSERT_EQ(prefix, url.substr(0, prefix.size()));
  long stamp = atol(url.c_str() + prefix.size());
  EXPECT_GE(stamp, static_cast<long>(before));
  EXPECT_LE(stamp, static_cast<long>(after));

  Load({"--url=https://h/a?b=c"}, nullptr);
  EXPECT_EQ(0u, GetAppUrl().rfind("https://h/a?b=c&tm=", 0));

  Load({}, "[App]\nUrl=\n");
  EXPECT_EQ("", GetAppUrl()) << "an empty start page gets no time";
}

TEST_F(AppModeTest, SetAppModeAndSetTestMode) {
  Load({}, nullptr);
  SetTestMode(true);
  EXPECT_TRUE(inTestMode());
  EXPECT_EQ(kHost + "/student/index.html", UrlWithoutTime()) << "test mode alone keeps the page";
  SetAppMode(APP_MODE_ADMIN);
  EXPECT_EQ(kHost + "/k305-test/index.html", UrlWithoutTime());
  EXPECT_STREQ("admin", GetAppModeStr());
  SetAppMode(5);
  EXPECT_EQ(5, static_cast<int>(GetAppMode()));
  EXPECT_EQ(kHost + "/k305-test/index.html", UrlWithoutTime());
  EXPECT_STREQ("", GetAppModeStr());
}

TEST(AppModeNamesTest, Str2AppModeAndNames) {
  struct Case {
    const char* text;
    AppMode mode;
  };
  const Case cases[] = {{nullptr, APP_MODE_STUDENT}, {"", APP_MODE_STUDENT},
                        {"ADMIN", APP_MODE_ADMIN},   {"Teacher", APP_MODE_TEACHER},
                        {"student", APP_MODE_STUDENT}, {"word", APP_MODE_STUDENT},
                        {"admin ", APP_MODE_STUDENT}};
  for (const Case& c : cases)
    EXPECT_EQ(c.mode, Str2AppMode(c.text)) << (c.text ? c.text : "(null)");
  EXPECT_STREQ("student", AppModeStr(0));
  EXPECT_STREQ("teacher", AppModeStr(1));
  EXPECT_STREQ("admin", AppModeStr(2));
  EXPECT_STREQ("", AppModeStr(-1));
}

// "help" prints every flag and ends the process with status 0, before anything else is read.
TEST_F(AppModeTest, HelpPrintsTheFlagsAndExits) {
  for (const char* expected : {"--test \\(test mode\\)", "--help \\(print help\\)",
                               "--CliMode \\(default client mode, default student\\)",
                               "--url \\(init open site url\\)"}) {
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the death test reads the child's stderr
          Load({"--help", "--CliMode=admin"}, nullptr);
          fprintf(stderr, "still running\n");
          _exit(3);
        },
        ::testing::ExitedWithCode(0), expected);
  }
}

}  // namespace
