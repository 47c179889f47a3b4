#include "tests/webrtc/api/netns.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pctest {
namespace {

std::string Setup() {
  // Before any thread exists: threads made later inherit the namespace.
  if (unshare(CLONE_NEWNET) != 0)
    return std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno) +
           " (the media tests need root or user namespaces)";
  const std::string steps[] = {
      "ip link set lo up",
      "ip link add pv0 type ifb",
      std::string("ip addr add ") + kNamespaceAddress + "/32 dev pv0",
      "sysctl -q -w net.ipv6.conf.pv0.disable_ipv6=1 >/dev/null 2>&1 || true",
      "ip link set pv0 up",
  };
  for (const std::string& step : steps) {
    if (system(step.c_str()) != 0)
      return std::string("network namespace step failed: ") + step +
             " (needs iproute2 and the ifb module)";
  }
  return std::string();
}

const std::string g_error = Setup();

}  // namespace

const std::string& NetnsError() { return g_error; }

}  // namespace pctest

// GStreamer's plugins load libraries whose constructors allocate once; the fast unwinder stops
// inside GLib, and only full stacks reach the loader frame the suppression list names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
