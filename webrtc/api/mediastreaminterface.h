#ifndef WEBRTC_API_MEDIASTREAMINTERFACE_H_
#define WEBRTC_API_MEDIASTREAMINTERFACE_H_

#include <string>
#include <vector>

#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/media/base/videoframe.h"
#include "webrtc/media/base/videosourceinterface.h"

namespace webrtc {

// Told when a track or stream changes (state, enabled flag, track list); on the changing thread.
class ObserverInterface {
 public:
  virtual void OnChanged() = 0;

 protected:
  virtual ~ObserverInterface() {}
};

class NotifierInterface {
 public:
  virtual void RegisterObserver(ObserverInterface* observer) = 0;
  virtual void UnregisterObserver(ObserverInterface* observer) = 0;

  virtual ~NotifierInterface() {}
};

class MediaStreamTrackInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  enum TrackState { kInitializing, kLive, kEnded, kFailed };

  static const char kAudioKind[];
  static const char kVideoKind[];

  virtual std::string kind() const = 0;
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  virtual TrackState state() const = 0;
  virtual bool set_enabled(bool enable) = 0;
  virtual bool set_state(TrackState new_state) = 0;

 protected:
  ~MediaStreamTrackInterface() override {}
};

// A sink that shows frames: OnFrame hands each frame to RenderFrame. Frames arrive on the
// track's delivery thread, under the track's renderer lock.
class VideoRendererInterface : public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  void OnFrame(const cricket::VideoFrame& frame) override { RenderFrame(&frame); }
  ~VideoRendererInterface() override {}
  virtual void RenderFrame(const cricket::VideoFrame* frame) = 0;
};

class VideoTrackInterface : public MediaStreamTrackInterface {
 public:
  // A renderer is added once; it gets every frame until RemoveRenderer returns.
  virtual void AddRenderer(VideoRendererInterface* renderer) = 0;
  virtual void RemoveRenderer(VideoRendererInterface* renderer) = 0;

 protected:
  ~VideoTrackInterface() override {}
};

class AudioTrackInterface : public MediaStreamTrackInterface {
 public:
  // The level of the track's signal, 0 to 32767, where known.
  virtual bool GetSignalLevel(int* level) { (void)level; return false; }

 protected:
  ~AudioTrackInterface() override {}
};

typedef std::vector<rtc::scoped_refptr<AudioTrackInterface>> AudioTrackVector;
typedef std::vector<rtc::scoped_refptr<VideoTrackInterface>> VideoTrackVector;

class MediaStreamInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  virtual std::string label() const = 0;

  virtual AudioTrackVector GetAudioTracks() = 0;
  virtual VideoTrackVector GetVideoTracks() = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& track_id) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& track_id) = 0;

  virtual bool AddTrack(AudioTrackInterface* track) = 0;
  virtual bool AddTrack(VideoTrackInterface* track) = 0;
  virtual bool RemoveTrack(AudioTrackInterface* track) = 0;
  virtual bool RemoveTrack(VideoTrackInterface* track) = 0;

 protected:
  ~MediaStreamInterface() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_API_MEDIASTREAMINTERFACE_H_
