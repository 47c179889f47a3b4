#ifndef WEBRTC_API_GSTFRAMEBUFFER_H_
#define WEBRTC_API_GSTFRAMEBUFFER_H_

// Frames cross between GStreamer buffers and the kit's frame buffers without a copy where the
// layout allows it. Internal to webrtc/api (never installed).

#include <gst/gst.h>
#include <gst/video/video.h>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_video/include/video_frame_buffer.h"

namespace webrtc {

// The I420 pixels of a received sample, left in the GStreamer buffer they were decoded into: the
// buffer stays referenced and mapped for reading while any frame holds this. Read-only:
// MutableData is null. Threading: as VideoFrameBuffer; the last reference may go on any thread.
class GstFrameBuffer : public VideoFrameBuffer {
 public:
  // Null when the sample is not I420 of a positive size or cannot be mapped.
  static rtc::scoped_refptr<GstFrameBuffer> Wrap(GstSample* sample);

  int width() const override;
  int height() const override;
  const uint8_t* data(PlaneType type) const override;
  uint8_t* MutableData(PlaneType type) override;
  int stride(PlaneType type) const override;

 protected:
  GstFrameBuffer() : frame_() {}
  ~GstFrameBuffer() override;

 private:
  GstVideoFrame frame_;  // mapped from construction to destruction
};

// A read-only GstBuffer over the pixels of `buffer`, holding a reference to it until GStreamer
// lets the memory go. Only for pixels laid out as GStreamer lays out I420 of that size (one
// span of whole rows, planes in order, rows padded to 4 bytes); null otherwise, and the caller
// copies.
GstBuffer* WrapI420(const rtc::scoped_refptr<VideoFrameBuffer>& buffer);

}  // namespace webrtc

#endif  // WEBRTC_API_GSTFRAMEBUFFER_H_
