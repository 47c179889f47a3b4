#import "zelvo_rtc/ios/RoomObserverAdapter.h"

#include <dispatch/dispatch.h>

#include <memory>

#import "zelvo_rtc/ios/RoomService.h"
#import "zelvo_rtc/ios/VideoManager.h"

// ---------------------------------------------------------------------------------------------
// RoomObserver

RoomObserver::RoomObserver(RoomService* owner) : owner_([owner retain]) {}

RoomObserver::~RoomObserver() {
  [owner_ release];
}

// Posts one delegate message; `send` runs on the main queue with the delegate of that moment.
// The block holds the owner (and whatever `send` captured) until it ran.
static void PostToDelegate(RoomService* owner, void (^send)(id<RoomDelegate> delegate)) {
  dispatch_async(dispatch_get_main_queue(), ^{
    send([owner room_delegate]);
  });
}

void RoomObserver::OnMemberEnter(const zelvo_rtc::IdName& member) {
  @autoreleasepool {
    IdName* who = [[[IdName alloc] initWithHandle:member] autorelease];
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onMemberEnter:who];
    });
  }
}

void RoomObserver::OnMemberLeave(const zelvo_rtc::IdName& member) {
  @autoreleasepool {
    IdName* who = [[[IdName alloc] initWithHandle:member] autorelease];
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onMemberLeave:who];
    });
  }
}

void RoomObserver::OnMemberOpen(const zelvo_rtc::IdName& member, int result) {
  @autoreleasepool {
    IdName* who = [[[IdName alloc] initWithHandle:member] autorelease];
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onMemberOpen:who result:result];
    });
  }
}

void RoomObserver::OnMemberClose(const zelvo_rtc::IdName& member, int result) {
  @autoreleasepool {
    IdName* who = [[[IdName alloc] initWithHandle:member] autorelease];
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onMemberClose:who result:result];
    });
  }
}

void RoomObserver::OnMemberSwitch(const zelvo_rtc::IdName& member, int result) {
  @autoreleasepool {
    IdName* who = [[[IdName alloc] initWithHandle:member] autorelease];
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onMemberSwitch:who result:result];
    });
  }
}

void RoomObserver::OnRoomClose(int room) {
  @autoreleasepool {
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onRoomClose:room];
    });
  }
}

void RoomObserver::OnJoinRoom(int room, const zelvo_rtc::IdName& me) {
  @autoreleasepool {
    IdName* who = [[[IdName alloc] initWithHandle:me] autorelease];
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onLogin:room myinfo:who];
    });
  }
}

void RoomObserver::OnGotStats(const zelvo_rtc::IdName& member,
                              const zelvo_rtc::MemberStats& stats) {
  @autoreleasepool {
    IdName* who = [[[IdName alloc] initWithHandle:member] autorelease];
    MemStats* figures = [[[MemStats alloc] initWithMembStat:&stats] autorelease];
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onMemberStats:who stat:figures];
    });
  }
}

void RoomObserver::OnDisconnect(int reason) {
  @autoreleasepool {
    PostToDelegate(owner_, ^(id<RoomDelegate> delegate) {
      [delegate onDisconnected:reason];
    });
  }
}

// ---------------------------------------------------------------------------------------------
// RoomObserverAdapter

namespace {

typedef std::shared_ptr<zelvo_rtc::IRoomObserver> SharedObserver;

// Runs `call` on the main queue; the block's copy of `observer` keeps the wrapped observer alive.
void PostCall(const SharedObserver& observer, void (^call)(zelvo_rtc::IRoomObserver* target)) {
  SharedObserver held = observer;
  dispatch_async(dispatch_get_main_queue(), ^{
    call(held.get());
  });
}

}  // namespace

RoomObserverAdapter::~RoomObserverAdapter() {}

void RoomObserverAdapter::OnMemberEnter(const zelvo_rtc::IdName& member) {
  @autoreleasepool {
    const zelvo_rtc::IdName copy = member;
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnMemberEnter(copy);
    });
  }
}

void RoomObserverAdapter::OnMemberLeave(const zelvo_rtc::IdName& member) {
  @autoreleasepool {
    const zelvo_rtc::IdName copy = member;
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnMemberLeave(copy);
    });
  }
}

void RoomObserverAdapter::OnMemberOpen(const zelvo_rtc::IdName& member, int result) {
  @autoreleasepool {
    const zelvo_rtc::IdName copy = member;
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnMemberOpen(copy, result);
    });
  }
}

void RoomObserverAdapter::OnMemberClose(const zelvo_rtc::IdName& member, int result) {
  @autoreleasepool {
    const zelvo_rtc::IdName copy = member;
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnMemberClose(copy, result);
    });
  }
}

void RoomObserverAdapter::OnMemberSwitch(const zelvo_rtc::IdName& member, int result) {
  @autoreleasepool {
    const zelvo_rtc::IdName copy = member;
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnMemberSwitch(copy, result);
    });
  }
}

void RoomObserverAdapter::OnRoomClose(int room) {
  @autoreleasepool {
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnRoomClose(room);
    });
  }
}

void RoomObserverAdapter::OnJoinRoom(int room, const zelvo_rtc::IdName& me) {
  @autoreleasepool {
    const zelvo_rtc::IdName copy = me;
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnJoinRoom(room, copy);
    });
  }
}

void RoomObserverAdapter::OnGotStats(const zelvo_rtc::IdName& member,
                                     const zelvo_rtc::MemberStats& stats) {
  @autoreleasepool {
    const zelvo_rtc::IdName who = member;
    const zelvo_rtc::MemberStats figures = stats;
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnGotStats(who, figures);
    });
  }
}

void RoomObserverAdapter::OnDisconnect(int reason) {
  @autoreleasepool {
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnDisconnect(reason);
    });
  }
}

void RoomObserverAdapter::OnConnect() {
  @autoreleasepool {
    PostCall(observer_, ^(zelvo_rtc::IRoomObserver* target) {
      target->OnConnect();
    });
  }
}

// ---------------------------------------------------------------------------------------------
// VideoWndAdapter

VideoWndAdapter::VideoWndAdapter(id<RTCVideoRenderer> view)
    : view_([view retain]), last_size_(CGSizeMake(0, 0)) {}

VideoWndAdapter::~VideoWndAdapter() {
  [view_ release];
}

void VideoWndAdapter::RenderFrame(const cricket::VideoFrame* frame) {
  if (frame) {
    SendFrameToView(view_, *frame, &last_size_);
    return;
  }
  @autoreleasepool {
    [view_ renderFrame:nil];
  }
}

void VideoWndAdapter::Clear() {
  @autoreleasepool {
    [view_ renderFrame:nil];
  }
}

bool VideoWndAdapter::SetVisible(bool show) {
  (void)show;
  @autoreleasepool {
    NSLog(@"unsupported function SetVisible");
  }
  return false;
}

bool VideoWndAdapter::GetVisible() {
  @autoreleasepool {
    NSLog(@"unsupported function GetVisible");
  }
  return false;
}

bool VideoWndAdapter::SetRect(zelvo_rtc::WndRect rect) {
  (void)rect;
  @autoreleasepool {
    NSLog(@"unsupported function SetRect");
  }
  return false;
}

bool VideoWndAdapter::GetRect(zelvo_rtc::WndRect& rect) {
  (void)rect;
  @autoreleasepool {
    NSLog(@"unsupported function GetRect");
  }
  return false;
}
