#include "webrtc/api/videosendrate.h"

#include <algorithm>

namespace webrtc {

namespace {
// About a tenth of a bit per pixel at 30 frames/s: 640x480 gets some 920 kbit/s, as browsers
// send there when nothing holds them back.
const double kBitsPerPixel = 0.1;
const double kFrameRate = 30;
const double kHighLoss = 0.10;  // above: back off by half the loss
const double kLowLoss = 0.02;   // below: climb by a twelfth per report
const double kClimb = 1.08;
}  // namespace

int VideoSendRate::PictureBps(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const double bps = kBitsPerPixel * kFrameRate * width * height;
  return static_cast<int>(std::max<double>(kMinBps, std::min<double>(kMaxBps, bps)));
}

void VideoSendRate::SetPicture(int width, int height) {
  const bool first = picture_bps_ == 0;
  picture_bps_ = PictureBps(width, height);
  if (first) target_ = ceiling();
  Clamp();
}

void VideoSendRate::SetCap(int bps) {
  cap_bps_ = std::max(0, bps);
  Clamp();
}

void VideoSendRate::OnRemb(int64_t bps) {
  if (bps <= 0) return;
  remb_bps_ = bps;
  // A higher estimate is taken at once unless the last report showed loss.
  if (!lossy_) target_ = ceiling();
  Clamp();
}

void VideoSendRate::OnLoss(double fraction) {
  lossy_ = fraction >= kLowLoss;
  if (fraction > kHighLoss)
    target_ = static_cast<int>(target_ * (1 - 0.5 * fraction));
  else if (fraction < kLowLoss)
    target_ = static_cast<int>(target_ * kClimb);
  Clamp();
}

int VideoSendRate::ceiling() const {
  int64_t c = picture_bps_ > 0 ? picture_bps_ : PictureBps(640, 480);
  if (cap_bps_ > 0) c = std::min<int64_t>(c, cap_bps_);
  if (remb_bps_ > 0) c = std::min<int64_t>(c, remb_bps_);
  return static_cast<int>(std::max<int64_t>(kMinBps, c));
}

void VideoSendRate::Clamp() {
  if (target_ <= 0) target_ = ceiling();
  target_ = std::max(kMinBps, std::min(target_, ceiling()));
}

}  // namespace webrtc
