#ifndef WEBRTC_VOICE_ENGINE_LEVEL_INDICATOR_H_
#define WEBRTC_VOICE_ENGINE_LEVEL_INDICATOR_H_

#include <stdint.h>

#include "webrtc/base/criticalsection.h"
#include "webrtc/modules/include/module_common_types.h"

namespace webrtc {
namespace voe {

// Speech level of a signal: the peak of the last 100 ms (ten 10 ms frames), as 0-9 and as
// 0-32767. ComputeLevel on the audio thread; the getters from any thread (own lock).
class AudioLevel {
 public:
  AudioLevel();

  int8_t Level() const;
  int16_t LevelFullRange() const;
  void Clear();
  void ComputeLevel(const AudioFrame& frame);

 private:
  static const int kUpdateFrequency = 10;

  rtc::CriticalSection lock_;
  int16_t abs_max_ = 0;
  int16_t count_ = 0;
  int8_t current_level_ = 0;
  int16_t current_level_full_range_ = 0;
};

}  // namespace voe
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_LEVEL_INDICATOR_H_
