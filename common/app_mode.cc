/*
 * Keeps the current mode and start page in two file-level variables and the test switch in
 * FLAG_test itself. LoadAppMode parses the command line first: a CliMode flag settles the mode
 * without consulting the ini values, otherwise the ini page is loaded and a mode name found in the
 * url flag wins over the ini mode. The setters change the same state later, and GetAppUrl builds
 * the address from it on each call.
 */
#include "common/app_mode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "webrtc/base/flags.h"
#include "webrtc/base/logging.h"
#include "zelvo_rtc/Ini.h"

DEFINE_bool(test, false, "test mode");
DEFINE_bool(help, false, "print help");
DEFINE_string(CliMode, "", "default client mode, default student");
DEFINE_string(url, "", "init open site url");

const char cliMode[3][10] = {"student", "teacher", "admin"};

namespace {

// The row is the mode and column 1 the test page: teacher in test mode reads [1][1],
// "/teacher-test/index.html".
const char* const kStartPaths[3][2] = {
    {"/student/index.html", "/student-test/index.html"},
    {"/teacher/index.html", "/teacher-test/index.html"},
    {"/k305/index.html", "/k305-test/index.html"},
};

bool IsMode(int mode) { return mode >= APP_MODE_STUDENT && mode <= APP_MODE_ADMIN; }

std::string StartPage(int mode, bool test) {
  // The mode is an unchecked index here, so callers must pass 0 to 2.
  return std::string("https://") + PELORIN_WEB_HOST + kStartPaths[mode][test ? 1 : 0];
}

AppMode gAppMode = APP_MODE_STUDENT;
std::string init_url = StartPage(APP_MODE_STUDENT, false);

}  // namespace

AppMode LoadAppMode(int* argc, char** argv) {
  rtc::FlagList::SetFlagsFromCommandLine(argc, argv, true);
  if (FLAG_help) {
    rtc::FlagList::Print(nullptr, false);
    fflush(stdout);
    exit(0);
  }
  if (FLAG_CliMode && *FLAG_CliMode) {
    // Str2AppMode yields only 0 to 2, so this call also replaces the start page.
    SetAppMode(Str2AppMode(FLAG_CliMode));
  } else {
    init_url = GetIniStr("App", "Url", StartPage(APP_MODE_STUDENT, FLAG_test).c_str());
    if (FLAG_url && *FLAG_url) {
      for (int mode = APP_MODE_STUDENT; mode <= APP_MODE_ADMIN; ++mode) {
        // Case matters and the lowest matching mode wins: "/teacher/?by=student" selects student.
        if (strstr(FLAG_url, cliMode[mode])) {
          gAppMode = static_cast<AppMode>(mode);
          LOG(LS_INFO) << "load cliMode " << mode << " from url " << FLAG_url;
          return gAppMode;
        }
      }
    }
    FLAG_test = GetIniInt("App", "testMode", 0) != 0;
    // Copied at once: the store's text is valid only until the key changes.
    std::string name = GetIniStr("App", "clientMode", cliMode[APP_MODE_STUDENT]);
    gAppMode = Str2AppMode(name.c_str());
  }
  LOG(LS_INFO) << "LoadAppMode cliMode " << static_cast<int>(gAppMode) << ", testMode "
               << (FLAG_test ? 1 : 0) << ", init_url " << init_url;
  return gAppMode;
}

void SetAppMode(int mode) {
  gAppMode = static_cast<AppMode>(mode);
  // A mode out of range is still stored, but the old page stays and AppModeStr gives an empty
  // name.
  if (IsMode(mode))
    init_url = StartPage(mode, FLAG_test);
  LOG(LS_INFO) << "SetAppMode cliMode " << mode << ", testMode " << (FLAG_test ? 1 : 0)
               << ", init_url " << init_url;
}

void SetTestMode(bool on) {
  LOG(LS_INFO) << "SetTestMode " << (FLAG_test ? 1 : 0) << "->" << (on ? 1 : 0);
  FLAG_test = on;
}

bool inTestMode() { return FLAG_test; }

AppMode GetAppMode() { return gAppMode; }

const char* GetAppModeStr() { return AppModeStr(gAppMode); }

const char* AppModeStr(int mode) { return IsMode(mode) ? cliMode[mode] : ""; }

AppMode Str2AppMode(const char* text) {
  if (!text || !*text)
    return APP_MODE_STUDENT;
  for (int mode = APP_MODE_STUDENT; mode <= APP_MODE_ADMIN; ++mode) {
    if (strcasecmp(text, cliMode[mode]) == 0)
      return static_cast<AppMode>(mode);
  }
  return APP_MODE_STUDENT;
}

std::string GetAppUrl() {
  std::string url = (FLAG_url && *FLAG_url) ? FLAG_url : init_url;
  if (url.empty())
    return url;
  char stamp[32];
  // A page that already has a query is extended with "&": "/a?b=1" becomes "/a?b=1&tm=1700000000".
  snprintf(stamp, sizeof(stamp), url.find('?') == std::string::npos ? "?tm=%d" : "&tm=%d",
           static_cast<int>(time(nullptr)));
  return url + stamp;
}
