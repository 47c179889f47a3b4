/*
 * Converts blocks of interleaved 16-bit PCM between sample rates and channel layouts. Unless the
 * format is unchanged, Convert reduces the input to one or two mono channels, runs each through
 * mono_resample with its own context and lays the result out in result_, from which audio_resample
 * and Push copy. The contexts carry phase, last sample and unfinished averages between blocks, so
 * blocks must arrive in order, after a successful audio_resample_init. The free functions at the
 * end wrap this for callers that count in bytes, and also change sample width and volume.
 */
#include "zelvo_rtc/resample.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

short Clamp16(int64_t v) {
  return static_cast<short>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace

void CResample::init_mono_resample(ReSampleChannelContext* ctx, float ratio) {
  double r = 1.0 / ratio;
  int down = static_cast<int>(r);
  if (down < 1) down = 1;
  ctx->down_factor = down;
  // A step of 0 would never advance through the input.
  ctx->step = std::max(1, static_cast<int>(r / down * 65536));
  // Starting a full unit ahead makes fractional_resample shift in[0] into the left slot at once,
  // so the first output is in[0] itself and not a blend with the zero in previous.
  ctx->phase = 65536;
  ctx->previous = 0;
  ctx->down_count = down;
  ctx->down_sum = 0;
  ctx->down_scale = 65536 / down;
}

void CResample::init_mono_resample(ReSampleChannelContext* ctx, int out_rate, int in_rate) {
  init_mono_resample(ctx, static_cast<float>(out_rate) / static_cast<float>(in_rate));
  // The float ratio can put the factor one below the exact quotient (48000 / 16000 gives 2).
  int down = std::max(1, in_rate / out_rate);
  ctx->down_factor = ctx->down_count = down;
  ctx->down_scale = 65536 / down;
  int64_t num = static_cast<int64_t>(in_rate) * 65536;
  // den never exceeds the larger of the two rates, so it fits an int. For 44100 to 16000, down is
  // 2, den is 32000 and the step is 90316 with remainder 25600, that is 0.8 of a unit owed per
  // output.
  int64_t den = static_cast<int64_t>(down) * out_rate;
  ctx->step = std::max<int64_t>(1, num / den);
  // When the quotient is 0 the step has been raised to 1, already more than the exact value, so no
  // remainder is added on top.
  ctx->step_rem = static_cast<int>(num / den > 0 ? num % den : 0);
  ctx->step_den = static_cast<int>(den);
  ctx->step_acc = 0;
}

bool CResample::audio_resample_init(int out_channels, int in_channels, int out_rate, int in_rate) {
  initialized_ = false;
  if (in_channels > 2) {
    printf("Resampling with input channels greater than 2 unsupported.\n");
    return false;
  }
  if (in_channels < 1 || (out_channels != 1 && out_channels != 2 && out_channels != 6) ||
      out_rate <= 0 || in_rate <= 0) {
    return false;
  }
  ctx_[0] = ReSampleChannelContext();
  ctx_[1] = ReSampleChannelContext();
  ratio_ = static_cast<float>(out_rate) / static_cast<float>(in_rate);
  input_channels_ = in_channels;
  output_channels_ = out_channels;
  // Stereo to mono is averaged before filtering and mono input is duplicated after it, so both
  // need one context; stereo to stereo or 5.1 needs two.
  filter_channels_ = std::min(std::min(in_channels, out_channels), 2);
  for (int i = 0; i < filter_channels_; ++i) init_mono_resample(&ctx_[i], out_rate, in_rate);
  initialized_ = true;
  return true;
}

// Keeps the running state when layout and ratio are unchanged, so it can be called before every
// block. Going from 8000/16000 to 16000/32000 resets nothing. The rates come in the opposite order
// to audio_resample_init.
bool CResample::ResetIfNeeded(int in_rate, int out_rate, int channels) {
  if (initialized_ && input_channels_ == channels && output_channels_ == channels && in_rate > 0 &&
      ratio_ == static_cast<float>(out_rate) / static_cast<float>(in_rate)) {
    return true;
  }
  return audio_resample_init(channels, channels, out_rate, in_rate);
}

void CResample::stereo_to_mono(short* out, const short* in, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4, in += 8) {
    out[i] = static_cast<short>((in[0] + in[1]) >> 1);
    out[i + 1] = static_cast<short>((in[2] + in[3]) >> 1);
    out[i + 2] = static_cast<short>((in[4] + in[5]) >> 1);
    out[i + 3] = static_cast<short>((in[6] + in[7]) >> 1);
  }
  for (; i < n; ++i, in += 2) out[i] = static_cast<short>((in[0] + in[1]) >> 1);
}

void CResample::mono_to_stereo(short* out, const short* in, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4, out += 8) {
    out[0] = out[1] = in[i];
    out[2] = out[3] = in[i + 1];
    out[4] = out[5] = in[i + 2];
    out[6] = out[7] = in[i + 3];
  }
  for (; i < n; ++i, out += 2) out[0] = out[1] = in[i];
}

