#ifndef TESTS_WEBRTC_API_PLAIN_WEBRTCBIN_H_
#define TESTS_WEBRTC_API_PLAIN_WEBRTCBIN_H_

// Helpers for the plain webrtcbin peers that tests and benchmarks measure us against.
#include <gst/gst.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/webrtc/webrtc.h>

#include "tests/webrtc/api/netns.h"

namespace pctest {

// Gathers ICE candidates on the test namespace's address over UDP only, as our connection does.
inline void UseNamespaceAddress(GstElement* webrtcbin) {
  GstWebRTCICE* agent = nullptr;
  g_object_get(webrtcbin, "ice-agent", &agent, nullptr);
  g_object_set(agent, "ice-tcp", FALSE, nullptr);
  gboolean ok = FALSE;
  g_signal_emit_by_name(agent, "add-local-ip-address", kNamespaceAddress, &ok);
  gst_object_unref(agent);
}

}  // namespace pctest

#endif  // TESTS_WEBRTC_API_PLAIN_WEBRTCBIN_H_
