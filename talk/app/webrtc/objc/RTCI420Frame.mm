#import "talk/app/webrtc/objc/RTCI420Frame+Internal.h"

#include <limits.h>

#include "webrtc/media/base/videocommon.h"

namespace {

const cricket::VideoFrame* Frame(void* frame) {
  return static_cast<const cricket::VideoFrame*>(frame);
}

}  // namespace

@implementation RTCI420Frame

- (instancetype)initWithVideoFrame:(const cricket::VideoFrame*)frame {
  if (!frame) {
    [self release];
    return nil;
  }
  self = [super init];
  if (self)
    frame_ = frame->Copy();
  return self;
}

- (void)dealloc {
  delete Frame(frame_);
  [super dealloc];
}

- (const cricket::VideoFrame*)videoFrame {
  return Frame(frame_);
}

- (NSUInteger)width {
  return Frame(frame_)->GetWidth();
}

- (NSUInteger)height {
  return Frame(frame_)->GetHeight();
}

- (NSUInteger)chromaWidth {
  return (self.width + 1) / 2;
}

- (NSUInteger)chromaHeight {
  return (self.height + 1) / 2;
}

- (NSUInteger)chromaSize {
  return self.chromaWidth * self.chromaHeight;
}

- (const uint8_t*)yPlane {
  return Frame(frame_)->GetYPlane();
}

- (const uint8_t*)uPlane {
  return Frame(frame_)->GetUPlane();
}

- (const uint8_t*)vPlane {
  return Frame(frame_)->GetVPlane();
}

- (NSInteger)yPitch {
  return Frame(frame_)->GetYPitch();
}

- (NSInteger)uPitch {
  return Frame(frame_)->GetUPitch();
}

- (NSInteger)vPitch {
  return Frame(frame_)->GetVPitch();
}

- (int)toRGB:(char*)buffer type:(int)type {
  size_t w = Frame(frame_)->GetWidth(), h = Frame(frame_)->GetHeight();
  if (w == 0 || h == 0 || w > SIZE_MAX / 4 / h)
    return 0;
  return [self toRGB:buffer type:type capacity:w * h * 4];
}

- (int)toRGB:(char*)buffer type:(int)type capacity:(size_t)capacity {
  (void)type;
  const cricket::VideoFrame* frame = Frame(frame_);
  size_t w = frame->GetWidth(), h = frame->GetHeight();
  if (!buffer || w == 0 || h == 0 || w > INT_MAX / 4 || h > SIZE_MAX / (w * 4))
    return 0;
  size_t needed = w * h * 4;
  if (capacity < needed || needed > INT_MAX)
    return 0;
  size_t written = frame->ConvertToRGBBuffer(cricket::FOURCC_ARGB, reinterpret_cast<uint8_t*>(buffer),
                                             capacity, static_cast<int>(w * 4));
  return written == needed ? static_cast<int>(written) : 0;
}

@end