void CResample::stereo_split(short* left, short* right, const short* in, int n) {
  for (int i = 0; i < n; ++i) {
    left[i] = in[2 * i];
    right[i] = in[2 * i + 1];
  }
}

void CResample::stereo_mux(short* out, const short* left, const short* right, int n) {
  for (int i = 0; i < n; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

void CResample::ac3_5p1_mux(short* out, const short* left, const short* right, int n) {
  for (int i = 0; i < n; ++i, out += 6) {
    out[0] = left[i];
    out[1] = static_cast<short>(left[i] / 2 + right[i] / 2);
    out[2] = right[i];
    out[3] = out[4] = out[5] = 0;
  }
}

int CResample::mono_8bit_to_16bit(short* out, const uint8_t* in, int n) {
  // Unsigned 8-bit audio is centred on 128, and flipping the top bit moves that centre to 0: 128
  // gives 0, 0 gives -32768 and 255 gives 32512.
  for (int i = 0; i < n; ++i) out[i] = static_cast<short>((in[i] << 8) ^ 0x8000);
  return 2 * n;
}

int CResample::mono_16bit_to_8bit(uint8_t* out, const short* in, int n) {
  int samples = n / 2;
  for (int i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>((in[i] >> 8) + 128);
  return samples;
}

// Averages runs of down_factor samples, multiplying by the 16.16 reciprocal in down_scale. A run
// cut off by the end of a block goes on in the next: with factor 3, the first three blocks of 160
// give 53, 53 and 54 outputs.
int CResample::integer_downsample(ReSampleChannelContext* ctx, short* out, const short* in, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    ctx->down_sum += in[i];
    if (--ctx->down_count == 0) {
      out[count++] = static_cast<short>((static_cast<int64_t>(ctx->down_sum) * ctx->down_scale) >> 16);
      ctx->down_sum = 0;
      ctx->down_count = ctx->down_factor;
    }
  }
  return count;
}

// Walks the input with a 16.16 position p between the neighbours a and b. With a fresh context,
// step 32768 and input 100, 200, 300 it writes 100, 150, 200, 250; the 300 is kept in previous,
// because its right neighbour is in the next block.
int CResample::fractional_resample(ReSampleChannelContext* ctx, short* out, const short* in, int n) {
  if (n <= 0) return 0;
  int p = ctx->phase;
  const int step = ctx->step;
  int acc = ctx->step_acc;
  int a = ctx->previous;
  int b = in[0];
  int idx = 0;
  int count = 0;
  for (;;) {
    // p can still be 65536 or more when the input runs out; it is stored that way and the next
    // call goes on skipping from there.
    while (p >= 65536) {
      p -= 65536;
      if (++idx >= n) {
        ctx->previous = b;
        ctx->phase = p;
        ctx->step_acc = acc;
        return count;
      }
      a = b;
      b = in[idx];
    }
    // The weights add up to 65536, so the result lies between a and b and needs no clamp.
    out[count++] = static_cast<short>((static_cast<int64_t>(a) * (65536 - p) +
                                       static_cast<int64_t>(b) * p) >> 16);
    p += step;
    acc += ctx->step_rem;
    // Pays out the fraction the integer step lacks. From 16000 to 48000 the step is 21845 with
    // remainder 16000 of 48000, so every third output adds one and three steps make exactly 65536.
    if (acc >= ctx->step_den) {
      acc -= ctx->step_den;
      ++p;
    }
  }
}

// The extra input sample covers an average carried over from the last block, the extra 65536 the
// carried phase, and the 2 rounding. For 160 inputs from 8000 to 16000 Hz this gives 326, where at
// most 320 come out.
int CResample::MaxOutput(const ReSampleChannelContext& ctx, int n) {
  int64_t m = n / ctx.down_factor + 1;
  return static_cast<int>((m * 65536 + 65536) / ctx.step + 2);
}

int CResample::mono_resample(ReSampleChannelContext* ctx, short* out, const short* in, int n) {
  const short* src = in;
  if (ctx->down_factor > 1) {
    if (scratch_.size() < static_cast<size_t>(n / ctx->down_factor + 1)) {
      scratch_.resize(n / ctx->down_factor + 1);
    }
    n = integer_downsample(ctx, scratch_.data(), in, n);
    src = scratch_.data();
  }
  if (ctx->step != 65536 || ctx->step_rem != 0) return fractional_resample(ctx, out, src, n);
  memmove(out, src, n * sizeof(short));
  return n;
}

int CResample::Convert(const short* in, int frames) {
  if (!initialized_ || !in || frames <= 0) {
    result_.clear();
    return 0;
  }
  const int ic = input_channels_, oc = output_channels_;
  if (ic == oc && ratio_ == 1.0f) {
    result_.assign(in, in + static_cast<size_t>(frames) * ic);
    return frames;
  }
  // Both contexts start alike and take the same frame counts, so one bound and one output count
  // serve both channels.
  const size_t cap = MaxOutput(ctx_[0], frames);
  for (int i = 0; i < 2; ++i) {
    if (in_work_[i].size() < static_cast<size_t>(frames)) in_work_[i].resize(frames);
    if (out_work_[i].size() < cap) out_work_[i].resize(cap);
  }
  int n = 0;
  if (ic == 2 && oc == 1) {
    stereo_to_mono(in_work_[0].data(), in, frames);
    n = mono_resample(&ctx_[0], out_work_[0].data(), in_work_[0].data(), frames);
  } else if (ic == 1 && oc == 1) {
    n = mono_resample(&ctx_[0], out_work_[0].data(), in, frames);
  } else if (ic == 2) {
    stereo_split(in_work_[0].data(), in_work_[1].data(), in, frames);
    mono_resample(&ctx_[0], out_work_[0].data(), in_work_[0].data(), frames);
    n = mono_resample(&ctx_[1], out_work_[1].data(), in_work_[1].data(), frames);
  } else {
    n = mono_resample(&ctx_[0], out_work_[0].data(), in, frames);
  }
  result_.resize(static_cast<size_t>(n) * oc);
  const short* left = out_work_[0].data();
  const short* right = ic == 2 ? out_work_[1].data() : left;
  if (oc == 6) {
    ac3_5p1_mux(result_.data(), left, right, n);
  } else if (oc == 2) {
    if (ic == 1) mono_to_stereo(result_.data(), left, n);
    else stereo_mux(result_.data(), left, right, n);
  } else {
    memcpy(result_.data(), left, n * sizeof(short));
  }
  return n;
}

int CResample::audio_resample(short* out, short* in, int frames) {
  int n = Convert(in, frames);
  if (!out) return 0;
  // The documented room of `out`; rounding in the fixed-point step can give a few more.
  int room = static_cast<int>(frames * static_cast<double>(ratio_)) + 16;
  if (n > room) n = room;
  memcpy(out, result_.data(), static_cast<size_t>(n) * output_channels_ * sizeof(short));
  return n;
}

int CResample::Push(const short* in, size_t in_samples, short* out, size_t out_capacity,
                    size_t& out_samples) {
  out_samples = 0;
  if (!initialized_) return -1;
  // A trailing part of a frame is dropped. The block is consumed even when -1 reports too little
  // room, so pushing the same input again would run it through the filters twice.
  int frames = static_cast<int>(in_samples / input_channels_);
  int n = Convert(in, frames);
  size_t total = static_cast<size_t>(n) * output_channels_;
  size_t copy = std::min(total, out_capacity);
  if (copy && out) memcpy(out, result_.data(), copy * sizeof(short));
  out_samples = out ? copy : 0;
  return total <= out_capacity ? 0 : -1;
}

int init_PCM_resample(CResample** out, int out_channels, int in_channels, int out_rate, int in_rate) {
  if (!out) return -1;
  *out = nullptr;
  CResample* r = new CResample();
  if (!r->audio_resample_init(out_channels, in_channels, out_rate, in_rate)) {
    printf("resample init faile\n");
    delete r;
    return -1;
  }
  *out = r;
  return 0;
}

int start_PCM_resample(CResample* r, int in_bytes, uint8_t* in, uint8_t* out) {
  if (!r || !r->initialized() || !in || !out || in_bytes <= 0) return 0;
  int frames = in_bytes / (r->input_channels() * 2);
  int n = r->audio_resample(reinterpret_cast<short*>(out), reinterpret_cast<short*>(in), frames);
  return n * r->output_channels() * 2;
}

int uninit_PCM_resample(CResample* r) {
  delete r;
  return 0;
}

// type is the width to convert to and len the input size in bytes, so out needs 2 * len bytes for
// 16 and len / 2 for 8. Other widths write nothing.
int bit_wide_transform(CResample*, int type, int len, uint8_t* in, uint8_t* out) {
  if (!in || !out || len <= 0) return 0;
  if (type == 16) return CResample::mono_8bit_to_16bit(reinterpret_cast<short*>(out), in, len);
  if (type == 8) return CResample::mono_16bit_to_8bit(out, reinterpret_cast<short*>(in), len);
  return 0;
}

// Turns the volume into a gain: 88 gives 0.1, 98 and 99 give 1, 99.5 gives 1.5, and 100 or more
// gives 2. At gain 2 a sample of 20000 is held at 32767.
int volume_control(short* out, short* in, int len_bytes, float volume) {
  double f;
  if (volume <= 0) f = 0;
  else if (volume < 98) f = 1.0 / (98 - volume);
  else if (volume <= 99) f = 1;
  else if (volume < 100) f = volume - 98;
  else f = 2;
  for (int i = 0; i < len_bytes / 2; ++i) out[i] = Clamp16(static_cast<int64_t>(in[i] * f));
  return 0;
}
