#ifndef TESTS_WEBRTC_API_NETNS_H_
#define TESTS_WEBRTC_API_NETNS_H_

#include <string>

namespace pctest {

// The namespace's one address besides loopback.
constexpr char kNamespaceAddress[] = "127.0.0.2";

// The process moves into a network namespace of its own before main (lo up, an ifb device pv0
// with 127.0.0.2/32), so ICE finds a non-loopback interface and nothing leaves the machine.
// Empty when that worked, else why not.
const std::string& NetnsError();

}  // namespace pctest

#endif  // TESTS_WEBRTC_API_NETNS_H_
