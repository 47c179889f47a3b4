#ifndef TESTS_ZELVO_RTC_CALLS_CALLS_JANUS_H_
#define TESTS_ZELVO_RTC_CALLS_CALLS_JANUS_H_

#include <string>

#include "tests/zelvo_rtc/janus/janus_test_util.h"

namespace calls_test {

// The Debian gateway with the call and record/play plugins only, on 127.0.0.1 at free ports;
// recordings go to a folder of their own.
class CallsJanus {
 public:
  CallsJanus();
  bool ok() const { return janus_.ok(); }
  std::string http_url() const { return janus_.http_url(); }
  std::string log() const { return janus_.log(); }
  std::string recordings() const { return recordings_.path(); }

 private:
  static janus_test::RealJanusOptions Options(const std::string& recordings);

  janus_test::TempDir recordings_;  // made before the gateway that writes into it
  janus_test::RealJanus janus_;
};

}  // namespace calls_test

#endif  // TESTS_ZELVO_RTC_CALLS_CALLS_JANUS_H_
