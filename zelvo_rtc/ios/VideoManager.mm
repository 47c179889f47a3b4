#import "zelvo_rtc/ios/VideoManager.h"

#include <memory>

#import "talk/app/webrtc/objc/RTCI420Frame+Internal.h"

void SendFrameToView(id<RTCVideoRenderer> view, const cricket::VideoFrame& frame,
                     CGSize* last_size) {
  @autoreleasepool {
    std::unique_ptr<cricket::VideoFrame> rotated(frame.CopyWithRotationApplied());
    if (!rotated)
      return;
    CGSize size = CGSizeMake(rotated->width(), rotated->height());
    if (!CGSizeEqualToSize(size, *last_size)) {
      *last_size = size;
      [view setSize:size];
    }
    RTCI420Frame* picture = [[RTCI420Frame alloc] initWithVideoFrame:rotated.get()];
    [view renderFrame:picture];
    [picture release];
  }
}

VideoRendererAdapter2::VideoRendererAdapter2(id<RTCVideoRenderer> view, int type)
    : view_([view retain]), last_size_(CGSizeMake(0, 0)), type_(type) {}

VideoRendererAdapter2::~VideoRendererAdapter2() {
  // Detached first, so no frame of the track can reach the view once it is released.
  RenderBase::Clear();
  [view_ release];
}

void VideoRendererAdapter2::RenderFrame(const cricket::VideoFrame* frame) {
  if (type_ == 0 || !frame)
    return;
  SendFrameToView(view_, *frame, &last_size_);
}

void VideoRendererAdapter2::Set(webrtc::VideoTrackInterface* track, const std::string& name) {
  RenderBase::Set(track, name);
}

void VideoRendererAdapter2::Clear() {
  RenderBase::Clear();
  @autoreleasepool {
    [view_ renderFrame:nil];
  }
}

bool VideoPoolMgr::RegisterRender(int type, id<RTCVideoRenderer> view) {
  for (VideoRendererAdapter2* entry : renders_) {
    if (entry->view() == view) {
      entry->set_type(type);
      return false;
    }
  }
  renders_.push_back(new VideoRendererAdapter2(view, type));
  return true;
}

VideoRendererAdapter2* VideoPoolMgr::FindRender(const std::string& name) {
  for (VideoRendererAdapter2* entry : renders_) {
    if (entry->name() == name)
      return entry;
  }
  return nullptr;
}

bool VideoPoolMgr::AddRenderer(webrtc::VideoTrackInterface* track, const std::string& name,
                               int type) {
  if (VideoRendererAdapter2* bound = FindRender(name)) {
    NSLog(@"set exist tracker");
    bound->SetTrack(track);
    return true;
  }
  for (VideoRendererAdapter2* entry : renders_) {
    if (entry->type() == type && entry->name().empty()) {
      entry->Set(track, name);
      return true;
    }
  }
  NSLog(@"unable to find render with %p", static_cast<void*>(track));
  return false;
}

bool VideoPoolMgr::DelRenderer(const std::string& name) {
  VideoRendererAdapter2* entry = FindRender(name);
  if (!entry)
    return false;
  entry->Clear();
  return true;
}

int VideoPoolMgr::DelRenderer(webrtc::VideoTrackInterface* track) {
  if (!track)
    return 0;
  int cleared = 0;
  for (VideoRendererAdapter2* entry : renders_) {
    if (entry->track() == track) {
      entry->Clear();
      ++cleared;
    }
  }
  return cleared;
}

bool VideoPoolMgr::SetDisplayStyle(const std::string& name, int style) {
  (void)style;
  if (!FindRender(name)) {
    NSLog(@"SetDisplayStyle unable to find render %s", name.c_str());
    return false;
  }
  NSLog(@"unsupported function SetDisplay");
  return true;
}

void VideoPoolMgr::ClearRenders() {
  for (VideoRendererAdapter2* entry : renders_)
    delete entry;
  renders_.clear();
}
