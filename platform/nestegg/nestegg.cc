/*
 * Demuxes Matroska/WebM with libavformat while the bytes come from the caller's read, seek and
 * tell functions. nestegg_init wires these into an AVIOContext and opens the stream; the track
 * queries then answer from the AVStream fields libavformat filled in. nestegg_read_packet advances
 * the one read position of the context and returns a packet with its times already converted, so
 * the packet accessors need no context. A seek moves that same position, so it affects the packets
 * of every track, not just the one named. Release tears down a whole or a half-built context.
 */
#include "platform/nestegg/nestegg.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

const int kIoBufferSize = 32768;
const AVRational kNanoseconds = {1, 1000000000};

}  // namespace

struct nestegg {
  nestegg_io io;
  int64_t max_offset = -1;
  AVFormatContext* format = nullptr;
  // format->pb points here, yet closing format leaves it alone, so Release frees it separately and
  // second.
  AVIOContext* avio = nullptr;
};

// Owns its AVPacket. The times are converted when the packet is read, since that needs the time
// base of the stream and the accessors see only the packet.
struct nestegg_packet {
  AVPacket* packet = nullptr;
  uint64_t tstamp = 0;
  int64_t duration = -1;  // ns, -1 when the block has none
};

namespace {

// The caller's read is all-or-nothing; how much a short read delivered is told by the
// position, so the end of a stream is not lost.
int ReadCallback(void* opaque, uint8_t* buffer, int size) {
  nestegg* ctx = static_cast<nestegg*>(opaque);
  void* user = ctx->io.userdata;
  int64_t before = ctx->io.tell(user);
  if (before < 0)
    return AVERROR(EIO);
  // Cuts the request so that it ends at the limit: at position 32768 with max_offset 40000, a
  // 32768-byte request becomes 7232 bytes, and the next call reports the end.
  if (ctx->max_offset >= 0) {
    if (before >= ctx->max_offset)
      return AVERROR_EOF;
    size = static_cast<int>(std::min<int64_t>(size, ctx->max_offset - before));
  }
  int r = ctx->io.read(buffer, static_cast<size_t>(size), user);
  if (r < 0)
    return AVERROR(EIO);
  if (r == 1)
    return size;
  // Anything but a full read is measured by how far the position moved: from 98304 to 100000 gives
  // 1696 bytes. No movement, a failed tell (negative), or a move larger than the request counts as
  // the end, so libavformat is never told of more bytes than its buffer was offered.
  int64_t after = ctx->io.tell(user);
  if (after <= before || after - before > size)
    return AVERROR_EOF;
  return static_cast<int>(after - before);
}

// Serves two kinds of request from libavformat: a real seek, answered with the new position, and
// AVSEEK_SIZE, which asks for the stream's length and must not move the position.
int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
  nestegg* ctx = static_cast<nestegg*>(opaque);
  void* user = ctx->io.userdata;
  if (whence & AVSEEK_SIZE) {
    // With no size function to call, the length is the position after seeking to the end. The old
    // position is put back afterwards; if that fails the whole request fails, since later reads
    // would come from the wrong place.
    int64_t here = ctx->io.tell(user);
    if (here < 0 || ctx->io.seek(0, SEEK_END, user) != 0)
      return -1;
    int64_t size = ctx->io.tell(user);
    if (ctx->io.seek(here, SEEK_SET, user) != 0)
      return -1;
    return size;
  }
  // AVSEEK_FORCE is only a hint added to whence; left in, it would make the comparison below
  // reject a valid seek.
  whence &= ~AVSEEK_FORCE;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
    return -1;
  if (ctx->io.seek(offset, whence, user) != 0)
    return -1;
  return ctx->io.tell(user);
}

