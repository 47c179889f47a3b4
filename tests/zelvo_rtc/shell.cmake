# Shell-command runner: real shell commands, chatty and silent, stopped and run to their end.
pelorin_gtest(zelvo_rtc_shell_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/psutil_test.cc
  LIBS zelvo_rtc
  PER_CASE LABELS unit TIMEOUT 60)
