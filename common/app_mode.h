#ifndef COMMON_APP_MODE_H_
#define COMMON_APP_MODE_H_

#include <string>

// The client mode, the test mode and the start page of the embedded browser, decided from the
// host's command line and "config.ini".
//
// Threading: the state is set on the host's main thread during start-up (LoadAppMode) and read
// afterwards; nothing here takes a lock.

enum AppMode : int {
  APP_MODE_STUDENT = 0,
  APP_MODE_TEACHER = 1,
  APP_MODE_ADMIN = 2,
};

// The mode names in mode order.
extern const char cliMode[3][10];

// Reads the flags "test", "help", "CliMode" and "url" (removing them from argv and *argc), then
// "config.ini". "help" prints the flags and ends the process.
AppMode LoadAppMode(int* argc, char** argv);

// Also sets the start page of modes 0 to 2 for the current test mode.
void SetAppMode(int mode);
// Leaves the start page as it is.
void SetTestMode(bool on);
bool inTestMode();
AppMode GetAppMode();
// Names exist for the modes 0 to 2 only.
const char* GetAppModeStr();
const char* AppModeStr(int mode);
// The mode whose name equals text ignoring case; student for anything else.
AppMode Str2AppMode(const char* text);

// The start page (the "url" flag when given) with the Unix time as "tm" parameter; empty when
// there is no page.
std::string GetAppUrl();

#endif  // COMMON_APP_MODE_H_
