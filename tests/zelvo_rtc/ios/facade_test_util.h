#ifndef TESTS_ZELVO_RTC_IOS_FACADE_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_IOS_FACADE_TEST_UTIL_H_

#import <Foundation/Foundation.h>

#include <string>

namespace objc_test {

// Gives the process a name of its own for the test, so the facade's log folder
// Documents/<name>/zelvo_logs is the test's, and removes Documents/<name> afterwards.
class TestProcessName {
 public:
  explicit TestProcessName(const std::string& stem);
  ~TestProcessName();
  const std::string& name() const { return name_; }
  // Documents/<name>/zelvo_logs.
  std::string log_folder() const;

 private:
  std::string name_;
  std::string documents_;
  bool created_documents_ = false;
};

// The port of a gateway URL such as http://127.0.0.1:8088/janus.
int UrlPort(const std::string& url);

}  // namespace objc_test

#endif  // TESTS_ZELVO_RTC_IOS_FACADE_TEST_UTIL_H_
