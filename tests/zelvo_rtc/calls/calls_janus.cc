/*
 * Builds the options the gateway member starts with, pointing the record/play plugin's path at the
 * folder owned by the same object.
 */
#include "tests/zelvo_rtc/calls/calls_janus.h"

namespace calls_test {

janus_test::RealJanusOptions CallsJanus::Options(const std::string& recordings) {
  janus_test::RealJanusOptions options;
  options.plugins = {"videocall", "recordplay"};
  options.plugin_configs["recordplay"] =
      "general: {\n  path = \"" + recordings + "\"\n  events = false\n}\n";
  return options;
}

CallsJanus::CallsJanus() : janus_(Options(recordings_.path())) {}

}  // namespace calls_test
