/*
 * Turns constraints into a capture format, runs a capturer at that format and connects tracks to
 * it. Starting and stopping hop to the worker with a blocking Invoke, or run in place when there
 * is no worker or the caller is already on it. Sink calls go straight to the capturer on the
 * calling thread. A SourcedVideoTrack registers its sink with the source when made and removes it
 * when destroyed.
 */
#include "webrtc/api/videosource.h"

#include "webrtc/base/logging.h"

namespace webrtc {

// The source takes ownership of capturer; a null one yields a null source.
rtc::scoped_refptr<VideoSource> VideoSource::Create(rtc::Thread* worker,
                                                    cricket::VideoCapturer* capturer,
                                                    const MediaConstraintsInterface* constraints) {
  if (!capturer) return nullptr;
  return new rtc::RefCountedObject<VideoSource>(worker, capturer, constraints);
}

VideoSource::VideoSource(rtc::Thread* worker, cricket::VideoCapturer* capturer,
                         const MediaConstraintsInterface* constraints)
    : worker_(worker), capturer_(capturer) {
  int width = 640, height = 480, fps = 30;
  FindConstraint(constraints, MediaConstraintsInterface::kMaxWidth, &width, nullptr);
  FindConstraint(constraints, MediaConstraintsInterface::kMaxHeight, &height, nullptr);
  FindConstraint(constraints, MediaConstraintsInterface::kMaxFrameRate, &fps, nullptr);
  // One bad dimension resets both, so a default is not paired with a stray value: 0x720 becomes
  // 640x480, not 640x720. A width of 1280 alone gives 1280x480.
  if (width <= 0 || height <= 0) {
    width = 640;
    height = 480;
  }
  if (fps <= 0) fps = 30;
  cricket::VideoFormat desired(width, height, cricket::VideoFormat::FpsToInterval(fps),
                               cricket::FOURCC_I420);
  // Without a match the wanted format itself is tried, so format_ is set before Restart() uses it.
  if (!capturer_->GetBestCaptureFormat(desired, &format_)) format_ = desired;
  Restart();
}

// Stops while capturer_ still exists; the members are destroyed after this body.
VideoSource::~VideoSource() { Stop(); }

void VideoSource::Restart() {
  // The lambda may use a plain this because Invoke waits for it to finish.
  if (worker_ && !worker_->IsCurrent()) {
    worker_->Invoke<bool>([this] { StartOnWorker(); return true; });
  } else {
    StartOnWorker();
  }
}

void VideoSource::Stop() {
  // Invoke needs the worker's message loop; once that has ended, the capturer is stopped on the
  // calling thread.
  if (worker_ && !worker_->IsCurrent() && worker_->RunningForTest()) {
    worker_->Invoke<bool>([this] { StopOnWorker(); return true; });
  } else {
    StopOnWorker();
  }
}

void VideoSource::StartOnWorker() {
  // Makes a repeated Restart() harmless. A failed start is only logged, and the source lives on
  // without frames.
  if (capturer_->IsRunning()) return;
  if (!capturer_->StartCapturing(format_))
    LOG(LS_WARNING) << "VideoSource: capturer did not start at " << format_.width << "x"
                    << format_.height;
}

void VideoSource::StopOnWorker() {
  if (capturer_->IsRunning()) capturer_->Stop();
}

void VideoSource::AddOrUpdateSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink,
                                  const rtc::VideoSinkWants& wants) {
  capturer_->AddOrUpdateSink(sink, wants);
}

void VideoSource::RemoveSink(rtc::VideoSinkInterface<cricket::VideoFrame>* sink) {
  capturer_->RemoveSink(sink);
}

rtc::scoped_refptr<SourcedVideoTrack> SourcedVideoTrack::Create(const std::string& id,
                                                                VideoSourceInterface* source) {
  return new rtc::RefCountedObject<SourcedVideoTrack>(id, source);
}

SourcedVideoTrack::SourcedVideoTrack(const std::string& id, VideoSourceInterface* source)
    : VideoTrack(id), source_(source) {
  // Frames may arrive from here on, so this comes last, when the VideoTrack base and source_sink_
  // are built. A null source gives a track that gets no frames from one.
  if (source_) source_->AddOrUpdateSink(&source_sink_, rtc::VideoSinkWants());
}

SourcedVideoTrack::~SourcedVideoTrack() {
  if (source_) source_->RemoveSink(&source_sink_);
}

}  // namespace webrtc
