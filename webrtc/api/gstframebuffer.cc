/*
 * Passes I420 frames between GStreamer and VideoFrameBuffer by sharing the pixels and tying their
 * lifetime to a reference. Wrap keeps a GStreamer buffer mapped for as long as the frame object
 * lives; WrapI420 goes the other way and has the GstBuffer hold a frame reference. Both return
 * null when the format or layout does not fit.
 */
#include "webrtc/api/gstframebuffer.h"

#include "webrtc/base/refcount.h"

namespace webrtc {

namespace {

const int kPlaneOf[kNumOfPlanes] = {0, 1, 2};  // I420: Y, U, V

// Runs when GStreamer frees the memory; deleting the heap-held pointer drops the reference taken
// in WrapI420.
void ReleaseFrameBuffer(gpointer data) {
  delete static_cast<rtc::scoped_refptr<VideoFrameBuffer>*>(data);
}

}  // namespace

rtc::scoped_refptr<GstFrameBuffer> GstFrameBuffer::Wrap(GstSample* sample) {
  // Caps and buffer are borrowed from the sample, so neither is unreferenced here.
  GstCaps* caps = sample ? gst_sample_get_caps(sample) : nullptr;
  GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420 || GST_VIDEO_INFO_WIDTH(&info) <= 0 ||
      GST_VIDEO_INFO_HEIGHT(&info) <= 0)
    return nullptr;
  rtc::scoped_refptr<GstFrameBuffer> wrapped = new rtc::RefCountedObject<GstFrameBuffer>();
  // The mapped frame takes its own reference to the buffer.
  if (!gst_video_frame_map(&wrapped->frame_, &info, buffer, GST_MAP_READ)) {
    // A null buffer tells the destructor that there is no mapping to undo.
    wrapped->frame_.buffer = nullptr;
    return nullptr;
  }
  return wrapped;
}

GstFrameBuffer::~GstFrameBuffer() {
  if (frame_.buffer)
    gst_video_frame_unmap(&frame_);
}

int GstFrameBuffer::width() const { return GST_VIDEO_FRAME_WIDTH(&frame_); }

int GstFrameBuffer::height() const { return GST_VIDEO_FRAME_HEIGHT(&frame_); }

const uint8_t* GstFrameBuffer::data(PlaneType type) const {
  if (type < kYPlane || type >= kNumOfPlanes)
    return nullptr;
  return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, kPlaneOf[type]));
}

uint8_t* GstFrameBuffer::MutableData(PlaneType) { return nullptr; }

int GstFrameBuffer::stride(PlaneType type) const {
  if (type < kYPlane || type >= kNumOfPlanes)
    return 0;
  // Taken from the mapped frame, so padding chosen by the producer is respected; do not derive it
  // from the width.
  return GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, kPlaneOf[type]);
}

GstBuffer* WrapI420(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
  if (!buffer || buffer->width() <= 0 || buffer->height() <= 0)
    return nullptr;
  GstVideoInfo info;
  if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, buffer->width(), buffer->height()))
    return nullptr;
  const uint8_t* base = buffer->data(kYPlane);
  if (!base)
    return nullptr;
  // At 640x480 the strides must be 640, 320 and 320 and the planes must start at 0, 307200 and
  // 384000. At width 642 GStreamer pads luma rows to 644, so a tightly packed buffer is turned
  // down.
  for (int plane = kYPlane; plane < kNumOfPlanes; ++plane) {
    const PlaneType type = static_cast<PlaneType>(plane);
    if (buffer->stride(type) != GST_VIDEO_INFO_PLANE_STRIDE(&info, plane) ||
        buffer->data(type) != base + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane))
      return nullptr;
  }
  const gsize size = GST_VIDEO_INFO_SIZE(&info);
  // Read-only: an element that wants to write gets a copy, so frames sharing the pixels
  // never see a change.
  return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                     const_cast<uint8_t*>(base), size, 0, size,
                                     new rtc::scoped_refptr<VideoFrameBuffer>(buffer),
                                     &ReleaseFrameBuffer);
}

}  // namespace webrtc
