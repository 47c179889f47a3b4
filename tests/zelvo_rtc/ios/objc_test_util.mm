#import "tests/zelvo_rtc/ios/objc_test_util.h"

#include <dispatch/dispatch.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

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
