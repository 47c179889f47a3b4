#import "tests/zelvo_rtc/ios/facade_test_util.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace objc_test {

namespace {

int Remove(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

TestProcessName::TestProcessName(const std::string& stem) {
  name_ = stem + "-" + std::to_string(getpid());
  @autoreleasepool {
    [[NSProcessInfo processInfo] setProcessName:[NSString stringWithUTF8String:name_.c_str()]];
    NSArray* folders =
        NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, YES);
    if ([folders count] > 0)
      documents_ = [[folders objectAtIndex:0] UTF8String];
  }
  created_documents_ = !documents_.empty() && access(documents_.c_str(), F_OK) != 0;
}

TestProcessName::~TestProcessName() {
  if (!documents_.empty())
    nftw((documents_ + "/" + name_).c_str(), &Remove, 8, FTW_DEPTH | FTW_PHYS);
  if (created_documents_)
    rmdir(documents_.c_str());  // only when the test's logs made it and it is empty again
}

std::string TestProcessName::log_folder() const {
  return documents_ + "/" + name_ + "/zelvo_logs";
}

int UrlPort(const std::string& url) {
  size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0 : atoi(url.c_str() + colon + 1);
}

}  // namespace objc_test
