#ifndef ZELVO_RTC_IOS_VIDEOMANAGER_H_
#define ZELVO_RTC_IOS_VIDEOMANAGER_H_

#import <Foundation/Foundation.h>

#include <atomic>
#include <string>
#include <vector>

#include "CoreGraphics/CoreGraphics.h"
#import "talk/app/webrtc/objc/RTCVideoRenderer.h"
#include "zelvo_rtc/janus_video_render.h"

// Hands a frame to a view with its rotation applied: setSize: first when the size differs from
// *last_size (which is updated), then renderFrame: with a frame object made for the call. A
// frame without pixels is dropped. Runs on the delivering thread inside its own pool.
void SendFrameToView(id<RTCVideoRenderer> view, const cricket::VideoFrame& frame,
                     CGSize* last_size);

// One entry of the renderer pool: passes the frames of its track to one host view.
// Threading: Set and Clear on the host's thread; RenderFrame on the track's delivery thread
// (under the track's renderer lock), where the last size is touched.
class VideoRendererAdapter2 : public zelvo_rtc::RenderBase {
 public:
  VideoRendererAdapter2(id<RTCVideoRenderer> view, int type);
  ~VideoRendererAdapter2() override;

  void RenderFrame(const cricket::VideoFrame* frame) override;
  void Set(webrtc::VideoTrackInterface* track, const std::string& name) override;
  void Clear() override;

  id<RTCVideoRenderer> view() const { return view_; }
  int type() const { return type_; }
  void set_type(int type) { type_ = type; }

 private:
  id<RTCVideoRenderer> view_;  // retained
  CGSize last_size_;
  std::atomic<int> type_;  // 0: frames are dropped; set on the host's thread
};

// The facade's renderer pool: host views registered by number, bound to kit video tracks.
// Threading: not locked; the host registers, binds and clears entries from one thread.
class VideoPoolMgr : public zelvo_rtc::IVideoManager {
 public:
  VideoPoolMgr() {}
  ~VideoPoolMgr() {}  // frees the vector, not the entries

  bool SetDisplayStyle(const std::string& name, int style) override;
  bool AddRenderer(webrtc::VideoTrackInterface* track, const std::string& name,
                   int type) override;
  int DelRenderer(webrtc::VideoTrackInterface* track) override;
  bool DelRenderer(const std::string& name) override;

  // False when the view was registered already (its type is then updated).
  bool RegisterRender(int type, id<RTCVideoRenderer> view);
  VideoRendererAdapter2* FindRender(const std::string& name);
  // Deletes every entry.
  void ClearRenders();

  size_t size() const { return renders_.size(); }

 private:
  std::vector<VideoRendererAdapter2*> renders_;  // owned, in registration order
};

#endif  // ZELVO_RTC_IOS_VIDEOMANAGER_H_
