#ifndef WEBRTC_API_VIDEOTRACK_H_
#define WEBRTC_API_VIDEOTRACK_H_

#include <string>
#include <vector>

#include "webrtc/api/mediastreaminterface.h"
#include "webrtc/base/criticalsection.h"

namespace webrtc {

// A video track that fans its source's frames out to its renderers.
// Threading: any thread may add or remove renderers; frames arrive on the source's delivery
// thread. One renderer lock guards the renderer list and is held while a renderer runs, so
// RemoveRenderer waits for a frame in progress and no frame follows it.
class VideoTrack : public VideoTrackInterface,
                   public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  static rtc::scoped_refptr<VideoTrack> Create(const std::string& id);

  void AddRenderer(VideoRendererInterface* renderer) override;
  void RemoveRenderer(VideoRendererInterface* renderer) override;
  size_t renderer_count() const;

  // The source's frames; dropped while the track is disabled.
  void OnFrame(const cricket::VideoFrame& frame) override;

  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return id_; }
  bool enabled() const override;
  TrackState state() const override;
  bool set_enabled(bool enable) override;
  bool set_state(TrackState new_state) override;
  void RegisterObserver(ObserverInterface* observer) override;
  void UnregisterObserver(ObserverInterface* observer) override;

 protected:
  explicit VideoTrack(const std::string& id);
  ~VideoTrack() override;

 private:
  void Notify();

  const std::string id_;
  rtc::CriticalSection renderer_lock_;
  std::vector<VideoRendererInterface*> renderers_;
  rtc::CriticalSection state_lock_;
  bool enabled_;
  TrackState state_;
  std::vector<ObserverInterface*> observers_;
};

}  // namespace webrtc

#endif  // WEBRTC_API_VIDEOTRACK_H_
