/*
 * Declares conversions of single samples between 16-bit linear PCM and G.711 A-law or mu-law.
 */
#ifndef WEBRTC_COMMON_AUDIO_G711_H_
#define WEBRTC_COMMON_AUDIO_G711_H_

#include <stdint.h>

namespace webrtc {

uint8_t LinearToALaw(int16_t pcm);
int16_t ALawToLinear(uint8_t a);
uint8_t LinearToMuLaw(int16_t pcm);
int16_t MuLawToLinear(uint8_t u);

}  // namespace webrtc

#endif  // WEBRTC_COMMON_AUDIO_G711_H_
