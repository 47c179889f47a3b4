#import "tests/zelvo_rtc/ios/objc_test_util.h"

#include <dispatch/dispatch.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#import "platform/apple/raster_graphics_context.h"
#import "talk/app/webrtc/objc/RTCI420Frame.h"

namespace objc_test {

bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

bool DrainUntil(bool (^done)(void), int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    @autoreleasepool {
      dispatch_main_queue_drain_np(10);
    }
  }
  return true;
}

void Drain(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    @autoreleasepool {
      dispatch_main_queue_drain_np(10);
    }
  }
}

cricket::WebRtcVideoFrame* MakeFrame(int w, int h, int white_columns,
                                     webrtc::VideoRotation rotation) {
  cricket::WebRtcVideoFrame plain;
  plain.InitToEmptyBuffer(w, h, 1000);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = plain.GetYPlane() + y * plain.GetYPitch();
    for (int x = 0; x < w; ++x)
      row[x] = x < white_columns ? 255 : 0;
  }
  for (int y = 0; y < (h + 1) / 2; ++y) {
    memset(plain.GetUPlane() + y * plain.GetUPitch(), 128, (w + 1) / 2);
    memset(plain.GetVPlane() + y * plain.GetVPitch(), 128, (w + 1) / 2);
  }
  return new cricket::WebRtcVideoFrame(plain.video_frame_buffer(), 1000, rotation);
}

Rgb PixelAt(const uint8_t* pixels, size_t width, size_t x, size_t y) {
  const uint8_t* p = pixels + (y * width + x) * 4;
  return Rgb{p[0], p[1], p[2]};
}

std::vector<uint8_t> DrawView(NSView* view, size_t w, size_t h) {
  std::vector<uint8_t> pixels(w * h * 4, 0x55);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef context = CGBitmapContextCreate(
      pixels.data(), w, h, 8, w * 4, space,
      kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
  [NSGraphicsContext setCurrentContext:[RasterGraphicsContext contextWithCGContext:context]];
  [view drawRect:[view bounds]];
  [NSGraphicsContext setCurrentContext:nil];
  CGContextRelease(context);
  CGColorSpaceRelease(space);
  return pixels;
}

bool IsWhite(Rgb p) { return p.b > 230 && p.g > 230 && p.r > 230; }
bool IsBlack(Rgb p) { return p.b < 25 && p.g < 25 && p.r < 25; }

}  // namespace objc_test

@implementation RecordingRenderer

- (instancetype)init {
  self = [super init];
  if (self)
    recorded_ = new RecordedEvents;
  return self;
}

- (void)dealloc {
  delete recorded_;
  [super dealloc];
}

- (void)setSize:(CGSize)size {
  std::lock_guard<std::mutex> hold(recorded_->lock);
  recorded_->events.push_back("size " + std::to_string(static_cast<int>(size.width)) + "x" +
                    std::to_string(static_cast<int>(size.height)));
}

- (void)renderFrame:(RTCI420Frame*)frame {
  std::lock_guard<std::mutex> hold(recorded_->lock);
  if (!frame) {
    recorded_->events.push_back("frame nil");
    return;
  }
  recorded_->events.push_back("frame " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
}

- (std::vector<std::string>)events {
  std::lock_guard<std::mutex> hold(recorded_->lock);
  return recorded_->events;
}

- (size_t)count {
  std::lock_guard<std::mutex> hold(recorded_->lock);
  return recorded_->events.size();
}

@end

@implementation ProbeView
- (CGSize)pictureSize {
  [_lock lock];
  CGSize size = CGSizeMake(_width, _height);
  [_lock unlock];
  return size;
}
- (int)length {
  [_lock lock];
  int length = _length;
  [_lock unlock];
  return length;
}
- (std::vector<uint8_t>)pixels {
  [_lock lock];
  std::vector<uint8_t> copy;
  if (_buffer)
    copy.assign(_buffer, _buffer + _length);
  [_lock unlock];
  return copy;
}
@end
