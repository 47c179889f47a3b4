/*
 * Provides the faac encoder calls on top of libavcodec's AAC encoder. faacEncOpen only stores
 * defaults; the codec starts in faacEncSetConfiguration or, failing that, at the first
 * faacEncEncode. Each encode call turns interleaved samples into one planar float frame, moves
 * finished packets to a queue and hands out at most one, so output can lag behind input. A call
 * with no samples begins the flush, and the caller repeats it until it returns 0.
 */
#include "platform/faac/faac.h"

#include <string.h>

#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

const int kFrameSamples = 1024;  // per channel, AAC LC
const int kAdtsHeader = 7;

const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                        22050, 16000, 12000, 11025, 8000,  7350};

// The position in kRates is the rate index an ADTS header stores: 44100 gives 4. faacEncOpen
// refuses rates that give -1, so PutAdts gets 0 to 12.
int RateIndex(unsigned long rate) {
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == static_cast<int>(rate)) return i;
  }
  return -1;
}

struct Encoder {
  unsigned long rate = 0;
  unsigned int channels = 0;
  faacEncConfiguration config;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool flushing = false;
  bool drained = false;
  std::deque<std::vector<uint8_t>> ready;

  ~Encoder() { Release(); }

  void Release() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  // Builds a new codec from config. Release comes first, so a second start replaces the old codec,
  // and a successful one also drops queued packets and ends a flush.
  bool Start() {
    Release();
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!ctx || !frame || !packet) return false;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&ctx->ch_layout, static_cast<int>(channels));
    // The configured rate is per channel, the codec's is for the whole stream: 64000 with 2
    // channels becomes 128000.
    ctx->bit_rate = static_cast<int64_t>(config.bitRate) * channels;
    ctx->cutoff = static_cast<int>(config.bandWidth);
    ctx->profile = FF_PROFILE_AAC_LOW;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return false;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = ctx->sample_rate;
    frame->nb_samples = kFrameSamples;
    if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0) return false;
    if (av_frame_get_buffer(frame, 0) < 0) return false;
    flushing = drained = false;
    ready.clear();
    return true;
  }

  void Collect() {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      // The bytes are copied because the same packet is unreferenced and filled again in the next
      // round.
      ready.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }

  // ADTS header for one raw frame; the ID bit is the lowest bit of the MPEG version.
  void PutAdts(uint8_t* out, int payload) const {
    // The length counts the header too and is spread over 13 bits in three bytes. A payload of 300
    // gives 307: 0 in out[3], 38 in out[4] and 3 in the top bits of out[5], which becomes 0x7F.
    // The channel count is split as well: 6 puts 1 in out[2] and 2 in the top bits of out[3].
    unsigned len = static_cast<unsigned>(payload + kAdtsHeader);
    int index = RateIndex(rate);
    out[0] = 0xFF;
    out[1] = static_cast<uint8_t>(0xF1 | (config.mpegVersion & 1) << 3);
    out[2] = static_cast<uint8_t>(((config.aacObjectType - 1) & 3) << 6 | index << 2 |
                                  (channels >> 2 & 1));
    out[3] = static_cast<uint8_t>((channels & 3) << 6 | len >> 11);
    out[4] = static_cast<uint8_t>(len >> 3);
    out[5] = static_cast<uint8_t>((len & 7) << 5 | 0x1F);
    out[6] = 0xFC;
  }
};

}  // namespace

extern "C" {

faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels,
                          unsigned long* inputSamples, unsigned long* maxOutputBytes) {
  if (RateIndex(sampleRate) < 0 || numChannels < 1 || numChannels > 6) return nullptr;
  Encoder* e = new Encoder();
  e->rate = sampleRate;
  e->channels = numChannels;
  memset(&e->config, 0, sizeof(e->config));
  e->config.version = FAAC_CFG_VERSION;
  e->config.mpegVersion = MPEG4;
  e->config.aacObjectType = LOW;
  e->config.allowMidside = 1;
  e->config.bitRate = 64000;
  e->config.bandWidth = static_cast<unsigned int>(sampleRate / 2);
  e->config.quantqual = 100;
  e->config.outputFormat = 1;
  e->config.inputFormat = FAAC_INPUT_32BIT;
  // Counts samples over all channels: stereo gives 2048, and 768 * 2 + 7 = 1543 output bytes
  // below.
  if (inputSamples) *inputSamples = kFrameSamples * numChannels;
  // 6144 bits per channel is the largest AAC frame, plus the ADTS header.
  if (maxOutputBytes) *maxOutputBytes = 6144 / 8 * numChannels + kAdtsHeader;
  return e;
}

faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle handle) {
  return handle ? &static_cast<Encoder*>(handle)->config : nullptr;
}

int faacEncSetConfiguration(faacEncHandle handle, faacEncConfigurationPtr config) {
  Encoder* e = static_cast<Encoder*>(handle);
  if (!e || !config || config->aacObjectType != LOW || config->outputFormat > 1 ||
      (config->inputFormat != FAAC_INPUT_16BIT && config->inputFormat != FAAC_INPUT_32BIT) ||
      config->bitRate == 0) {
    return 0;
  }
  // The caller may pass back the pointer from faacEncGetCurrentConfiguration, which is this very
  // object; then there is nothing to copy.
  if (config != &e->config) e->config = *config;
  e->config.version = FAAC_CFG_VERSION;
  if (e->config.bandWidth > e->rate / 2) e->config.bandWidth = static_cast<unsigned int>(e->rate / 2);
  return e->Start() ? 1 : 0;
}

int faacEncEncode(faacEncHandle handle, int32_t* inputBuffer, unsigned int samplesInput,
                  unsigned char* outputBuffer, unsigned int bufferSize) {
  Encoder* e = static_cast<Encoder*>(handle);
  if (!e || !outputBuffer) return -1;
  if (!e->ctx && !e->Start()) return -1;
  const unsigned channels = e->channels;
  if (samplesInput > kFrameSamples * channels || (samplesInput && !inputBuffer)) return -1;
  if (samplesInput > 0 && !e->flushing) {
    // The codec may still hold a reference to the last frame's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(e->frame) < 0) return -1;
    const int frames = static_cast<int>(samplesInput / channels);
    const bool wide = e->config.inputFormat == FAAC_INPUT_32BIT;
    const int16_t* s16 = reinterpret_cast<const int16_t*>(inputBuffer);
    for (unsigned c = 0; c < channels; ++c) {
      float* plane = reinterpret_cast<float*>(e->frame->data[c]);
      for (int i = 0; i < frames; ++i) {
        size_t at = static_cast<size_t>(i) * channels + c;
        // Both widths are scaled to the range -1 to 1: a 16-bit 16384 becomes 0.5. In stereo,
        // sample 3 of channel 1 is read from position 7.
        plane[i] = wide ? inputBuffer[at] / 2147483648.0f : s16[at] / 32768.0f;
      }
      // A short last block is padded with silence to a whole frame.
      for (int i = frames; i < kFrameSamples; ++i) plane[i] = 0;
    }
    if (avcodec_send_frame(e->ctx, e->frame) < 0) return -1;
  } else if (samplesInput == 0 && !e->flushing) {
    // The end of input is signalled once. Later calls only empty the queue, and samples passed to
    // them are ignored until a new start.
    e->flushing = true;
    avcodec_send_frame(e->ctx, nullptr);
  }
  e->Collect();
  if (e->ready.empty()) return 0;
  std::vector<uint8_t> raw = std::move(e->ready.front());
  e->ready.pop_front();
  const bool adts = e->config.outputFormat == 1;
  size_t need = raw.size() + (adts ? kAdtsHeader : 0);
  // The 13-bit length field ends at 8191, which leaves 8184 bytes for the payload.
  if (need > bufferSize || raw.size() > 8191 - kAdtsHeader) return -1;
  uint8_t* out = outputBuffer;
  if (adts) {
    e->PutAdts(out, static_cast<int>(raw.size()));
    out += kAdtsHeader;
  }
  memcpy(out, raw.data(), raw.size());
  return static_cast<int>(need);
}

int faacEncClose(faacEncHandle handle) {
  delete static_cast<Encoder*>(handle);
  return 0;
}

}  // extern "C"
