#ifndef WEBRTC_MEDIA_BASE_VIDEOCAPTURER_H_
#define WEBRTC_MEDIA_BASE_VIDEOCAPTURER_H_

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/messagehandler.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/media/base/videocommon.h"
#include "webrtc/media/base/videoframe.h"
#include "webrtc/media/base/videosourceinterface.h"

namespace rtc {
class Thread;
}

namespace cricket {

// Base of every video source that captures by itself (cameras, screens, windows).
// Threading: formats, state and start/stop belong to the thread the capturer was made for (or
// the one that starts it); frames enter OnFrame on whatever thread captures them. The sink list
// has its own lock, held while frames are handed out, so a sink removed by RemoveSink gets no
// further frame once the call has returned.
class VideoCapturer : public sigslot::has_slots<>,
                      public rtc::MessageHandler,
                      public rtc::VideoSourceInterface<VideoFrame> {
 public:
  explicit VideoCapturer(rtc::Thread* thread);
  ~VideoCapturer() override;

  // Null until SetSupportedFormats.
  const std::vector<VideoFormat>* GetSupportedFormats() const;
  // The supported format nearest to `desired` (size first, then frame rate), or `desired` itself
  // when no formats are known. False only for a null `best`.
  virtual bool GetBestCaptureFormat(const VideoFormat& desired, VideoFormat* best);

  // Start(format) and the state it reports; true when starting or running.
  bool StartCapturing(const VideoFormat& format);

  virtual CaptureState Start(const VideoFormat& format) = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsScreencast() const = 0;
  // The pixel formats the capturer delivers best, most wanted first.
  virtual bool GetPreferredFourccs(std::vector<uint32_t>* fourccs) = 0;

  // Null when no format is set.
  const VideoFormat* GetCaptureFormat() const { return capture_format_.get(); }
  CaptureState capture_state() const { return capture_state_; }

  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override;
  // Number of sinks now registered.
  size_t sink_count() const;

  // Nothing of its own; subclasses handle their own messages.
  void OnMessage(rtc::Message* msg) override;

  // Emitted on every change of the capture state, on the thread that changes it.
  sigslot::signal2<VideoCapturer*, CaptureState> SignalStateChange;

  rtc::Thread* thread() const { return thread_; }

 protected:
  // Hands one frame of `capturer` to every sink (turned upright for the sinks that ask for it).
  void OnFrame(VideoCapturer* capturer, const VideoFrame* frame);

  void SetCaptureState(CaptureState state);
  void SetCaptureFormat(const VideoFormat* format);
  void SetSupportedFormats(const std::vector<VideoFormat>& formats);

 private:
  rtc::Thread* const thread_;
  CaptureState capture_state_;
  std::unique_ptr<VideoFormat> capture_format_;
  std::unique_ptr<std::vector<VideoFormat>> supported_formats_;

  rtc::CriticalSection sinks_lock_;
  std::vector<std::pair<rtc::VideoSinkInterface<VideoFrame>*, rtc::VideoSinkWants>> sinks_;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_VIDEOCAPTURER_H_
