#ifndef WEBRTC_BASE_MD5_H_
#define WEBRTC_BASE_MD5_H_

#include <stddef.h>
#include <stdint.h>

namespace rtc {

// The state of one MD5 computation, a plain value (no resources: it may be dropped unfinished).
struct MD5Context {
  alignas(8) unsigned char state[128];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const uint8_t* data, size_t len);
// Writes the 16-byte digest.
void MD5Final(MD5Context* context, uint8_t digest[16]);

}  // namespace rtc

#endif  // WEBRTC_BASE_MD5_H_
