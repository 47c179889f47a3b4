#ifndef PLATFORM_APPLE_RASTER_GRAPHICS_CONTEXT_H_
#define PLATFORM_APPLE_RASTER_GRAPHICS_CONTEXT_H_

#import <AppKit/NSGraphicsContext.h>

#include "CoreGraphics/CoreGraphics.h"

// A graphics context whose port is a CoreGraphics bitmap context of platform/apple, so views
// draw into a raster without a display: make one current ([NSGraphicsContext
// setCurrentContext:]) and call the view's drawRect:.
// Threading: used by the thread that made it current.
@interface RasterGraphicsContext : NSGraphicsContext {
  CGContextRef port_;  // not owned
}
// `context` must outlive the graphics context.
+ (instancetype)contextWithCGContext:(CGContextRef)context;
- (void*)graphicsPort;
- (CGContextRef)CGContext;
@end

#endif  // PLATFORM_APPLE_RASTER_GRAPHICS_CONTEXT_H_
