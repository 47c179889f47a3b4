#ifndef WEBRTC_API_VIDEOSOURCE_H_
#define WEBRTC_API_VIDEOSOURCE_H_

#include <memory>

#include "webrtc/api/mediaconstraintsinterface.h"
#include "webrtc/api/videosourceinterface.h"
#include "webrtc/api/videotrack.h"
#include "webrtc/base/thread.h"

namespace webrtc {

// Owns a capturer and runs it on the worker thread. The capture format is the capturer's best
// match for "maxWidth"/"maxHeight"/"maxFrameRate" of the constraints, 640x480 at 30 frames/s
// where they say nothing. Sinks are the capturer's sinks (its own lock).
class VideoSource : public VideoSourceInterface {
 public:
  static rtc::scoped_refptr<VideoSource> Create(rtc::Thread* worker,
                                                cricket::VideoCapturer* capturer,
                                                const MediaConstraintsInterface* constraints);

  cricket::VideoCapturer* GetVideoCapturer() override { return capturer_.get(); }
  void Stop() override;
  void Restart() override;
  const cricket::VideoFormat& format() const { return format_; }

  void AddOrUpdateSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink) override;

 protected:
  VideoSource(rtc::Thread* worker, cricket::VideoCapturer* capturer,
              const MediaConstraintsInterface* constraints);
  ~VideoSource() override;

 private:
  void StartOnWorker();
  void StopOnWorker();

  rtc::Thread* const worker_;
  std::unique_ptr<cricket::VideoCapturer> capturer_;
  cricket::VideoFormat format_;
};

// A local video track fed by a source; it holds the source and leaves its sinks when it goes.
class SourcedVideoTrack : public VideoTrack {
 public:
  static rtc::scoped_refptr<SourcedVideoTrack> Create(const std::string& id,
                                                      VideoSourceInterface* source);
  VideoSourceInterface* GetSource() const { return source_.get(); }

 protected:
  SourcedVideoTrack(const std::string& id, VideoSourceInterface* source);
  ~SourcedVideoTrack() override;

 private:
  // What the source is given as its sink: a member, so the capture thread never calls through
  // this object's own vtable while the object is still being made or taken apart.
  class SourceSink : public rtc::VideoSinkInterface<cricket::VideoFrame> {
   public:
    explicit SourceSink(SourcedVideoTrack* owner) : owner_(owner) {}
    void OnFrame(const cricket::VideoFrame& frame) override { owner_->VideoTrack::OnFrame(frame); }

   private:
    SourcedVideoTrack* const owner_;
  };

  const rtc::scoped_refptr<VideoSourceInterface> source_;
  SourceSink source_sink_{this};
};

}  // namespace webrtc

#endif  // WEBRTC_API_VIDEOSOURCE_H_
