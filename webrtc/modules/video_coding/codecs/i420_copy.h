#ifndef WEBRTC_MODULES_VIDEO_CODING_CODECS_I420_COPY_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODECS_I420_COPY_H_

#include <stdint.h>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_video/include/video_frame_buffer.h"

namespace webrtc {

// A new I420 buffer holding a copy of the planes, so the decoder may reuse its own picture
// memory at once. Null for a size that is not positive.
rtc::scoped_refptr<VideoFrameBuffer> CopyI420Planes(int width, int height, const uint8_t* y,
                                                    int stride_y, const uint8_t* u, int stride_u,
                                                    const uint8_t* v, int stride_v);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODECS_I420_COPY_H_
