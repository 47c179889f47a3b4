#ifndef PLATFORM_NESTEGG_NESTEGG_H_
#define PLATFORM_NESTEGG_NESTEGG_H_

// WebM (Matroska) demuxing through caller-supplied I/O. Times are nanoseconds. Functions
// returning int give 0 on success and -1 on failure unless said otherwise. A context is used by
// one thread at a time; packets are owned by the caller until nestegg_free_packet.

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NESTEGG_TRACK_VIDEO 0
#define NESTEGG_TRACK_AUDIO 1
#define NESTEGG_TRACK_UNKNOWN INT_MAX

#define NESTEGG_CODEC_VP8 0
#define NESTEGG_CODEC_VORBIS 1
#define NESTEGG_CODEC_VP9 2
#define NESTEGG_CODEC_OPUS 3
#define NESTEGG_CODEC_AV1 4
#define NESTEGG_CODEC_UNKNOWN INT_MAX

#define NESTEGG_PACKET_HAS_KEYFRAME_FALSE 0
#define NESTEGG_PACKET_HAS_KEYFRAME_TRUE 1
#define NESTEGG_PACKET_HAS_KEYFRAME_UNKNOWN 2

#define NESTEGG_LOG_DEBUG 1
#define NESTEGG_LOG_INFO 10
#define NESTEGG_LOG_WARNING 100
#define NESTEGG_LOG_ERROR 1000
#define NESTEGG_LOG_CRITICAL 10000

typedef struct nestegg nestegg;
typedef struct nestegg_packet nestegg_packet;

// read: 1 when all `length` bytes were read, 0 at the end of the stream, -1 on an error.
// seek: whence as fseek's (0 set, 1 current, 2 end); 0 or -1. tell: the position or -1.
typedef struct {
  int (*read)(void* buffer, size_t length, void* userdata);
  int (*seek)(int64_t offset, int whence, void* userdata);
  int64_t (*tell)(void* userdata);
  void* userdata;
} nestegg_io;

typedef struct {
  unsigned int stereo_mode;
  unsigned int width;
  unsigned int height;
  unsigned int display_width;
  unsigned int display_height;
  unsigned int crop_bottom;
  unsigned int crop_top;
  unsigned int crop_left;
  unsigned int crop_right;
  unsigned int alpha_mode;
} nestegg_video_params;

typedef struct {
  double rate;
  unsigned int channels;
  unsigned int depth;
  uint64_t codec_delay;   // ns
  uint64_t seek_preroll;  // ns
} nestegg_audio_params;

typedef void (*nestegg_log)(nestegg* context, unsigned int severity, char const* format, ...);

// Reads the stream's header and track list. max_offset < 0: no limit on how far the stream is
// read; otherwise reads beyond it fail. A stream that is not Matroska/WebM fails.
int nestegg_init(nestegg** context, nestegg_io io, nestegg_log callback, int64_t max_offset);
void nestegg_destroy(nestegg* context);

int nestegg_duration(nestegg* context, uint64_t* duration);
int nestegg_tstamp_scale(nestegg* context, uint64_t* scale);
int nestegg_track_count(nestegg* context, unsigned int* tracks);
// Positions the stream so that the next packet of `track` is the key frame at or before
// `tstamp`.
int nestegg_track_seek(nestegg* context, unsigned int track, uint64_t tstamp);
// NESTEGG_TRACK_* or -1 for a track that does not exist.
int nestegg_track_type(nestegg* context, unsigned int track);
// NESTEGG_CODEC_* or -1 for a track that does not exist.
int nestegg_track_codec_id(nestegg* context, unsigned int track);
int nestegg_track_codec_data_count(nestegg* context, unsigned int track, unsigned int* count);
// The codec private data; for Opus one item (the identification header). The bytes belong to
// the context.
int nestegg_track_codec_data(nestegg* context, unsigned int track, unsigned int item,
                             unsigned char** data, size_t* length);
int nestegg_track_video_params(nestegg* context, unsigned int track, nestegg_video_params* params);
int nestegg_track_audio_params(nestegg* context, unsigned int track, nestegg_audio_params* params);

// 1 with a packet, 0 at the end of the stream, -1 on an error.
int nestegg_read_packet(nestegg* context, nestegg_packet** packet);
void nestegg_free_packet(nestegg_packet* packet);
int nestegg_packet_has_keyframe(nestegg_packet* packet);
int nestegg_packet_track(nestegg_packet* packet, unsigned int* track);
int nestegg_packet_tstamp(nestegg_packet* packet, uint64_t* tstamp);
int nestegg_packet_duration(nestegg_packet* packet, uint64_t* duration);
int nestegg_packet_count(nestegg_packet* packet, unsigned int* count);
// The bytes belong to the packet.
int nestegg_packet_data(nestegg_packet* packet, unsigned int item, unsigned char** data,
                        size_t* length);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_NESTEGG_NESTEGG_H_
