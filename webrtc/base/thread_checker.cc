/*
 * Builds the thread description for failed-check messages; null is accepted because an OS thread
 * may have no rtc::Thread.
 */
#include "webrtc/base/thread_checker.h"

#include <sstream>

namespace rtc {

std::string DescribeThread(const Thread* thread) {
  if (!thread)
    return "an unknown thread";
  if (!thread->name().empty())
    return '"' + thread->name() + '"';
  std::ostringstream text;
  text << "unnamed thread " << static_cast<const void*>(thread);
  return text.str();
}

}  // namespace rtc
