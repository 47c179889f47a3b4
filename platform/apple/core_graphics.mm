// Software raster behind the CoreGraphics calls of platform/apple.
#include "CoreGraphics/CoreGraphics.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

struct CGColorSpace {
  std::atomic<int> refs{1};
};

struct CGDataProvider {
  std::atomic<int> refs{1};
  void* info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  CGDataProviderReleaseDataCallback release = nullptr;
};

struct CGImage {
  size_t width = 0;
  size_t height = 0;
  size_t bytes_per_row = 0;
  bool has_alpha = false;
  CGDataProviderRef provider = nullptr;
};

struct CGContext {
  uint8_t* data = nullptr;
  bool owns_data = false;
  size_t width = 0;
  size_t height = 0;
  size_t bytes_per_row = 0;
  uint8_t fill[4] = {0, 0, 0, 255};  // blue, green, red, alpha
};

namespace {

// The one pixel layout: 8-bit components in 32-bit little-endian words, alpha first or skipped.
bool SupportedLayout(size_t bits_per_component, CGBitmapInfo info, bool* has_alpha) {
  if (bits_per_component != 8 || (info & kCGBitmapByteOrderMask) != kCGBitmapByteOrder32Little)
    return false;
  switch (info & kCGBitmapAlphaInfoMask) {
    case kCGImageAlphaFirst:
    case kCGImageAlphaPremultipliedFirst:
      *has_alpha = true;
      return true;
    case kCGImageAlphaNoneSkipFirst:
      *has_alpha = false;
      return true;
    default:
      return false;
  }
}

// Bytes needed for `height` rows of `width` pixels; false on overflow or short rows.
bool RowsFit(size_t width, size_t height, size_t bytes_per_row, size_t* needed) {
  if (width == 0 || height == 0 || width > SIZE_MAX / 4 || bytes_per_row < width * 4)
    return false;
  if (height - 1 > (SIZE_MAX - width * 4) / bytes_per_row)
    return false;
  *needed = (height - 1) * bytes_per_row + width * 4;
  return true;
}

uint8_t Component(CGFloat value) {
  if (!(value > 0))
    return 0;
  if (value >= 1)
    return 255;
  return static_cast<uint8_t>(lround(value * 255));
}

void Blend(uint8_t* dst, const uint8_t* src, uint8_t alpha) {
  if (alpha == 255) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = 255;
    return;
  }
  if (alpha == 0)
    return;
  for (int i = 0; i < 3; ++i)
    dst[i] = static_cast<uint8_t>((src[i] * alpha + dst[i] * (255 - alpha) + 127) / 255);
  dst[3] = static_cast<uint8_t>(alpha + (dst[3] * (255 - alpha) + 127) / 255);
}

// Device pixel columns [x0, x1) and rows [y0, y1) (rows counted from the top of the bitmap)
// whose centres lie inside `rect`.
bool PixelSpan(const CGContext* c, CGRect rect, long* x0, long* x1, long* y0, long* y1) {
  if (!(rect.size.width > 0) || !(rect.size.height > 0))
    return false;
  double left = rect.origin.x, right = rect.origin.x + rect.size.width;
  double bottom = rect.origin.y, top = rect.origin.y + rect.size.height;
  double w = static_cast<double>(c->width), h = static_cast<double>(c->height);
  // Centre of column i is i + 0.5; inside when left <= i + 0.5 < right.
  *x0 = static_cast<long>(std::max(0.0, ceil(left - 0.5)));
  *x1 = static_cast<long>(std::min(w, ceil(right - 0.5)));
  // Row r (from the top) has its centre at y = h - r - 0.5.
  *y0 = static_cast<long>(std::max(0.0, ceil(h - top - 0.5)));
  *y1 = static_cast<long>(std::min(h, ceil(h - bottom - 0.5)));
  return *x0 < *x1 && *y0 < *y1;
}

bool ValidContext(CGContextRef c) { return c && c->data; }

}  // namespace

extern "C" {

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) { return new CGColorSpace; }

void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space && space->refs.fetch_sub(1) == 1)
    delete space;
}

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release) {
  CGDataProvider* p = new CGDataProvider;
  p->info = info;
  p->data = static_cast<const uint8_t*>(data);
  p->size = data ? size : 0;
  p->release = release;
  return p;
}

