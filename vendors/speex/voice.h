#ifndef VENDORS_SPEEX_VOICE_H_
#define VENDORS_SPEEX_VOICE_H_

// Speex wideband encoding of 16 kHz mono speech into length-prefixed records. An encoder
// state belongs to one thread at a time.

// A wideband encoder at quality 0-10; null when it cannot be made.
void* voice_encode_init(int quality);
// Samples per frame of the encoder (320 in wideband).
int get_enc_frame_size(void* state);
// Encodes ceil(count / frame_size) frames (the last one completed with zeros); each frame goes
// to `out` as a record of a 4-byte little-endian length and its Speex bits. A record that
// does not fit into `capacity` is left out. Returns the bytes written.
int voice_encode(void* state, int frame_size, const short* samples, int count, char* out,
                 int capacity);
void voice_encode_release(void* state);

#endif  // VENDORS_SPEEX_VOICE_H_