// Accepts a context at any stage of nestegg_init, so each member is tested. The format goes first
// because it still refers to avio.
void Release(nestegg* ctx) {
  if (ctx->format)
    avformat_close_input(&ctx->format);
  if (ctx->avio) {
    // Freed through the context and not through the pointer allocated in nestegg_init, because
    // libavformat may have replaced the buffer since. avio_context_free does not free it.
    av_freep(&ctx->avio->buffer);
    avio_context_free(&ctx->avio);
  }
  delete ctx;
}

// The common check of the track functions: null for a null context or an index past the last
// stream, so callers need to test only the result.
AVStream* Track(nestegg* ctx, unsigned int track) {
  if (!ctx || !ctx->format || track >= ctx->format->nb_streams)
    return nullptr;
  return ctx->format->streams[track];
}

// Missing and negative timestamps both become 0, as the interface is unsigned. In a 1/1000 time
// base, 40 becomes 40,000,000.
uint64_t ToNanoseconds(int64_t ts, AVRational base) {
  if (ts == AV_NOPTS_VALUE || ts < 0)
    return 0;
  return static_cast<uint64_t>(av_rescale_q(ts, base, kNanoseconds));
}

}  // namespace

extern "C" {

int nestegg_init(nestegg** context, nestegg_io io, nestegg_log /*callback*/, int64_t max_offset) {
  if (!context)
    return -1;
  *context = nullptr;
  if (!io.read || !io.seek || !io.tell)
    return -1;
  nestegg* ctx = new nestegg;
  ctx->io = io;
  ctx->max_offset = max_offset;
  // From libavutil's allocator, as avio_alloc_context requires; libavformat may free or reallocate
  // it.
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer)
    ctx->avio = avio_alloc_context(buffer, kIoBufferSize, 0, ctx, ReadCallback, nullptr,
                                   SeekCallback);
  if (!ctx->avio) {
    // avio never took the buffer over, so Release can't reach it. av_free accepts null, which
    // covers a failed av_malloc too.
    av_free(buffer);
    Release(ctx);
    return -1;
  }
  ctx->format = avformat_alloc_context();
  if (!ctx->format) {
    Release(ctx);
    return -1;
  }
  // Must be set before avformat_open_input, which reads the header through it. The flag keeps
  // libavformat from closing an AVIOContext it did not open.
  ctx->format->pb = ctx->avio;
  ctx->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Only Matroska/WebM is taken: no probing of other containers.
  const AVInputFormat* matroska = av_find_input_format("matroska");
  if (!matroska || avformat_open_input(&ctx->format, nullptr, matroska, nullptr) < 0) {
    ctx->format = nullptr;  // freed by avformat_open_input on failure
    Release(ctx);
    return -1;
  }
  *context = ctx;
  return 0;
}

void nestegg_destroy(nestegg* context) {
  if (context)
    Release(context);
}

// libavformat keeps the container duration in microseconds, hence the factor 1000: 2,500,000
// becomes 2,500,000,000 ns. An unknown duration is a failure, not 0.
int nestegg_duration(nestegg* context, uint64_t* duration) {
  if (!context || !duration || context->format->duration == AV_NOPTS_VALUE ||
      context->format->duration < 0)
    return -1;
  *duration = static_cast<uint64_t>(context->format->duration) * 1000;
  return 0;
}

// Nanoseconds per timestamp tick, taken from the first track's time base: 1/1000 gives 1,000,000.
// Fails when the stream has no tracks.
int nestegg_tstamp_scale(nestegg* context, uint64_t* scale) {
  AVStream* st = Track(context, 0);
  if (!st || !scale || st->time_base.den <= 0)
    return -1;
  *scale = static_cast<uint64_t>(av_rescale(1000000000, st->time_base.num, st->time_base.den));
  return 0;
}

int nestegg_track_count(nestegg* context, unsigned int* tracks) {
  if (!context || !tracks)
    return -1;
  *tracks = context->format->nb_streams;
  return 0;
}