void CGDataProviderRelease(CGDataProviderRef provider) {
  if (!provider || provider->refs.fetch_sub(1) != 1)
    return;
  if (provider->release)
    provider->release(provider->info, provider->data, provider->size);
  delete provider;
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bits_per_component,
                         size_t bits_per_pixel, size_t bytes_per_row, CGColorSpaceRef space,
                         CGBitmapInfo bitmap_info, CGDataProviderRef provider,
                         const CGFloat* decode, bool should_interpolate,
                         CGColorRenderingIntent intent) {
  (void)decode;
  (void)should_interpolate;
  (void)intent;
  bool has_alpha = false;
  size_t needed = 0;
  if (!space || !provider || bits_per_pixel != 32 ||
      !SupportedLayout(bits_per_component, bitmap_info, &has_alpha) ||
      !RowsFit(width, height, bytes_per_row, &needed) || provider->size < needed)
    return nullptr;
  CGImage* image = new CGImage;
  image->width = width;
  image->height = height;
  image->bytes_per_row = bytes_per_row;
  image->has_alpha = has_alpha;
  provider->refs.fetch_add(1);
  image->provider = provider;
  return image;
}

void CGImageRelease(CGImageRef image) {
  if (!image)
    return;
  CGDataProviderRelease(image->provider);
  delete image;
}

size_t CGImageGetWidth(CGImageRef image) { return image ? image->width : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? image->height : 0; }

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                   size_t bits_per_component, size_t bytes_per_row,
                                   CGColorSpaceRef space, CGBitmapInfo bitmap_info) {
  bool has_alpha = false;
  if (bytes_per_row == 0 && width <= SIZE_MAX / 4)
    bytes_per_row = width * 4;
  size_t needed = 0;
  if (!space || !SupportedLayout(bits_per_component, bitmap_info, &has_alpha) ||
      !RowsFit(width, height, bytes_per_row, &needed))
    return nullptr;
  CGContext* c = new CGContext;
  c->width = width;
  c->height = height;
  c->bytes_per_row = bytes_per_row;
  if (data) {
    c->data = static_cast<uint8_t*>(data);
  } else {
    c->data = static_cast<uint8_t*>(calloc(1, needed));
    c->owns_data = true;
    if (!c->data) {
      delete c;
      return nullptr;
    }
  }
  return c;
}

void* CGBitmapContextGetData(CGContextRef c) { return c ? c->data : nullptr; }
size_t CGBitmapContextGetWidth(CGContextRef c) { return c ? c->width : 0; }
size_t CGBitmapContextGetHeight(CGContextRef c) { return c ? c->height : 0; }
size_t CGBitmapContextGetBytesPerRow(CGContextRef c) { return c ? c->bytes_per_row : 0; }

void CGContextRelease(CGContextRef c) {
  if (!c)
    return;
  if (c->owns_data)
    free(c->data);
  delete c;
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha) {
  if (!c)
    return;
  c->fill[0] = Component(blue);
  c->fill[1] = Component(green);
  c->fill[2] = Component(red);
  c->fill[3] = Component(alpha);
}

void CGContextFillRect(CGContextRef c, CGRect rect) {
  long x0, x1, y0, y1;
  if (!ValidContext(c) || !PixelSpan(c, rect, &x0, &x1, &y0, &y1))
    return;
  for (long y = y0; y < y1; ++y) {
    uint8_t* row = c->data + static_cast<size_t>(y) * c->bytes_per_row;
    for (long x = x0; x < x1; ++x)
      Blend(row + x * 4, c->fill, c->fill[3]);
  }
}

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image) {
  long x0, x1, y0, y1;
  if (!ValidContext(c) || !image || !PixelSpan(c, rect, &x0, &x1, &y0, &y1))
    return;
  const double top = rect.origin.y + rect.size.height;
  const double h = static_cast<double>(c->height);
  const double sx = static_cast<double>(image->width) / rect.size.width;
  const double sy = static_cast<double>(image->height) / rect.size.height;
  const uint8_t* pixels = image->provider->data;
  for (long y = y0; y < y1; ++y) {
    // Distance of this row's centre below the rectangle's top edge, in image rows.
    double from_top = (top - (h - y - 0.5)) * sy;
    size_t iy = std::min(image->height - 1, static_cast<size_t>(std::max(0.0, from_top)));
    const uint8_t* src_row = pixels + iy * image->bytes_per_row;
    uint8_t* dst_row = c->data + static_cast<size_t>(y) * c->bytes_per_row;
    for (long x = x0; x < x1; ++x) {
      double from_left = (x + 0.5 - rect.origin.x) * sx;
      size_t ix = std::min(image->width - 1, static_cast<size_t>(std::max(0.0, from_left)));
      const uint8_t* src = src_row + ix * 4;
      Blend(dst_row + x * 4, src, image->has_alpha ? src[3] : 255);
    }
  }
}

}  // extern "C"
