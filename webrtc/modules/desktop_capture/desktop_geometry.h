/*
 * Value types for points, sizes and rectangles in whole pixels. A rectangle is stored as its four
 * edges with right and bottom exclusive, so width is right minus left and rectangles that merely
 * share an edge do not overlap. Coordinates may be negative, and the arithmetic has no overflow
 * checks.
 */
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_GEOMETRY_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_GEOMETRY_H_

#include <stdint.h>

#include <algorithm>

namespace webrtc {

class DesktopVector {
 public:
  DesktopVector() : x_(0), y_(0) {}
  DesktopVector(int32_t x, int32_t y) : x_(x), y_(y) {}
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  DesktopVector subtract(const DesktopVector& o) const { return DesktopVector(x_ - o.x_, y_ - o.y_); }

 private:
  int32_t x_;
  int32_t y_;
};

class DesktopSize {
 public:
  DesktopSize() : width_(0), height_(0) {}
  DesktopSize(int32_t width, int32_t height) : width_(width), height_(height) {}
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // A negative dimension counts as empty too, not only zero.
  bool is_empty() const { return width_ <= 0 || height_ <= 0; }
  bool equals(const DesktopSize& o) const { return width_ == o.width_ && height_ == o.height_; }

 private:
  int32_t width_;
  int32_t height_;
};

class DesktopRect {
 public:
  // Turns a size into edges: (10, 20, 30, 40) becomes left 10, top 20, right 40, bottom 60.
  static DesktopRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
    return DesktopRect(x, y, x + w, y + h);
  }
  static DesktopRect MakeSize(const DesktopSize& s) { return DesktopRect(0, 0, s.width(), s.height()); }
  DesktopRect() : left_(0), top_(0), right_(0), bottom_(0) {}

  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t right() const { return right_; }
  int32_t bottom() const { return bottom_; }
  int32_t width() const { return right_ - left_; }
  int32_t height() const { return bottom_ - top_; }
  DesktopVector top_left() const { return DesktopVector(left_, top_); }
  DesktopSize size() const { return DesktopSize(width(), height()); }
  bool is_empty() const { return left_ >= right_ || top_ >= bottom_; }

  // Keeps the overlap: 0..100 with 50..150 on both axes leaves 50..100. Without an overlap all
  // edges become 0, so the result never has a negative width or height and its old position is
  // lost.
  void IntersectWith(const DesktopRect& o) {
    left_ = std::max(left_, o.left_);
    top_ = std::max(top_, o.top_);
    right_ = std::min(right_, o.right_);
    bottom_ = std::min(bottom_, o.bottom_);
    if (is_empty())
      left_ = top_ = right_ = bottom_ = 0;
  }
  // Moves opposite edges by the same amount, so the size is unchanged.
  void Translate(int32_t dx, int32_t dy) {
    left_ += dx;
    right_ += dx;
    top_ += dy;
    bottom_ += dy;
  }

 private:
  // Takes edges, not a size; private so that callers go through the named factories.
  DesktopRect(int32_t l, int32_t t, int32_t r, int32_t b) : left_(l), top_(t), right_(r), bottom_(b) {}
  int32_t left_;
  int32_t top_;
  int32_t right_;
  int32_t bottom_;
};

// The part of a desktop to capture; an empty region asks for the whole.
class DesktopRegion {
 public:
  DesktopRegion() {}
  // The region holds no rectangles, so every region asks for the whole.
  bool is_empty() const { return true; }
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_GEOMETRY_H_
