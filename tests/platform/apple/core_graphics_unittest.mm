// The CoreGraphics raster: fills and scaled image drawing land on the pixels CoreGraphics
// would cover, with y upwards (an image's top row at the top of the bitmap).
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "CoreGraphics/CoreGraphics.h"

namespace {

const CGBitmapInfo kLayout = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;

// A bitmap of w x h pixels, each pixel 0xAARRGGBB.
class Bitmap {
 public:
  Bitmap(size_t w, size_t h) : w_(w), pixels_(w * h, 0) {
    space_ = CGColorSpaceCreateDeviceRGB();
    context_ = CGBitmapContextCreate(pixels_.data(), w, h, 8, w * 4, space_, kLayout);
  }
  ~Bitmap() {
    CGContextRelease(context_);
    CGColorSpaceRelease(space_);
  }
  CGContextRef context() const { return context_; }
  // Row 0 is the top of the picture.
  uint32_t At(size_t x, size_t row) const { return pixels_[row * w_ + x]; }
  int Count(uint32_t value) const {
    int n = 0;
    for (uint32_t p : pixels_)
      n += p == value;
    return n;
  }

 private:
  size_t w_;
  std::vector<uint32_t> pixels_;
  CGColorSpaceRef space_;
  CGContextRef context_;
};

TEST(CoreGraphics, FillCoversThePixelsWhoseCentresLieInside) {
  Bitmap b(10, 10);
  ASSERT_NE(nullptr, b.context());
  CGContextSetRGBFillColor(b.context(), 1, 0, 0, 1);
  // x 2..5, y 1..3 from the bottom: rows 6..8 from the top.
  CGContextFillRect(b.context(), CGRectMake(2, 1, 4, 3));
  EXPECT_EQ(12, b.Count(0xffff0000));
  EXPECT_EQ(0xffff0000, b.At(2, 8));
  EXPECT_EQ(0xffff0000, b.At(5, 6));
  EXPECT_EQ(0u, b.At(6, 6));
  EXPECT_EQ(0u, b.At(2, 5));
  EXPECT_EQ(0u, b.At(2, 9));
  // Half transparent blue over red.
  CGContextSetRGBFillColor(b.context(), 0, 0, 1, 0.5);
  CGContextFillRect(b.context(), CGRectMake(0, 0, 10, 10));
  EXPECT_EQ(0xff7f0080, b.At(2, 8));
}

TEST(CoreGraphics, ImageIsScaledIntoItsRectangleTopRowUp) {
  // 2 x 2 image: top row red, green; bottom row blue, white (not premultiplied, alpha first).
  uint32_t image_pixels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
  CGDataProviderRef provider =
      CGDataProviderCreateWithData(nullptr, image_pixels, sizeof(image_pixels), nullptr);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGImageRef image = CGImageCreate(2, 2, 8, 32, 8, space,
                                   kCGBitmapByteOrder32Little | kCGImageAlphaFirst, provider,
                                   nullptr, false, kCGRenderingIntentDefault);
  ASSERT_NE(nullptr, image);
  CGDataProviderRelease(provider);  // the image keeps it
  Bitmap b(8, 8);
  CGContextDrawImage(b.context(), CGRectMake(2, 0, 4, 4), image);
  // Drawn at columns 2..5, rows 4..7 from the top; each image pixel covers 2 x 2.
  EXPECT_EQ(0xffff0000, b.At(2, 4));
  EXPECT_EQ(0xffff0000, b.At(3, 5));
  EXPECT_EQ(0xff00ff00, b.At(4, 4));
  EXPECT_EQ(0xff0000ff, b.At(2, 6));
  EXPECT_EQ(0xffffffff, b.At(5, 7));
  EXPECT_EQ(48, b.Count(0u));
  EXPECT_EQ(0u, b.At(1, 4));
  EXPECT_EQ(0u, b.At(6, 7));
  EXPECT_EQ(0u, b.At(2, 3));
  CGImageRelease(image);
  CGColorSpaceRelease(space);
}

TEST(CoreGraphics, RefusesLayoutsAndSizesItCannotHold) {
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  uint8_t pixels[64] = {0};
  EXPECT_EQ(nullptr, CGBitmapContextCreate(pixels, 4, 4, 8, 16, space,
                                           kCGBitmapByteOrder32Big | kCGImageAlphaFirst));
  EXPECT_EQ(nullptr, CGBitmapContextCreate(pixels, 4, 4, 16, 32, space, kLayout));
  EXPECT_EQ(nullptr, CGBitmapContextCreate(pixels, 4, 4, 8, 8, space, kLayout));
  EXPECT_EQ(nullptr, CGBitmapContextCreate(nullptr, SIZE_MAX / 2, 4, 8, 0, space, kLayout));
  // A provider shorter than the rows it should hold.
  CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, pixels, 60, nullptr);
  EXPECT_EQ(nullptr, CGImageCreate(4, 4, 8, 32, 16, space, kLayout, provider, nullptr, false,
                                   kCGRenderingIntentDefault));
  CGDataProviderRelease(provider);
  // Drawing with nothing to draw on or with is harmless.
  CGContextFillRect(nullptr, CGRectMake(0, 0, 1, 1));
  CGContextDrawImage(nullptr, CGRectMake(0, 0, 1, 1), nullptr);
  CGColorSpaceRelease(space);
}

TEST(CoreGraphics, ContextOwnsTheMemoryItAllocatedZeroed) {
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef context = CGBitmapContextCreate(nullptr, 3, 2, 8, 0, space, kLayout);
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(12u, CGBitmapContextGetBytesPerRow(context));
  const uint8_t* data = static_cast<const uint8_t*>(CGBitmapContextGetData(context));
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(0, data[i]);
  CGContextRelease(context);
  CGColorSpaceRelease(space);
}

}  // namespace
