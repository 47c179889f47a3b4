#ifndef TALK_APP_WEBRTC_OBJC_RTCI420FRAME_INTERNAL_H_
#define TALK_APP_WEBRTC_OBJC_RTCI420FRAME_INTERNAL_H_

#import "talk/app/webrtc/objc/RTCI420Frame.h"

#include "webrtc/media/base/videoframe.h"

@interface RTCI420Frame (Internal)
// Keeps a copy of `frame` (sharing its pixels); nil for a null frame.
- (instancetype)initWithVideoFrame:(const cricket::VideoFrame*)frame;
- (const cricket::VideoFrame*)videoFrame;
@end

#endif  // TALK_APP_WEBRTC_OBJC_RTCI420FRAME_INTERNAL_H_
