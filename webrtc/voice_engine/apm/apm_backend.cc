// Only the system library's headers here: this file is compiled without the tree's include
// path, since the library's headers share names with the tree's.
#include <string.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

// Put on each entry point that the shared object has to show to the engine; the library's own
// symbols stay hidden.
#define PELORIN_APM_EXPORT __attribute__((visibility("default")))

extern "C" {
#include "apm_backend.h"
}

// The frame is scratch space for both the render and the capture path, which is one reason calls
// on a handle must not overlap.
struct PelorinApm {
  webrtc::AudioProcessing* apm;
  webrtc::AudioFrame frame;
};

namespace {
bool FillFrame(webrtc::AudioFrame* f, const int16_t* data, size_t frames, int rate,
               size_t channels) {
  // Accepts exactly 10 ms per call: at 16000 Hz 160 samples per channel, at 48000 Hz 480. Other
  // rates, such as 44100, are refused, so the caller must resample first.
  if (channels == 0 || channels > 2 || frames * channels > webrtc::AudioFrame::kMaxDataSizeSamples ||
      (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) ||
      frames != static_cast<size_t>(rate / 100))
    return false;
  f->UpdateFrame(-1, 0, data, frames, rate, webrtc::AudioFrame::kNormalSpeech,
                 webrtc::AudioFrame::kVadUnknown, static_cast<int>(channels));
  return true;
}
}  // namespace

extern "C" {

PELORIN_APM_EXPORT PelorinApm* pelorin_apm_create() {
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  if (!apm) return nullptr;
  PelorinApm* h = new PelorinApm;
  h->apm = apm;
  // With drift compensation off, the library needs no clock drift figure for each capture block.
  apm->echo_cancellation()->enable_drift_compensation(false);
  // Sets the scale of analog_level and new_analog_level in pelorin_apm_process_capture to 0
  // through 255.
  apm->gain_control()->set_analog_level_limits(0, 255);
  return h;
}

PELORIN_APM_EXPORT void pelorin_apm_destroy(PelorinApm* h) {
  if (!h) return;
  delete h->apm;
  delete h;
}

PELORIN_APM_EXPORT int pelorin_apm_set_ec(PelorinApm* h, int enable, int mode) {
  // The library does not run both echo cancellers together, so the one not chosen is switched off
  // before the other is enabled. With enable 0 both end up off, whatever the mode.
  if (mode == 1) {
    h->apm->echo_cancellation()->Enable(false);
    return h->apm->echo_control_mobile()->Enable(enable != 0);
  }
  h->apm->echo_control_mobile()->Enable(false);
  h->apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  return h->apm->echo_cancellation()->Enable(enable != 0);
}

PELORIN_APM_EXPORT int pelorin_apm_set_agc(PelorinApm* h, int enable, int mode) {
  webrtc::GainControl::Mode m = mode == 0   ? webrtc::GainControl::kAdaptiveAnalog
                                : mode == 1 ? webrtc::GainControl::kAdaptiveDigital
                                            : webrtc::GainControl::kFixedDigital;
  // The mode is set first; if the library refuses it, the enabled state stays as it was.
  int r = h->apm->gain_control()->set_mode(m);
  if (r != 0) return r;
  return h->apm->gain_control()->Enable(enable != 0);
}

PELORIN_APM_EXPORT int pelorin_apm_set_ns(PelorinApm* h, int enable, int level) {
  // Clamped before the cast so that it names a real level: -1 becomes 0 and 7 becomes 3.
  webrtc::NoiseSuppression::Level l =
      static_cast<webrtc::NoiseSuppression::Level>(level < 0 ? 0 : (level > 3 ? 3 : level));
  int r = h->apm->noise_suppression()->set_level(l);
  if (r != 0) return r;
  return h->apm->noise_suppression()->Enable(enable != 0);
}

PELORIN_APM_EXPORT int pelorin_apm_set_hpf(PelorinApm* h, int enable) {
  return h->apm->high_pass_filter()->Enable(enable != 0);
}

PELORIN_APM_EXPORT int pelorin_apm_analyze_render(PelorinApm* h, const int16_t* data,
                                                  size_t frames, int rate, size_t channels) {
  // Should run for what the loudspeaker plays, so that the echo canceller has a reference for the
  // capture blocks.
  if (!FillFrame(&h->frame, data, frames, rate, channels)) return -1;
  return h->apm->AnalyzeReverseStream(&h->frame);
}

PELORIN_APM_EXPORT int pelorin_apm_process_capture(PelorinApm* h, int16_t* data, size_t frames,
                                                   int rate, size_t channels, int delay_ms,
                                                   int analog_level, int* new_analog_level) {
  if (!FillFrame(&h->frame, data, frames, rate, channels)) return -1;
  // Delay and microphone level belong to a single block and must be set before each ProcessStream;
  // the library reports an error when an enabled component lacks its value.
  h->apm->set_stream_delay_ms(delay_ms);
  h->apm->gain_control()->set_stream_analog_level(analog_level);
  int r = h->apm->ProcessStream(&h->frame);
  // On an error the caller's samples and *new_analog_level are left untouched.
  if (r != 0) return r;
  memcpy(data, h->frame.data_, frames * channels * sizeof(int16_t));
  // The level the gain control now wants for the microphone. The caller applies it and reports the
  // actual level with the next block; null skips it.
  if (new_analog_level) *new_analog_level = h->apm->gain_control()->stream_analog_level();
  return 0;
}

}  // extern "C"
