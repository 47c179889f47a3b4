#include "zelvo_rtc/janus_video_render.h"

namespace zelvo_rtc {

IVideoManager* curVdoMgr = nullptr;

RenderBase::~RenderBase() { Clear(); }

void RenderBase::SetTrack(webrtc::VideoTrackInterface* track) {
  if (track_)
    track_->RemoveRenderer(this);
  // The new reference is taken before the old one is dropped, so re-attaching the same track
  // never lets it go away in between.
  track_ = track;
  if (track_)
    track_->AddRenderer(this);
}

void RenderBase::Set(webrtc::VideoTrackInterface* track, const std::string& name) {
  SetTrack(track);
  name_ = name;
}

void RenderBase::Clear() {
  if (track_) {
    track_->RemoveRenderer(this);
    track_ = nullptr;
  }
  name_.clear();
}

void IVideoManager::OnGotStats(const std::string&, const MemberStats&) {}
void IVideoManager::RenderFrame(const std::string&, cricket::VideoFrame*) {}

IVideoManager* IVideoManager::current() { return curVdoMgr; }
void IVideoManager::SetInstance(IVideoManager* pool) { curVdoMgr = pool; }

}  // namespace zelvo_rtc
