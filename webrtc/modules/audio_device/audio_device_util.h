#ifndef WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_UTIL_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_UTIL_H_

#include <stddef.h>

namespace webrtc {

// Copies text into a device-name buffer of size bytes, cut and always zero-terminated.
void CopyDeviceText(char* dest, size_t size, const char* text);

// Names the calling thread (cut to what the system keeps).
void SetCurrentThreadName(const char* name);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_UTIL_H_
