#ifndef ZELVO_RTC_JANUS_VIDEO_RENDER_H_
#define ZELVO_RTC_JANUS_VIDEO_RENDER_H_

#include <string>

#include "webrtc/api/mediastreaminterface.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/media/base/videoframe.h"
#include "zelvo_rtc/member_stats.h"

namespace zelvo_rtc {

// A renderer bound to at most one video track and one stream name; subclasses decide where the
// frames go. Set and Clear are not locked: the owner calls them from one thread at a time.
// Frames arrive on the track's delivery thread under the track's renderer lock, which
// RemoveRenderer also takes, so no frame reaches a render once Clear or the destructor returned.
class RenderBase : public webrtc::VideoRendererInterface {
 public:
  ~RenderBase() override;

  void RenderFrame(const cricket::VideoFrame* frame) override = 0;
  // Binds to `track` (null only detaches) and takes the name.
  virtual void Set(webrtc::VideoTrackInterface* track, const std::string& name);
  // Detaches from the track, if any, and empties the name.
  virtual void Clear();

  // Detaches from the current track and attaches to `track`; the same track is re-attached.
  void SetTrack(webrtc::VideoTrackInterface* track);

  webrtc::VideoTrackInterface* track() const { return track_.get(); }
  const std::string& name() const { return name_; }

 private:
  rtc::scoped_refptr<webrtc::VideoTrackInterface> track_;
  std::string name_;
};

// A renderer pool the host can reach. The current pool is installed by the host facade and only
// read by the host; it is neither owned nor locked.
class IVideoManager {
 public:
  virtual void OnGotStats(const std::string& name, const MemberStats& stats);
  virtual void RenderFrame(const std::string& name, cricket::VideoFrame* frame);
  virtual bool SetDisplayStyle(const std::string& name, int style) = 0;
  virtual bool AddRenderer(webrtc::VideoTrackInterface* track, const std::string& name,
                           int type) = 0;
  // Number of renderers detached.
  virtual int DelRenderer(webrtc::VideoTrackInterface* track) = 0;
  virtual bool DelRenderer(const std::string& name) = 0;

  static IVideoManager* current();
  static void SetInstance(IVideoManager* pool);

 protected:
  ~IVideoManager() {}
};

extern IVideoManager* curVdoMgr;

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_VIDEO_RENDER_H_
