/*
 * Passes frames to renderers and tells observers when the track's enabled flag or state changes.
 * Two locks split the work: renderer_lock_ covers the renderer list, state_lock_ the flag, the
 * state and the observers. No method here takes one while holding the other, which rules out a
 * lock-order deadlock between them.
 */
#include "webrtc/api/videotrack.h"

#include <algorithm>

namespace webrtc {

const char MediaStreamTrackInterface::kAudioKind[] = "audio";
const char MediaStreamTrackInterface::kVideoKind[] = "video";

rtc::scoped_refptr<VideoTrack> VideoTrack::Create(const std::string& id) {
  return new rtc::RefCountedObject<VideoTrack>(id);
}

VideoTrack::VideoTrack(const std::string& id) : id_(id), enabled_(true), state_(kLive) {}

VideoTrack::~VideoTrack() {}

// A renderer is listed once however often it is added, so one RemoveRenderer undoes it. The list
// does not own it: remove it before it is destroyed.
void VideoTrack::AddRenderer(VideoRendererInterface* renderer) {
  if (!renderer)
    return;
  rtc::CritScope lock(&renderer_lock_);
  if (std::find(renderers_.begin(), renderers_.end(), renderer) == renderers_.end())
    renderers_.push_back(renderer);
}

void VideoTrack::RemoveRenderer(VideoRendererInterface* renderer) {
  rtc::CritScope lock(&renderer_lock_);
  renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), renderer), renderers_.end());
}

size_t VideoTrack::renderer_count() const {
  rtc::CritScope lock(&renderer_lock_);
  return renderers_.size();
}

void VideoTrack::OnFrame(const cricket::VideoFrame& frame) {
  // Not through the virtual enabled(): frames may arrive while a derived track is destroyed.
  if (!VideoTrack::enabled())
    return;
  rtc::CritScope lock(&renderer_lock_);
  // A renderer must not add or remove renderers from its OnFrame, as that would change the list
  // under this loop.
  for (VideoRendererInterface* renderer : renderers_)
    renderer->OnFrame(frame);
}

bool VideoTrack::enabled() const {
  rtc::CritScope lock(&state_lock_);
  return enabled_;
}

MediaStreamTrackInterface::TrackState VideoTrack::state() const {
  rtc::CritScope lock(&state_lock_);
  return state_;
}

// Returns true even when nothing changed, unlike set_state(), which returns false then; neither
// notifies in that case.
bool VideoTrack::set_enabled(bool enable) {
  {
    rtc::CritScope lock(&state_lock_);
    if (enabled_ == enable)
      return true;
    enabled_ = enable;
  }
  Notify();
  return true;
}

bool VideoTrack::set_state(TrackState new_state) {
  {
    rtc::CritScope lock(&state_lock_);
    if (state_ == new_state)
      return false;
    state_ = new_state;
  }
  Notify();
  return true;
}

void VideoTrack::RegisterObserver(ObserverInterface* observer) {
  rtc::CritScope lock(&state_lock_);
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void VideoTrack::UnregisterObserver(ObserverInterface* observer) {
  rtc::CritScope lock(&state_lock_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Works on a copy with the lock released, so OnChanged() may register or unregister observers
// without disturbing the loop. An observer unregistered meanwhile can still get this one call and
// must outlive it.
void VideoTrack::Notify() {
  std::vector<ObserverInterface*> observers;
  {
    rtc::CritScope lock(&state_lock_);
    observers = observers_;
  }
  for (ObserverInterface* observer : observers)
    observer->OnChanged();
}

}  // namespace webrtc
