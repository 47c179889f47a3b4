#ifndef WEBRTC_VOICE_ENGINE_UTILITY_H_
#define WEBRTC_VOICE_ENGINE_UTILITY_H_

#include "webrtc/common_audio/remix_resample.h"

namespace webrtc {
namespace voe {

// The engine's names for the shared conversions (which the file recorder uses too).
using audio_util::MixWithSat;
using audio_util::RemixAndResample;
using audio_util::ScaleWithSat;

}  // namespace voe
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_UTILITY_H_
