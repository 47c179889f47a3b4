#ifndef ZELVO_RTC_IOS_MYVIEORENDER_H_
#define ZELVO_RTC_IOS_MYVIEORENDER_H_

#import <AppKit/AppKit.h>

#include "CoreGraphics/CoreGraphics.h"
#import "talk/app/webrtc/objc/RTCVideoRenderer.h"

namespace cricket {
class VideoFrame;
}

// A view that keeps the newest picture as 32-bit pixels (blue, green, red, alpha in memory,
// width x 4 bytes a row, top row first) and draws it centred and scaled to fit on black.
// Threading: setSize:, renderFrame: and RenderFrame: come from video delivery threads (the window
// manager's lock may be held); they and drawing take _lock, the last lock in the lock order.
// refresh, setDisplay: and setRect: post their work to the main queue; drawRect: runs on the
// main thread.
@interface MyVieoRender : NSView <RTCVideoRenderer> {
  float _width;
  float _height;
  int _length;
  unsigned char* _buffer;  // owned, _length bytes
  NSLock* _lock;
}

- (instancetype)initWithFrame:(CGRect)frame;
- (void)drawRect:(CGRect)rect;
- (void)drawImage:(CGRect)rect inContext:(CGContextRef)context;
- (void)setSize:(CGSize)size;
- (void)renderFrame:(RTCI420Frame*)frame;
- (void)RenderFrame:(const cricket::VideoFrame*)frame;
- (void)refresh;
- (void)setDisplay:(int)show;
- (int)getDisplay;
- (void)setRect:(CGRect)rect;
- (CGRect)getRect;

@end

#endif  // ZELVO_RTC_IOS_MYVIEORENDER_H_
