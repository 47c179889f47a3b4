#ifndef TESTS_ZELVO_RTC_IOS_OBJC_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_IOS_OBJC_TEST_UTIL_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "CoreGraphics/CoreGraphics.h"
#import "talk/app/webrtc/objc/RTCVideoRenderer.h"
#import "zelvo_rtc/ios/MyVieoRender.h"
#include "webrtc/common_video/rotation.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace objc_test {

// True on the process's main thread, the one that drains the main queue.
bool IsMainThread();

// Drains the main queue until `done` or the time-out; false on time-out.
bool DrainUntil(bool (^done)(void), int timeout_ms);
// Drains the main queue for a while.
void Drain(int ms);

// An I420 frame of w x h whose left `white_columns` columns are white and the rest black.
cricket::WebRtcVideoFrame* MakeFrame(int w, int h, int white_columns,
                                     webrtc::VideoRotation rotation = webrtc::kVideoRotation_0);

// Blue, green, red of one 32-bit pixel (blue first in memory).
struct Rgb {
  int b, g, r;
};
Rgb PixelAt(const uint8_t* pixels, size_t width, size_t x, size_t y);
bool IsWhite(Rgb p);
bool IsBlack(Rgb p);

}  // namespace objc_test

// Records what a view is sent: "size WxH", "frame WxH" or "frame nil", and the thread.
// C++ members live behind a pointer: the GNU runtime runs no C++ constructors for ivars.
struct RecordedEvents {
  std::mutex lock;
  std::vector<std::string> events;
};
@interface RecordingRenderer : NSObject <RTCVideoRenderer> {
  RecordedEvents* recorded_;
}
- (std::vector<std::string>)events;
- (size_t)count;
@end

// Reads the view's state under its lock.
@interface ProbeView : MyVieoRender
- (CGSize)pictureSize;
- (int)length;
- (std::vector<uint8_t>)pixels;
@end

namespace objc_test {
// Draws the view headless into a w x h bitmap, as its window would.
std::vector<uint8_t> DrawView(NSView* view, size_t w, size_t h);
}  // namespace objc_test

#endif  // TESTS_ZELVO_RTC_IOS_OBJC_TEST_UTIL_H_
