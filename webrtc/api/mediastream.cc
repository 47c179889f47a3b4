/*
 * Keeps a stream's audio and video tracks and reports changes to its observers. The typed AddTrack
 * and RemoveTrack calls pick a list and share the Add and Remove templates, which change it under
 * lock_ and call Notify after releasing the lock. GetAudioTracks and GetVideoTracks return copies,
 * so a caller can walk them without the lock.
 */
#include "webrtc/api/mediastream.h"

#include <algorithm>

namespace webrtc {

rtc::scoped_refptr<MediaStream> MediaStream::Create(const std::string& label) {
  return new rtc::RefCountedObject<MediaStream>(label);
}

MediaStream::MediaStream(const std::string& label) : label_(label) {}
MediaStream::~MediaStream() {}

AudioTrackVector MediaStream::GetAudioTracks() {
  rtc::CritScope lock(&lock_);
  return audio_tracks_;
}

VideoTrackVector MediaStream::GetVideoTracks() {
  rtc::CritScope lock(&lock_);
  return video_tracks_;
}

namespace {

template <typename Vector>
typename Vector::value_type FindById(const Vector& tracks, const std::string& id) {
  for (const auto& track : tracks) {
    if (track->id() == id)
      return track;
  }
  return nullptr;
}

}  // namespace

rtc::scoped_refptr<AudioTrackInterface> MediaStream::FindAudioTrack(const std::string& id) {
  rtc::CritScope lock(&lock_);
  return FindById(audio_tracks_, id);
}

rtc::scoped_refptr<VideoTrackInterface> MediaStream::FindVideoTrack(const std::string& id) {
  rtc::CritScope lock(&lock_);
  return FindById(video_tracks_, id);
}

template <typename Vector, typename Track>
bool MediaStream::Add(Vector* tracks, Track* track) {
  if (!track)
    return false;
  {
    rtc::CritScope lock(&lock_);
    // Tracks are told apart by id here: a second object with a listed id is refused and no
    // observer is called.
    if (FindById(*tracks, track->id()))
      return false;
    tracks->push_back(track);
  }
  Notify();
  return true;
}

template <typename Vector, typename Track>
bool MediaStream::Remove(Vector* tracks, Track* track) {
  {
    rtc::CritScope lock(&lock_);
    // Matches by pointer, not by id as Add does, so a different object with the same id removes
    // nothing.
    auto it = std::find(tracks->begin(), tracks->end(), track);
    if (it == tracks->end())
      return false;
    tracks->erase(it);
  }
  Notify();
  return true;
}

bool MediaStream::AddTrack(AudioTrackInterface* track) { return Add(&audio_tracks_, track); }
bool MediaStream::AddTrack(VideoTrackInterface* track) { return Add(&video_tracks_, track); }
bool MediaStream::RemoveTrack(AudioTrackInterface* track) { return Remove(&audio_tracks_, track); }
bool MediaStream::RemoveTrack(VideoTrackInterface* track) { return Remove(&video_tracks_, track); }

void MediaStream::RegisterObserver(ObserverInterface* observer) {
  rtc::CritScope lock(&lock_);
  // Repeated registrations are ignored, so an observer gets one call per change.
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void MediaStream::UnregisterObserver(ObserverInterface* observer) {
  rtc::CritScope lock(&lock_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void MediaStream::Notify() {
  std::vector<ObserverInterface*> observers;
  {
    rtc::CritScope lock(&lock_);
    // Copied so that OnChanged runs without lock_ held and an observer can register or unregister
    // without disturbing the loop below.
    observers = observers_;
  }
  for (ObserverInterface* observer : observers)
    observer->OnChanged();
}

}  // namespace webrtc