int nestegg_track_seek(nestegg* context, unsigned int track, uint64_t tstamp) {
  AVStream* st = Track(context, track);
  // The limit keeps the cast to a signed value below from turning a huge time negative.
  if (!st || tstamp > static_cast<uint64_t>(INT64_MAX))
    return -1;
  // av_seek_frame wants the time in the track's own units: 1,500,000,000 ns in a 1/1000 time base
  // is 1500.
  int64_t ts = av_rescale_q(static_cast<int64_t>(tstamp), kNanoseconds, st->time_base);
  if (av_seek_frame(context->format, static_cast<int>(track), ts, AVSEEK_FLAG_BACKWARD) < 0)
    return -1;
  return 0;
}

int nestegg_track_type(nestegg* context, unsigned int track) {
  AVStream* st = Track(context, track);
  if (!st)
    return -1;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return NESTEGG_TRACK_VIDEO;
    case AVMEDIA_TYPE_AUDIO:
      return NESTEGG_TRACK_AUDIO;
    default:
      return NESTEGG_TRACK_UNKNOWN;
  }
}

int nestegg_track_codec_id(nestegg* context, unsigned int track) {
  AVStream* st = Track(context, track);
  if (!st)
    return -1;
  switch (st->codecpar->codec_id) {
    case AV_CODEC_ID_VP8:
      return NESTEGG_CODEC_VP8;
    case AV_CODEC_ID_VP9:
      return NESTEGG_CODEC_VP9;
    case AV_CODEC_ID_VORBIS:
      return NESTEGG_CODEC_VORBIS;
    case AV_CODEC_ID_OPUS:
      return NESTEGG_CODEC_OPUS;
    case AV_CODEC_ID_AV1:
      return NESTEGG_CODEC_AV1;
    default:
      return NESTEGG_CODEC_UNKNOWN;
  }
}

int nestegg_track_codec_data_count(nestegg* context, unsigned int track, unsigned int* count) {
  AVStream* st = Track(context, track);
  if (!st || !count)
    return -1;
  // Vorbis keeps three laced headers in one block; it is not split here.
  if (st->codecpar->codec_id == AV_CODEC_ID_VORBIS)
    return -1;
  *count = st->codecpar->extradata_size > 0 ? 1 : 0;
  return 0;
}

// Relies on the count function for the track and Vorbis checks. With no private data the count is
// 0, so even item 0 fails and the outputs stay untouched.
int nestegg_track_codec_data(nestegg* context, unsigned int track, unsigned int item,
                             unsigned char** data, size_t* length) {
  unsigned int count = 0;
  if (!data || !length || nestegg_track_codec_data_count(context, track, &count) != 0 ||
      item >= count)
    return -1;
  AVStream* st = Track(context, track);
  *data = st->codecpar->extradata;
  *length = static_cast<size_t>(st->codecpar->extradata_size);
  return 0;
}

int nestegg_track_video_params(nestegg* context, unsigned int track, nestegg_video_params* params) {
  AVStream* st = Track(context, track);
  if (!st || !params || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
    return -1;
  *params = nestegg_video_params();
  const AVCodecParameters* par = st->codecpar;
  params->width = static_cast<unsigned>(std::max(par->width, 0));
  params->height = static_cast<unsigned>(std::max(par->height, 0));
  params->display_width = params->width;
  params->display_height = params->height;
  // The container's pixel aspect ratio wins over the codec's. Only the width is stretched: 720
  // pixels at 16:15 display as 768, with the height unchanged. Without a usable ratio the display
  // size equals the coded size.
  AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio
                                                   : par->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0 && par->width > 0)
    params->display_width =
        static_cast<unsigned>(av_rescale(par->width, sar.num, sar.den));
  return 0;
}

