#import "platform/apple/raster_graphics_context.h"

@implementation RasterGraphicsContext

+ (instancetype)contextWithCGContext:(CGContextRef)context {
  RasterGraphicsContext* c = [[[self alloc] init] autorelease];
  if (c)
    c->port_ = context;
  return c;
}

- (void*)graphicsPort {
  return port_;
}

- (CGContextRef)CGContext {
  return port_;
}

- (BOOL)isDrawingToScreen {
  return NO;
}

@end
