/*
 * Allocates zeroed pixel buffers for frames that own their memory, with rows packed without
 * padding.
 */
#include "webrtc/modules/desktop_capture/desktop_frame.h"

#include <string.h>

namespace webrtc {

namespace {
size_t Bytes(const DesktopSize& size) {
  // An empty size still gets one byte, though its stride is 0. The cast makes the product size_t
  // rather than int.
  return size.is_empty() ? 1
                         : static_cast<size_t>(size.width()) * DesktopFrame::kBytesPerPixel *
                               size.height();
}
}  // namespace

BasicDesktopFrame::BasicDesktopFrame(DesktopSize size)
    : DesktopFrame(size, kBytesPerPixel * (size.is_empty() ? 0 : size.width()),
                   new uint8_t[Bytes(size)]) {
  // The base class keeps only a raw pointer; this takes ownership.
  pixels_.reset(data());
  memset(data(), 0, Bytes(size));
}

BasicDesktopFrame::~BasicDesktopFrame() {}

}  // namespace webrtc
