#import "zelvo_rtc/ios/MyVieoRender.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include <dispatch/dispatch.h>

#import "platform/apple/raster_graphics_context.h"
#import "talk/app/webrtc/objc/RTCI420Frame.h"
#include "webrtc/media/base/videocommon.h"
#include "webrtc/media/base/videoframe.h"

namespace {

// Pixel dimensions of a size, or false when it is not a picture size this view can hold (not
// finite, negative, fractional, or more pixels than the int byte count allows).
bool PictureSize(CGSize size, size_t* width, size_t* height) {
  CGFloat w = size.width, h = size.height;
  if (!isfinite(w) || !isfinite(h) || w < 0 || h < 0 || w != floor(w) || h != floor(h))
    return false;
  if (w > INT_MAX / 4 || h > INT_MAX / 4)
    return false;
  *width = static_cast<size_t>(w);
  *height = static_cast<size_t>(h);
  return *height == 0 || *width <= static_cast<size_t>(INT_MAX) / 4 / *height;
}

}  // namespace

@implementation MyVieoRender

- (instancetype)initWithFrame:(CGRect)frame {
  self = [super initWithFrame:frame];
  if (self) {
    _width = 1;
    _height = 1;
    _length = 4;
    _buffer = NULL;
    _lock = [[NSLock alloc] init];
  }
  return self;
}

- (void)dealloc {
  free(_buffer);
  [_lock release];
  [super dealloc];
}

- (void)drawRect:(CGRect)rect {
  (void)rect;
  // Only raster contexts carry a CoreGraphics port on this platform.
  NSGraphicsContext* current = [NSGraphicsContext currentContext];
  if (![current isKindOfClass:[RasterGraphicsContext class]])
    return;
  [self drawImage:[self bounds] inContext:(CGContextRef)[current graphicsPort]];
}

- (void)drawImage:(CGRect)rect inContext:(CGContextRef)context {
  if (!context)
    return;
  [_lock lock];
  CGContextSetRGBFillColor(context, 0, 0, 0, 1);
  CGContextFillRect(context, rect);
  if (_buffer && _width != 0 && _height != 0) {
    size_t width = static_cast<size_t>(_width), height = static_cast<size_t>(_height);
    CGDataProviderRef provider = CGDataProviderCreateWithData(NULL, _buffer, _length, NULL);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGImageRef image = CGImageCreate(width, height, 8, 32, width * 4, space,
                                     kCGBitmapByteOrder32Little | kCGImageAlphaFirst, provider,
                                     NULL, false, kCGRenderingIntentDefault);
    CGFloat scale = fmin(rect.size.width / _width, rect.size.height / _height);
    CGFloat drawn_width = _width * scale, drawn_height = _height * scale;
    CGContextDrawImage(context,
                       CGRectMake((rect.size.width - drawn_width) / 2,
                                  (rect.size.height - drawn_height) / 2, drawn_width,
                                  drawn_height),
                       image);
    CGImageRelease(image);
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
  }
  [_lock unlock];
}

- (void)setSize:(CGSize)size {
  size_t width = 0, height = 0;
  if (!PictureSize(size, &width, &height)) {
    NSLog(@"size refused %f %f", size.width, size.height);
    return;
  }
  [_lock lock];
  if (size.width != _width || size.height != _height) {
    NSLog(@"size change %f %f", size.width, size.height);
    _width = static_cast<float>(width);
    _height = static_cast<float>(height);
    _length = static_cast<int>(width * height * 4);
    free(_buffer);
    // Zeroed: until the next frame is converted the view shows black, not stale memory.
    _buffer = _length > 0 ? static_cast<unsigned char*>(calloc(1, _length)) : NULL;
    if (!_buffer)
      _length = 0;
  }
  [_lock unlock];
}

// Stores one picture of width x height (none when `present` is NO): resizes the buffer when
// the size changed, then, under the lock, lets `convert` fill it when its size matches.
- (void)storePicture:(BOOL)present
               width:(size_t)width
              height:(size_t)height
             convert:(void (^)(unsigned char* buffer, size_t length))convert {
  [_lock lock];
  BOOL differs = width != _width || height != _height;
  [_lock unlock];
  if (differs)
    [self setSize:CGSizeMake(width, height)];
  [_lock lock];
  if (!present) {
    _width = 0;
    _height = 0;
  } else if (_buffer && width != 0 && static_cast<size_t>(_length) / 4 / width == height &&
             static_cast<size_t>(_length) % (width * 4) == 0) {
    convert(_buffer, static_cast<size_t>(_length));
  }
  [_lock unlock];
  [self refresh];
}

- (void)renderFrame:(RTCI420Frame*)frame {
  [self storePicture:frame != nil
               width:frame ? frame.width : 0
              height:frame ? frame.height : 0
             convert:^(unsigned char* buffer, size_t length) {
               [frame toRGB:reinterpret_cast<char*>(buffer) type:4 capacity:length];
             }];
}

- (void)RenderFrame:(const cricket::VideoFrame*)frame {
  size_t width = frame ? frame->GetWidth() : 0;
  [self storePicture:frame != nullptr
               width:width
              height:frame ? frame->GetHeight() : 0
             convert:^(unsigned char* buffer, size_t length) {
               frame->ConvertToRGBBuffer(cricket::FOURCC_ARGB, buffer, length,
                                         static_cast<int>(width * 4));
             }];
}

- (void)refresh {
  dispatch_async(dispatch_get_main_queue(), ^{
    [self setNeedsDisplay:YES];
  });
}

- (void)setDisplay:(int)show {
  dispatch_async(dispatch_get_main_queue(), ^{
    [self setHidden:show == 0];
  });
}

- (int)getDisplay {
  return [self isHidden] ? 0 : 1;
}

- (void)setRect:(CGRect)rect {
  dispatch_async(dispatch_get_main_queue(), ^{
    [self setBounds:rect];
  });
}

- (CGRect)getRect {
  return [self bounds];
}

@end
