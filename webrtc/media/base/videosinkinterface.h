#ifndef WEBRTC_MEDIA_BASE_VIDEOSINKINTERFACE_H_
#define WEBRTC_MEDIA_BASE_VIDEOSINKINTERFACE_H_

namespace rtc {

// Receives frames on the source's delivery thread.
template <typename VideoFrameT>
class VideoSinkInterface {
 public:
  virtual void OnFrame(const VideoFrameT& frame) = 0;

 protected:
  virtual ~VideoSinkInterface() {}
};

}  // namespace rtc

#endif  // WEBRTC_MEDIA_BASE_VIDEOSINKINTERFACE_H_
