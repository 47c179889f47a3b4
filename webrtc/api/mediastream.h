/*
 * Declares the stream class, built around one lock, two track lists and an observer list. Streams
 * are made through Create, as the constructor and destructor are protected and reference counting
 * decides their lifetime.
 */
#ifndef WEBRTC_API_MEDIASTREAM_H_
#define WEBRTC_API_MEDIASTREAM_H_

#include <string>
#include <vector>

#include "webrtc/api/mediastreaminterface.h"
#include "webrtc/base/criticalsection.h"

namespace webrtc {

// A labelled set of audio and video tracks. Any thread; one lock over the lists. Observers are
// told of every added or removed track, outside the lock.
class MediaStream : public MediaStreamInterface {
 public:
  static rtc::scoped_refptr<MediaStream> Create(const std::string& label);

  std::string label() const override { return label_; }
  AudioTrackVector GetAudioTracks() override;
  VideoTrackVector GetVideoTracks() override;
  rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& track_id) override;
  rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& track_id) override;
  bool AddTrack(AudioTrackInterface* track) override;
  bool AddTrack(VideoTrackInterface* track) override;
  bool RemoveTrack(AudioTrackInterface* track) override;
  bool RemoveTrack(VideoTrackInterface* track) override;
  void RegisterObserver(ObserverInterface* observer) override;
  void UnregisterObserver(ObserverInterface* observer) override;

 protected:
  explicit MediaStream(const std::string& label);
  ~MediaStream() override;

 private:
  // Both templates take lock_ themselves and notify after releasing it.
  template <typename Vector, typename Track>
  bool Add(Vector* tracks, Track* track);
  template <typename Vector, typename Track>
  bool Remove(Vector* tracks, Track* track);
  // Call this with lock_ released, or OnChanged would run inside the caller's hold.
  void Notify();

  const std::string label_;
  rtc::CriticalSection lock_;
  // The lists hold references, so a track lives at least as long as it is listed.
  AudioTrackVector audio_tracks_;
  VideoTrackVector video_tracks_;
  // Not owned: an observer must unregister before it is destroyed.
  std::vector<ObserverInterface*> observers_;
};

}  // namespace webrtc

#endif  // WEBRTC_API_MEDIASTREAM_H_
