#include "webrtc/voice_engine/level_indicator.h"

#include <stdlib.h>

namespace webrtc {
namespace voe {

namespace {
// Peak / 1000 to the 0-9 scale, finer near silence.
const int8_t kPermutation[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
}  // namespace

AudioLevel::AudioLevel() {}

int8_t AudioLevel::Level() const {
  rtc::CritScope cs(const_cast<rtc::CriticalSection*>(&lock_));
  return current_level_;
}

int16_t AudioLevel::LevelFullRange() const {
  rtc::CritScope cs(const_cast<rtc::CriticalSection*>(&lock_));
  return current_level_full_range_;
}

void AudioLevel::Clear() {
  rtc::CritScope cs(&lock_);
  abs_max_ = 0;
  count_ = 0;
  current_level_ = 0;
  current_level_full_range_ = 0;
}

void AudioLevel::ComputeLevel(const AudioFrame& frame) {
  int peak = 0;
  const size_t n = frame.samples_per_channel_ * frame.num_channels_;
  for (size_t i = 0; i < n && i < AudioFrame::kMaxDataSizeSamples; ++i) {
    int v = abs(static_cast<int>(frame.data_[i]));
    if (v > peak) peak = v;
  }
  if (peak > 32767) peak = 32767;
  rtc::CritScope cs(&lock_);
  if (peak > abs_max_) abs_max_ = static_cast<int16_t>(peak);
  if (++count_ < kUpdateFrequency) return;
  current_level_full_range_ = abs_max_;
  count_ = 0;
  current_level_ = kPermutation[abs_max_ / 1000];
  // Decay instead of reset so a sudden pause does not drop the meter to zero at once.
  abs_max_ >>= 2;
}

}  // namespace voe
}  // namespace webrtc
