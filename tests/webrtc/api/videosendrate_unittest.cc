#include "webrtc/api/videosendrate.h"

#include <gtest/gtest.h>

namespace {

using webrtc::VideoSendRate;

TEST(VideoSendRate, PictureSizeSetsTheStartingTarget) {
  struct Case {
    int width, height, bps;
  } cases[] = {
      {640, 480, 921600},
      {320, 240, 230400},
      {1280, 720, 2500000},  // capped
      {160, 120, 100000},    // floor
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bps, VideoSendRate::PictureBps(c.width, c.height)) << c.width << "x" << c.height;
    if (c.bps == 0) continue;
    VideoSendRate rate;
    rate.SetPicture(c.width, c.height);
    EXPECT_EQ(c.bps, rate.target()) << c.width << "x" << c.height;
  }
}

TEST(VideoSendRate, CapAndEstimateHoldTheTargetDown) {
  VideoSendRate rate;
  rate.SetPicture(640, 480);
  rate.SetCap(800000);
  EXPECT_EQ(800000, rate.target());
  rate.OnRemb(300000);
  EXPECT_EQ(300000, rate.target());
  // A higher estimate is followed at once, up to the lower of cap and picture.
  rate.OnRemb(5000000);
  EXPECT_EQ(800000, rate.target());
  rate.SetCap(0);
  EXPECT_EQ(921600, rate.ceiling());
  rate.OnRemb(10);  // never below the floor
  EXPECT_EQ(VideoSendRate::kMinBps, rate.target());
}

TEST(VideoSendRate, LossBacksOffAndCleanReportsClimbBack) {
  VideoSendRate rate;
  rate.SetPicture(640, 480);
  rate.OnLoss(0.2);
  EXPECT_EQ(829440, rate.target());  // less half the loss
  rate.OnLoss(0.05);                 // between the thresholds: held
  EXPECT_EQ(829440, rate.target());
  // After loss a higher estimate is not taken at once.
  rate.OnRemb(2000000);
  EXPECT_EQ(829440, rate.target());
  rate.OnLoss(0);
  EXPECT_EQ(895795, rate.target());
  for (int i = 0; i < 10; ++i) rate.OnLoss(0);
  EXPECT_EQ(921600, rate.target());  // never past the ceiling
}

}  // namespace