int nestegg_track_audio_params(nestegg* context, unsigned int track, nestegg_audio_params* params) {
  AVStream* st = Track(context, track);
  if (!st || !params || st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    return -1;
  *params = nestegg_audio_params();
  const AVCodecParameters* par = st->codecpar;
  params->rate = par->sample_rate;
  params->channels = static_cast<unsigned>(std::max(par->ch_layout.nb_channels, 0));
  params->depth = static_cast<unsigned>(std::max(par->bits_per_coded_sample, 0));
  // libavformat gives both values in samples, so they need a rate to become times; without one
  // they stay 0, which also avoids dividing by zero. At 48000 Hz, 312 samples are 6,500,000 ns and
  // 3840 are 80,000,000 ns.
  if (par->sample_rate > 0) {
    params->codec_delay = static_cast<uint64_t>(
        av_rescale(std::max(par->initial_padding, 0), 1000000000, par->sample_rate));
    params->seek_preroll = static_cast<uint64_t>(
        av_rescale(std::max(par->seek_preroll, 0), 1000000000, par->sample_rate));
  }
  return 0;
}

int nestegg_read_packet(nestegg* context, nestegg_packet** packet) {
  if (!context || !packet)
    return -1;
  *packet = nullptr;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt)
    return -1;
  int r = av_read_frame(context->format, pkt);
  if (r < 0) {
    av_packet_free(&pkt);
    // Only a true end of stream gives 0; other read errors give -1, so a caller's loop can tell
    // them apart.
    return r == AVERROR_EOF ? 0 : -1;
  }
  // Guards the streams lookup below and the track number that nestegg_packet_track later returns.
  if (pkt->stream_index < 0 ||
      static_cast<unsigned>(pkt->stream_index) >= context->format->nb_streams) {
    av_packet_free(&pkt);
    return -1;
  }
  AVStream* st = context->format->streams[pkt->stream_index];
  nestegg_packet* out = new nestegg_packet;
  // From here the wrapper owns pkt, and nestegg_free_packet releases both.
  out->packet = pkt;
  // The decoding time stands in when there is no presentation time; with neither, the result is 0.
  out->tstamp = ToNanoseconds(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, st->time_base);
  if (pkt->duration > 0)
    out->duration = static_cast<int64_t>(ToNanoseconds(pkt->duration, st->time_base));
  *packet = out;
  return 1;
}

void nestegg_free_packet(nestegg_packet* packet) {
  if (!packet)
    return;
  av_packet_free(&packet->packet);
  delete packet;
}

int nestegg_packet_has_keyframe(nestegg_packet* packet) {
  if (!packet)
    return NESTEGG_PACKET_HAS_KEYFRAME_UNKNOWN;
  return (packet->packet->flags & AV_PKT_FLAG_KEY) ? NESTEGG_PACKET_HAS_KEYFRAME_TRUE
                                                   : NESTEGG_PACKET_HAS_KEYFRAME_FALSE;
}

int nestegg_packet_track(nestegg_packet* packet, unsigned int* track) {
  if (!packet || !track)
    return -1;
  *track = static_cast<unsigned>(packet->packet->stream_index);
  return 0;
}

int nestegg_packet_tstamp(nestegg_packet* packet, uint64_t* tstamp) {
  if (!packet || !tstamp)
    return -1;
  *tstamp = packet->tstamp;
  return 0;
}

int nestegg_packet_duration(nestegg_packet* packet, uint64_t* duration) {
  if (!packet || !duration || packet->duration < 0)
    return -1;
  *duration = static_cast<uint64_t>(packet->duration);
  return 0;
}

int nestegg_packet_count(nestegg_packet* packet, unsigned int* count) {
  if (!packet || !count)
    return -1;
  *count = 1;  // laced frames come out of the demuxer as packets of their own
  return 0;
}

int nestegg_packet_data(nestegg_packet* packet, unsigned int item, unsigned char** data,
                        size_t* length) {
  // Only item 0 exists, matching the fixed count from nestegg_packet_count.
  if (!packet || !data || !length || item != 0)
    return -1;
  *data = packet->packet->data;
  *length = static_cast<size_t>(packet->packet->size);
  return 0;
}

}  // extern "C"
