#ifndef TESTS_ZELVO_RTC_CALLS_CALLS_JANUS_H_
#define TESTS_ZELVO_RTC_CALLS_CALLS_JANUS_H_

#include <string>

#include "tests/zelvo_rtc/janus/janus_test_util.h"

namespace calls_test {

// The Debian gateway with the call and record/play plugins only, on 127.0.0.1 over HTTP at a
// free port; recordings go to a folder of its own. Only the wanted libraries are linked into
// the plugin and transport folders it reads, so nothing else loads.
class CallsJanus {
 public:
  CallsJanus();
  bool ok() const { return ok_; }
  std::string http_url() const;
  std::string log() const { return janus_test::ReadFile(dir_.File("janus.log")); }
  std::string recordings() const { return dir_.File("rec"); }

 private:
  bool WriteConfig();

  janus_test::TempDir dir_;
  janus_test::Process process_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace calls_test

#endif  // TESTS_ZELVO_RTC_CALLS_CALLS_JANUS_H_
