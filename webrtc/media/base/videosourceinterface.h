#ifndef WEBRTC_MEDIA_BASE_VIDEOSOURCEINTERFACE_H_
#define WEBRTC_MEDIA_BASE_VIDEOSOURCEINTERFACE_H_

#include "webrtc/media/base/videosinkinterface.h"

namespace rtc {

// What a sink asks of its source.
struct VideoSinkWants {
  // The sink wants frames already turned upright.
  bool rotation_applied = false;
  // The sink wants black frames in place of the picture.
  bool black_frames = false;
};

template <typename VideoFrameT>
class VideoSourceInterface {
 public:
  // Adds the sink, or updates its wants when it is already added.
  virtual void AddOrUpdateSink(VideoSinkInterface<VideoFrameT>* sink,
                               const VideoSinkWants& wants) = 0;
  // Once this returns the sink receives no more frames.
  virtual void RemoveSink(VideoSinkInterface<VideoFrameT>* sink) = 0;

 protected:
  virtual ~VideoSourceInterface() {}
};

}  // namespace rtc

#endif  // WEBRTC_MEDIA_BASE_VIDEOSOURCEINTERFACE_H_
