// The WebM demuxer over an in-memory stream with all-or-nothing reads: open, describe every
// track, read every packet, seek and read again.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "platform/nestegg/nestegg.h"

namespace {

// pos stays between 0 and size: Read advances by no more than what is left, and Seek refuses
// targets outside. The subtraction size - pos in Read relies on this, since it is unsigned and
// would wrap to a huge count.
struct Memory {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int Read(void* buffer, size_t length, void* user) {
  Memory* m = static_cast<Memory*>(user);
  size_t n = std::min(length, m->size - m->pos);
  memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  // A short read still copies the remaining bytes and moves to the end, but reports 0. With 3
  // bytes left and 8 asked for, 3 are copied.
  return n == length ? 1 : 0;
}

int Seek(int64_t offset, int whence, void* user) {
  Memory* m = static_cast<Memory*>(user);
  int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m->pos)
                                               : static_cast<int64_t>(m->size);
  if (whence < 0 || whence > 2 || base + offset < 0 ||
      base + offset > static_cast<int64_t>(m->size))
    return -1;
  m->pos = static_cast<size_t>(base + offset);
  return 0;
}

int64_t Tell(void* user) { return static_cast<int64_t>(static_cast<Memory*>(user)->pos); }

void ReadPackets(nestegg* ctx, int limit) {
  nestegg_packet* pkt = nullptr;
  // The limit bounds the work per input; the loop also stops at the end of the stream or on an
  // error.
  for (int i = 0; i < limit && nestegg_read_packet(ctx, &pkt) == 1; ++i) {
    unsigned track = 0, count = 0;
    uint64_t ts = 0, duration = 0;
    nestegg_packet_track(pkt, &track);
    nestegg_packet_tstamp(pkt, &ts);
    nestegg_packet_duration(pkt, &duration);
    nestegg_packet_has_keyframe(pkt);
    nestegg_packet_count(pkt, &count);
    // The bound is inclusive on purpose of range: index count lies one past the last frame and
    // must be refused rather than give data.
    for (unsigned c = 0; c <= count; ++c) {
      unsigned char* data = nullptr;
      size_t length = 0;
      if (nestegg_packet_data(pkt, c, &data, &length) == 0 && length > 0) {
        // Touching both ends lets a memory checker notice a length that exceeds the block.
        // volatile keeps the compiler from dropping the otherwise unused reads.
        volatile unsigned char first = data[0];
        volatile unsigned char last = data[length - 1];
        (void)first;
        (void)last;
      }
    }
    nestegg_free_packet(pkt);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory mem = {data, size, 0};
  nestegg_io io = {Read, Seek, Tell, &mem};
  nestegg* ctx = nullptr;
  if (nestegg_init(&ctx, io, nullptr, -1) != 0)
    return 0;
  // Results are initialised because the calls below may fail on damaged input, and duration and
  // tracks are used afterwards either way.
  uint64_t duration = 0, scale = 0;
  nestegg_duration(ctx, &duration);
  nestegg_tstamp_scale(ctx, &scale);
  unsigned tracks = 0;
  nestegg_track_count(ctx, &tracks);
  for (unsigned t = 0; t < tracks && t < 16; ++t) {
    nestegg_track_type(ctx, t);
    nestegg_track_codec_id(ctx, t);
    nestegg_video_params vp;
    nestegg_audio_params ap;
    nestegg_track_video_params(ctx, t, &vp);
    nestegg_track_audio_params(ctx, t, &ap);
    unsigned items = 0;
    if (nestegg_track_codec_data_count(ctx, t, &items) == 0) {
      for (unsigned i = 0; i < items; ++i) {
        unsigned char* cd = nullptr;
        size_t len = 0;
        if (nestegg_track_codec_data(ctx, t, i, &cd, &len) == 0 && len > 0) {
          volatile unsigned char last = cd[len - 1];
          (void)last;
        }
      }
    }
  }
  ReadPackets(ctx, 200);
  // The seek aims at the middle of the first track, after the packets above have moved the stream
  // on. A duration that could not be read leaves the target at 0.
  if (tracks > 0 && nestegg_track_seek(ctx, 0, duration / 2) == 0)
    ReadPackets(ctx, 20);
  nestegg_destroy(ctx);
  return 0;
}
