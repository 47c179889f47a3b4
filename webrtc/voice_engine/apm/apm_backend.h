#ifndef WEBRTC_VOICE_ENGINE_APM_APM_BACKEND_H_
#define WEBRTC_VOICE_ENGINE_APM_APM_BACKEND_H_

#include <stddef.h>
#include <stdint.h>

// C face of the system audio-processing library, built into a shared object of its own that
// keeps every symbol of that library private: the library carries classes of the same names
// as this tree's own, and must not bind to ours (nor ours to its). One handle per engine; the
// caller serialises calls on a handle.
extern "C" {

struct PelorinApm;

PelorinApm* pelorin_apm_create();
void pelorin_apm_destroy(PelorinApm* apm);
// mode: echo 0 = AEC, 1 = mobile AECM; agc 0 adaptive analog, 1 adaptive digital, 2 fixed
// digital; ns level 0-3. Results 0 or an error below 0.
int pelorin_apm_set_ec(PelorinApm* apm, int enable, int mode);
int pelorin_apm_set_agc(PelorinApm* apm, int enable, int mode);
int pelorin_apm_set_ns(PelorinApm* apm, int enable, int level);
int pelorin_apm_set_hpf(PelorinApm* apm, int enable);
// 10 ms of interleaved 16-bit audio at 8, 16, 32 or 48 kHz. The render block is the echo
// reference; the capture block is processed in place.
int pelorin_apm_analyze_render(PelorinApm* apm, const int16_t* data, size_t frames,
                               int sample_rate_hz, size_t channels);
int pelorin_apm_process_capture(PelorinApm* apm, int16_t* data, size_t frames,
                                int sample_rate_hz, size_t channels, int delay_ms,
                                int analog_level, int* new_analog_level);
}

#endif  // WEBRTC_VOICE_ENGINE_APM_APM_BACKEND_H_
