/*
 * Blends the mouse cursor into the frames of a wrapped capturer. Capture polls the cursor monitor
 * first, whose callbacks store shape, state and position; the desktop capturer then delivers its
 * frame to OnCaptureCompleted, which draws the stored cursor in place and passes the same frame
 * on.
 */
#include "webrtc/modules/desktop_capture/desktop_and_cursor_composer.h"

#include <algorithm>

namespace webrtc {

DesktopAndCursorComposer::DesktopAndCursorComposer(DesktopCapturer* desktop_capturer,
                                                   MouseCursorMonitor* mouse_monitor)
    : desktop_capturer_(desktop_capturer),
      mouse_monitor_(mouse_monitor),
      callback_(nullptr),
      cursor_state_(MouseCursorMonitor::OUTSIDE) {}

DesktopAndCursorComposer::~DesktopAndCursorComposer() {}

void DesktopAndCursorComposer::Start(DesktopCapturer::Callback* callback) {
  callback_ = callback;
  if (mouse_monitor_)
    mouse_monitor_->Init(this, MouseCursorMonitor::SHAPE_AND_POSITION);
  desktop_capturer_->Start(this);
}

void DesktopAndCursorComposer::Capture(const DesktopRegion& region) {
  // Polled before the desktop so that the frame is drawn with the cursor state of this capture,
  // not the previous one.
  if (mouse_monitor_)
    mouse_monitor_->Capture();
  desktop_capturer_->Capture(region);
}

SharedMemory* DesktopAndCursorComposer::CreateSharedMemory(size_t size) {
  return callback_ ? callback_->CreateSharedMemory(size) : nullptr;
}

void DesktopAndCursorComposer::OnCaptureCompleted(DesktopFrame* frame) {
  if (frame && cursor_ && cursor_state_ == MouseCursorMonitor::INSIDE)
    DrawCursor(frame);
  // The callback takes ownership of the frame; without one it has to be freed here.
  if (callback_)
    callback_->OnCaptureCompleted(frame);
  else
    delete frame;
}

void DesktopAndCursorComposer::OnMouseCursor(MouseCursor* cursor) { cursor_.reset(cursor); }

void DesktopAndCursorComposer::OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                                                     const DesktopVector& position) {
  cursor_state_ = state;
  cursor_position_ = position;
}

void DesktopAndCursorComposer::DrawCursor(DesktopFrame* frame) {
  const DesktopFrame* image = cursor_->image();
  // The hotspot is the image pixel that lies at the cursor position. Position (10, 5) with hotspot
  // (12, 3) gives origin (-2, 2), so drawing starts at image column 2, row 0.
  const DesktopVector origin = cursor_position_.subtract(cursor_->hotspot());
  // Clip the cursor image against the frame.
  const int x0 = std::max(0, -origin.x());
  const int y0 = std::max(0, -origin.y());
  const int x1 = std::min(image->size().width(), frame->size().width() - origin.x());
  const int y1 = std::min(image->size().height(), frame->size().height() - origin.y());
  // A cursor wholly outside the frame makes a start bound reach its end bound, so no pixel is
  // touched.
  for (int y = y0; y < y1; ++y) {
    const uint8_t* src = image->GetFrameDataAtPos(DesktopVector(x0, y));
    uint8_t* dst = frame->GetFrameDataAtPos(DesktopVector(origin.x() + x0, origin.y() + y));
    for (int x = x0; x < x1; ++x, src += 4, dst += 4) {
      // Premultiplied source over the frame.
      const int inverse = 255 - src[3];
      // Adding 127 rounds to nearest. Source 100 with alpha 128 over 200 gives 100 + (200 * 127 +
      // 127) / 255 = 200. The frame's alpha byte is left as it was.
      for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<uint8_t>(src[c] + (dst[c] * inverse + 127) / 255);
    }
  }
}

}  // namespace webrtc
