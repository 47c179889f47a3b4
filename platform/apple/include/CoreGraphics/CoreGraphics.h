#ifndef PLATFORM_APPLE_INCLUDE_COREGRAPHICS_COREGRAPHICS_H_
#define PLATFORM_APPLE_INCLUDE_COREGRAPHICS_COREGRAPHICS_H_

// The drawing calls the video view uses, over a software raster: bitmap contexts of 32-bit
// pixels (blue, green, red, alpha in memory), rectangle fills and image drawing with
// nearest-pixel scaling and source-over blending. Coordinates follow CoreGraphics: origin at the
// bottom left, y upwards, one unit per pixel.
//
// Threading: a context, image or provider is used by one thread at a time; the release calls
// are safe from any thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <Foundation/NSGeometry.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef NSPoint CGPoint;
typedef NSSize CGSize;
typedef NSRect CGRect;

typedef struct CGContext* CGContextRef;
typedef struct CGImage* CGImageRef;
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGDataProvider* CGDataProviderRef;

typedef uint32_t CGBitmapInfo;
enum {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGBitmapAlphaInfoMask = 0x1f,
  kCGBitmapByteOrderDefault = 0 << 12,
  kCGBitmapByteOrder32Little = 2 << 12,
  kCGBitmapByteOrder32Big = 4 << 12,
  kCGBitmapByteOrderMask = 7 << 12,
};

typedef int32_t CGColorRenderingIntent;
enum { kCGRenderingIntentDefault = 0 };

typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);

static inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  CGRect r;
  r.origin.x = x;
  r.origin.y = y;
  r.size.width = width;
  r.size.height = height;
  return r;
}

static inline CGSize CGSizeMake(CGFloat width, CGFloat height) {
  CGSize s;
  s.width = width;
  s.height = height;
  return s;
}

static inline int CGSizeEqualToSize(CGSize a, CGSize b) {
  return a.width == b.width && a.height == b.height;
}

// Colour spaces: only device RGB exists.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
void CGColorSpaceRelease(CGColorSpaceRef space);

// A provider over caller memory; `release` (may be null) is called when the last user is gone.
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release);
void CGDataProviderRelease(CGDataProviderRef provider);

// Images: 8 bits a component, 32 bits a pixel, 32-bit little-endian words with alpha first or
// skipped (blue, green, red, alpha in memory). Null for any other layout or a provider too small
// for the rows. The image keeps the provider until it is released.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bits_per_component,
                         size_t bits_per_pixel, size_t bytes_per_row, CGColorSpaceRef space,
                         CGBitmapInfo bitmap_info, CGDataProviderRef provider,
                         const CGFloat* decode, bool should_interpolate,
                         CGColorRenderingIntent intent);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);

// A context drawing into `data` (allocated and owned by the context when null), with the same
// pixel layouts as images. Null for other layouts or sizes that overflow.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                   size_t bits_per_component, size_t bytes_per_row,
                                   CGColorSpaceRef space, CGBitmapInfo bitmap_info);
void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
void CGContextRelease(CGContextRef context);

void CGContextSetRGBFillColor(CGContextRef context, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha);
void CGContextFillRect(CGContextRef context, CGRect rect);
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_APPLE_INCLUDE_COREGRAPHICS_COREGRAPHICS_H_
