#ifndef ZELVO_RTC_IOS_ROOMOBSERVERADAPTER_H_
#define ZELVO_RTC_IOS_ROOMOBSERVERADAPTER_H_

#import <Foundation/Foundation.h>

#include <memory>

#include "CoreGraphics/CoreGraphics.h"
#import "talk/app/webrtc/objc/RTCVideoRenderer.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_video_manager.h"

@class RoomService;

// Room events of the facade's room object turned into RoomDelegate messages of its owner, sent
// on the main queue in the order the events happened.
// Threading: called on "ZVSignal"; the records are converted there, the delegate is looked up and
// messaged on the main queue. Each posted block holds the owner.
class RoomObserver : public zelvo_rtc::IRoomObserver {
 public:
  explicit RoomObserver(RoomService* owner);
  ~RoomObserver() override;

  void OnMemberEnter(const zelvo_rtc::IdName& member) override;
  void OnMemberLeave(const zelvo_rtc::IdName& member) override;
  void OnMemberOpen(const zelvo_rtc::IdName& member, int result) override;
  void OnMemberClose(const zelvo_rtc::IdName& member, int result) override;
  void OnMemberSwitch(const zelvo_rtc::IdName& member, int result) override;
  void OnRoomClose(int room) override;
  void OnJoinRoom(int room, const zelvo_rtc::IdName& me) override;
  void OnGotStats(const zelvo_rtc::IdName& member, const zelvo_rtc::MemberStats& stats) override;
  void OnDisconnect(int reason) override;

 private:
  RoomService* owner_;  // retained
};

// Wraps a host's room observer and makes each of its calls on the main queue instead of
// "ZVSignal", with copies of the records taken at the moment of the call.
// Threading: called on "ZVSignal"; the wrapped observer is called on the main thread only. The
// wrapped observer is deleted once the adapter is gone and no posted call is pending.
class __attribute__((visibility("default"))) RoomObserverAdapter
    : public zelvo_rtc::IRoomObserver {
 public:
  explicit RoomObserverAdapter(zelvo_rtc::IRoomObserver* observer) : observer_(observer) {}
  ~RoomObserverAdapter() override;

  void OnMemberEnter(const zelvo_rtc::IdName& member) override;
  void OnMemberLeave(const zelvo_rtc::IdName& member) override;
  void OnMemberOpen(const zelvo_rtc::IdName& member, int result) override;
  void OnMemberClose(const zelvo_rtc::IdName& member, int result) override;
  void OnMemberSwitch(const zelvo_rtc::IdName& member, int result) override;
  void OnRoomClose(int room) override;
  void OnJoinRoom(int room, const zelvo_rtc::IdName& me) override;
  void OnGotStats(const zelvo_rtc::IdName& member, const zelvo_rtc::MemberStats& stats) override;
  void OnDisconnect(int reason) override;
  void OnConnect() override;

 private:
  std::shared_ptr<zelvo_rtc::IRoomObserver> observer_;  // shared with the posted calls
};

// A window of the window manager over a host view.
// Threading: RenderFrame and Clear come from the thread delivering the frame, with the window
// manager's lock held; the view is messaged there (it takes its own lock inside), and the last
// size is touched only there.
class VideoWndAdapter : public zelvo_rtc::IVideoWnd {
 public:
  explicit VideoWndAdapter(id<RTCVideoRenderer> view);
  ~VideoWndAdapter() override;

  void RenderFrame(const cricket::VideoFrame* frame) override;
  void Clear() override;
  bool SetVisible(bool show) override;
  bool GetVisible() override;
  bool SetRect(zelvo_rtc::WndRect rect) override;
  bool GetRect(zelvo_rtc::WndRect& rect) override;

  id<RTCVideoRenderer> view() const { return view_; }

 private:
  id<RTCVideoRenderer> view_;  // retained
  CGSize last_size_;
};

#endif  // ZELVO_RTC_IOS_ROOMOBSERVERADAPTER_H_
