/*
 * Small helpers for fixed-size device name buffers and thread names.
 */
#include "webrtc/modules/audio_device/audio_device_util.h"

#include <pthread.h>
#include <string.h>

#include <string>

namespace webrtc {

void CopyDeviceText(char* dest, size_t size, const char* text) {
  if (!dest || size == 0)
    return;
  // One byte stays reserved for the terminator; null text gives an empty string.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n)
    memcpy(dest, text, n);
  dest[n] = '\0';
}

void SetCurrentThreadName(const char* name) {
  // Linux allows 15 characters plus terminator.
  pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}

}  // namespace webrtc
