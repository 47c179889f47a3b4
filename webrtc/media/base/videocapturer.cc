/*
 * Provides the shared part of a video capturer: format choice, capture state and delivery of
 * frames to sinks. A subclass implements Start, publishes its formats and passes frames to
 * OnFrame, which hands them to the registered sinks under sinks_lock_.
 */
#include "webrtc/media/base/videocapturer.h"

#include <stdlib.h>

#include <algorithm>
#include <limits>


namespace cricket {

VideoCapturer::VideoCapturer(rtc::Thread* thread)
    : thread_(thread), capture_state_(CS_STOPPED) {}

VideoCapturer::~VideoCapturer() {}

const std::vector<VideoFormat>* VideoCapturer::GetSupportedFormats() const {
  return supported_formats_.get();
}

bool VideoCapturer::GetBestCaptureFormat(const VideoFormat& desired, VideoFormat* best) {
  if (!best)
    return false;
  if (!supported_formats_ || supported_formats_->empty()) {
    *best = desired;
    return true;
  }
  const VideoFormat* pick = nullptr;
  int64_t pick_size = std::numeric_limits<int64_t>::max();
  int64_t pick_rate = std::numeric_limits<int64_t>::max();
  for (const VideoFormat& f : *supported_formats_) {
    // Size distance is the sum of both differences: for a desired 640x480, 640x360 scores 120 and
    // beats 1280x720 at 880. Rate only breaks ties in size, and on a full tie the earlier entry
    // stays.
    const int64_t size = std::abs(f.width - desired.width) + std::abs(f.height - desired.height);
    const int64_t rate = std::abs(static_cast<int64_t>(f.framerate()) - desired.framerate());
    if (size < pick_size || (size == pick_size && rate < pick_rate)) {
      pick = &f;
      pick_size = size;
      pick_rate = rate;
    }
  }
  *best = *pick;
  // A device that does not state its rate runs at the one asked for.
  if (best->interval <= 0)
    best->interval = desired.interval;
  return true;
}

bool VideoCapturer::StartCapturing(const VideoFormat& format) {
  const CaptureState result = Start(format);
  if (result == CS_FAILED || result == CS_NO_DEVICE)
    return false;
  // Failed starts returned above, so they neither change the stored state nor emit a signal.
  SetCaptureState(result);
  return result == CS_STARTING || result == CS_RUNNING;
}

void VideoCapturer::AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                                    const rtc::VideoSinkWants& wants) {
  if (!sink)
    return;
  rtc::CritScope lock(&sinks_lock_);
  for (auto& entry : sinks_) {
    if (entry.first == sink) {
      // Replacing the wants keeps each sink in the list once, so it gets a frame once.
      entry.second = wants;
      return;
    }
  }
  // The list holds plain pointers without ownership; a sink must be removed before it is
  // destroyed.
  sinks_.emplace_back(sink, wants);
}

void VideoCapturer::RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) {
  rtc::CritScope lock(&sinks_lock_);
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                              [sink](const auto& entry) { return entry.first == sink; }),
               sinks_.end());
}

size_t VideoCapturer::sink_count() const {
  rtc::CritScope lock(&sinks_lock_);
  return sinks_.size();
}

void VideoCapturer::OnMessage(rtc::Message*) {}

void VideoCapturer::OnFrame(VideoCapturer*, const VideoFrame* frame) {
  if (!frame)
    return;
  // The lock is held while sinks run, so a slow sink delays AddOrUpdateSink and RemoveSink on
  // other threads. A sink must not change the list from its own OnFrame, as this loop is walking
  // it.
  rtc::CritScope lock(&sinks_lock_);
  std::unique_ptr<VideoFrame> upright;
  for (const auto& entry : sinks_) {
    if (entry.second.rotation_applied && frame->GetVideoRotation() != webrtc::kVideoRotation_0) {
      // The rotated copy is made for the first sink that needs it and shared by the rest; if no
      // copy can be made, those sinks miss this frame.
      if (!upright)
        upright.reset(frame->CopyWithRotationApplied());
      if (upright)
        entry.first->OnFrame(*upright);
    } else {
      entry.first->OnFrame(*frame);
    }
  }
}

void VideoCapturer::SetCaptureState(CaptureState state) {
  if (state == capture_state_)
    return;
  // The state is stored before the signal, so a slot that calls capture_state() sees the new
  // value.
  capture_state_ = state;
  SignalStateChange(this, state);
}

void VideoCapturer::SetCaptureFormat(const VideoFormat* format) {
  capture_format_.reset(format ? new VideoFormat(*format) : nullptr);
}

void VideoCapturer::SetSupportedFormats(const std::vector<VideoFormat>& formats) {
  // Replacing the vector invalidates pointers obtained earlier from GetSupportedFormats.
  supported_formats_.reset(new std::vector<VideoFormat>(formats));
}

}  // namespace cricket
