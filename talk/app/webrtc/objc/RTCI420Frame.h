#ifndef TALK_APP_WEBRTC_OBJC_RTCI420FRAME_H_
#define TALK_APP_WEBRTC_OBJC_RTCI420FRAME_H_

#import <Foundation/Foundation.h>

#include <stddef.h>
#include <stdint.h>

// One I420 picture of a video track: the planes of a kit frame, shared, not copied.
// Threading: immutable; may be read on any thread while the caller holds it.
@interface RTCI420Frame : NSObject {
  void* frame_;  // owned cricket::VideoFrame
}

@property(nonatomic, readonly) NSUInteger width;
@property(nonatomic, readonly) NSUInteger height;
@property(nonatomic, readonly) NSUInteger chromaWidth;
@property(nonatomic, readonly) NSUInteger chromaHeight;
@property(nonatomic, readonly) NSUInteger chromaSize;
@property(nonatomic, readonly) const uint8_t* yPlane;
@property(nonatomic, readonly) const uint8_t* uPlane;
@property(nonatomic, readonly) const uint8_t* vPlane;
@property(nonatomic, readonly) NSInteger yPitch;
@property(nonatomic, readonly) NSInteger uPitch;
@property(nonatomic, readonly) NSInteger vPitch;

// Converts the picture, unrotated, into width x height pixels of 4 bytes (blue, green, red,
// alpha in memory), rows of width x 4 bytes, assuming `buffer` holds exactly that. Returns the
// bytes written, 0 on failure. `type` has no effect.
- (int)toRGB:(char*)buffer type:(int)type;
// The same into a buffer of `capacity` bytes: 0, with nothing written, when it is too small.
- (int)toRGB:(char*)buffer type:(int)type capacity:(size_t)capacity;

@end

#endif  // TALK_APP_WEBRTC_OBJC_RTCI420FRAME_H_
