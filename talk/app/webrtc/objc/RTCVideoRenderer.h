#ifndef TALK_APP_WEBRTC_OBJC_RTCVIDEORENDERER_H_
#define TALK_APP_WEBRTC_OBJC_RTCVIDEORENDERER_H_

#import <Foundation/Foundation.h>

#include "CoreGraphics/CoreGraphics.h"

@class RTCI420Frame;

// What shows a video track's frames. Both selectors arrive on the thread that delivers the
// frames; a nil frame means the stream ended.
@protocol RTCVideoRenderer <NSObject>
- (void)setSize:(CGSize)size;
- (void)renderFrame:(RTCI420Frame*)frame;
@end

#endif  // TALK_APP_WEBRTC_OBJC_RTCVIDEORENDERER_H_
