#ifndef WEBRTC_BASE_SSLADAPTER_H_
#define WEBRTC_BASE_SSLADAPTER_H_

namespace rtc {

// Process-wide TLS set-up. Safe to call more than once and from any thread.
bool InitializeSSL();
bool CleanupSSL();

}  // namespace rtc

#endif  // WEBRTC_BASE_SSLADAPTER_H_
