/*
 * Copies three planes into a newly created I420 buffer with libyuv. Rows are stepped by each
 * plane's own stride, so source rows may be padded and spaced differently from those of the
 * result.
 */
#include "webrtc/modules/video_coding/codecs/i420_copy.h"

#include <libyuv/planar_functions.h>

namespace webrtc {

rtc::scoped_refptr<VideoFrameBuffer> CopyI420Planes(int width, int height, const uint8_t* y,
                                                    int stride_y, const uint8_t* u, int stride_u,
                                                    const uint8_t* v, int stride_v) {
  rtc::scoped_refptr<I420Buffer> out = I420Buffer::Create(width, height);
  if (!out)
    return nullptr;
  libyuv::I420Copy(y, stride_y, u, stride_u, v, stride_v, out->MutableData(kYPlane),
                   out->stride(kYPlane), out->MutableData(kUPlane), out->stride(kUPlane),
                   out->MutableData(kVPlane), out->stride(kVPlane), width, height);
  return out;
}

}  // namespace webrtc
