/*
 * Encodes 16-bit speech with the Speex wideband mode behind an opaque handle. Initialisation
 * creates the handle, the caller asks it for the frame size, and each encode call cuts samples
 * into frames and packs them as records until release destroys it. The Speex encoder inside
 * carries its state from call to call, so separate streams need separate handles.
 */
#include "vendors/speex/voice.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include <speex/speex.h>

namespace {

// One frame's bits stay well below this at any wideband quality.
const int kMaxFrameBytes = 1024;

struct VoiceEncoder {
  SpeexBits bits;
  void* encoder = nullptr;
  int frame_size = 0;
};

// Shifting makes the byte order independent of the host: 300 is stored as 2C 01 00 00.
void PutLittleEndian32(char* out, int value) {
  unsigned v = static_cast<unsigned>(value);
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

void* voice_encode_init(int quality) {
  printf("enc init\n");
  VoiceEncoder* state = new VoiceEncoder();
  state->encoder = speex_encoder_init(&speex_wb_mode);
  if (!state->encoder) {
    delete state;
    return nullptr;
  }
  speex_bits_init(&state->bits);
  speex_encoder_ctl(state->encoder, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(state->encoder, SPEEX_GET_FRAME_SIZE, &state->frame_size);
  printf("enc_frame_size=%d\n", state->frame_size);
  fflush(stdout);
  return state;
}

int get_enc_frame_size(void* state) {
  return state ? static_cast<VoiceEncoder*>(state)->frame_size : 0;
}

// frame_size must match get_enc_frame_size(), because speex_encode_int reads one full encoder
// frame from the buffer sized by it.
int voice_encode(void* state, int frame_size, const short* samples, int count, char* out,
                 int capacity) {
  VoiceEncoder* encoder = static_cast<VoiceEncoder*>(state);
  if (!encoder || frame_size <= 0 || !samples || count <= 0 || !out || capacity <= 0)
    return 0;
  std::vector<spx_int16_t> frame(static_cast<size_t>(frame_size));
  char bytes[kMaxFrameBytes];
  int written = 0;
  for (int start = 0; start < count; start += frame_size) {
    // With 700 samples and frames of 320, the third pass has n = 60 and the memset zeroes the
    // other 260.
    int n = count - start < frame_size ? count - start : frame_size;
    memcpy(frame.data(), samples + start, static_cast<size_t>(n) * sizeof(short));
    memset(frame.data() + n, 0, static_cast<size_t>(frame_size - n) * sizeof(short));
    speex_bits_reset(&encoder->bits);
    speex_encode_int(encoder->encoder, frame.data(), &encoder->bits);
    int size = speex_bits_write(&encoder->bits, bytes, sizeof(bytes));
    // A frame left out here has still advanced the encoder, and a later, smaller record may yet
    // fit.
    if (size <= 0 || written + 4 + size > capacity)
      continue;
    PutLittleEndian32(out + written, size);
    memcpy(out + written + 4, bytes, static_cast<size_t>(size));
    written += 4 + size;
  }
  return written;
}

void voice_encode_release(void* state) {
  printf("enc release\n");
  fflush(stdout);
  VoiceEncoder* encoder = static_cast<VoiceEncoder*>(state);
  if (!encoder)
    return;
  speex_bits_destroy(&encoder->bits);
  speex_encoder_destroy(encoder->encoder);
  delete encoder;
}
