// FlvPlayer's WebM input: the reader loop over the WebM demuxer, with the demuxer's read, seek
// and tell callbacks over a local file or the HTTP stream, Opus into the jitter buffer, VP8/VP9
// into the frame queue.
#include <limits.h>
#include <stdio.h>
#include <strings.h>

#include "platform/nestegg/nestegg.h"
#include "webrtc/base/logging.h"
#include "webrtc/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "zelvo_rtc/FlvPlayer.h"

namespace {

// Demuxer times are in nanoseconds and the player's in milliseconds: a packet at 1,500,000,000 ns
// becomes 1500 ms.
const uint64_t kNsPerMs = 1000000;
const int kOpusRate = 48000;
// The longest Opus packet: 120 ms at 48 kHz, per channel.
const size_t kOpusMaxFrames = 5760;

// Follows the demuxer's read contract: 1 when the full length was read, 0 at the end, -1 on error.
// fread gives a short count in both of the last two cases, so ferror tells them apart.
int FileRead(void* buffer, size_t length, void* user) {
  FILE* file = static_cast<FILE*>(user);
  size_t n = fread(buffer, 1, length, file);
  if (n == length)
    return 1;
  return ferror(file) ? -1 : 0;
}

int FileSeek(int64_t offset, int whence, void* user) {
  return fseeko(static_cast<FILE*>(user), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t FileTell(void* user) { return ftello(static_cast<FILE*>(user)); }

int HttpRead(void* buffer, size_t length, void* user) {
  // HttpStream::Read takes an int, so a longer request is refused before the cast could turn it
  // negative.
  if (length > static_cast<size_t>(INT_MAX))
    return -1;
  int n = static_cast<HttpStream*>(user)->Read(static_cast<char*>(buffer), static_cast<int>(length));
  if (n < 0)
    return -1;
  return static_cast<size_t>(n) == length ? 1 : 0;
}

// whence goes through unchanged, since HttpStream::Seek uses the same 0, 1, 2 for start, current
// and end as the demuxer.
int HttpSeek(int64_t offset, int whence, void* user) {
  return static_cast<HttpStream*>(user)->Seek(offset, whence);
}

int64_t HttpTell(void* user) { return static_cast<HttpStream*>(user)->pos(); }

}  // namespace

// Sets *file only for a local source. The caller must pass it in as null, because the failure path
// below tests it, and must close it after destroying the returned context.
nestegg* FlvPlayer::OpenWebMSource(FILE** file) {
  nestegg_io io;
  if (strncasecmp(url_.c_str(), "http", 4) == 0) {
    if (!http_stream_.Open(url_.c_str())) {
      // The query is cut from the log. Without a '?', find gives npos and substr keeps the whole
      // URL.
      LOG(LS_ERROR) << "unable to open url " << url_.substr(0, url_.find('?'));
      return nullptr;
    }
    io = {HttpRead, HttpSeek, HttpTell, &http_stream_};
  } else {
    *file = fopen(url_.c_str(), "rb");
    if (!*file) {
      LOG(LS_ERROR) << "unable to open file " << url_;
      return nullptr;
    }
    io = {FileRead, FileSeek, FileTell, *file};
  }
  nestegg* ctx = nullptr;
  // The null callback leaves the demuxer's own logging off, and -1 sets no limit on how far it may
  // read to find the headers.
  if (nestegg_init(&ctx, io, nullptr, -1) != 0) {
    LOG(LS_ERROR) << "not a WebM stream " << url_.substr(0, url_.find('?'));
    if (*file)
      fclose(*file);
    *file = nullptr;
    return nullptr;
  }
  return ctx;
}

// Picks one video and one audio track. If several qualify, the last one wins, since each match
// overwrites the index and sets up the decoder again.
void FlvPlayer::SetupWebMTracks(nestegg* ctx) {
  uint64_t duration = 0;
  if (nestegg_duration(ctx, &duration) == 0) {
    LOG(LS_INFO) << "Duration: " << duration;
    reader_.duration_ = static_cast<unsigned>(duration / kNsPerMs);
  }
  unsigned tracks = 0;
  nestegg_track_count(ctx, &tracks);
  LOG(LS_INFO) << "Tracks: " << tracks;
  // A track index means something only while its flag is true, so both flags are cleared before
  // the tracks of a new stream are looked at.
  webm_has_video_ = false;
  webm_has_audio_ = false;
  for (unsigned i = 0; i < tracks; ++i) {
    int type = nestegg_track_type(ctx, i);
    int codec = nestegg_track_codec_id(ctx, i);
    LOG(LS_INFO) << "Track " << i << " codec id: " << codec << " type " << type;
    if (type == NESTEGG_TRACK_VIDEO) {
      nestegg_video_params vp;
      if (nestegg_track_video_params(ctx, i, &vp) == 0)
        LOG(LS_INFO) << "video " << vp.width << "x" << vp.height << " (d: " << vp.display_width
                     << "x" << vp.display_height << ")";
      if (codec == NESTEGG_CODEC_VP8 || codec == NESTEGG_CODEC_VP9) {
        CreateVideoDecoder(codec == NESTEGG_CODEC_VP8 ? webrtc::kVideoCodecVP8
                                                      : webrtc::kVideoCodecVP9);
        webm_video_track_ = i;
        webm_has_video_ = true;
      } else {
        LOG(LS_WARNING) << "unknown video codec " << codec;
      }
    } else if (type == NESTEGG_TRACK_AUDIO) {
      nestegg_audio_params ap;
      // Unlike the video parameters, which are only logged, these are needed: the channel count
      // configures the decoder, so a track without them is skipped.
      if (nestegg_track_audio_params(ctx, i, &ap) != 0)
        continue;
      LOG(LS_INFO) << "audio " << ap.rate << " " << ap.channels << " channels " << " depth "
                   << ap.depth;
      if (codec == NESTEGG_CODEC_OPUS && ap.channels >= 1 && ap.channels <= 2) {
        audio_decoder_.reset(new webrtc::AudioDecoderOpus(ap.channels));
        webm_audio_track_ = i;
        webm_has_audio_ = true;
        startAudio();
      } else {
        LOG(LS_WARNING) << "unsupported audio codec " << codec;
      }
    }
  }
}

// Runs until event_ is signalled. End of stream and read errors only set paused_, so the demuxer
// stays open and a later seek can still be served.
void FlvPlayer::DoReadWebM() {
  ThreadScope scope(this);
  FILE* file = nullptr;
  nestegg* ctx = OpenWebMSource(&file);
  if (!ctx)
    return;
  SetupWebMTracks(ctx);
  if (observer_)
    observer_->OnOpen(url_.c_str());
  webm_next_key_ = true;
  while (!event_.Wait(0)) {
    // Tested before the pause and the full jitter buffer, so a seek is carried out even while
    // playback stands still.
    if (seeking_) {
      SeekWebM(ctx);
      continue;
    }
    if (paused_ || isJitterFull()) {
      // Waits up to 10 ms before looking again, but a stop signal ends the wait at once.
      if (event_.Wait(10))
        break;
      continue;
    }
    nestegg_packet* packet = nullptr;
    int r = nestegg_read_packet(ctx, &packet);
    if (r == 0) {
      LOG(LS_INFO) << "nestegg_read_packet reach eof,set paused";
      DrainVideoDecoder();
      SetMiniJitter(0);
      paused_ = true;
      continue;
    }
    if (r < 0) {
      LOG(LS_WARNING) << "nestegg_read_packet return " << r << " call OnClose and paused";
      ++reconnect_count_;
      if (observer_)
        observer_->OnClose(static_cast<int>(reconnect_count_));
      paused_ = true;
      continue;
    }
    DecodeWebMPacket(packet, true);
    nestegg_free_packet(packet);
  }
  // The context goes first, because its callbacks still hold the file pointer.
  nestegg_destroy(ctx);
  if (file)
    fclose(file);
}

// Returns 0 when the target was reached, 1 when a newer seek replaced this one, -1 at end of
// stream, -2 on stop, -3 on a read error, or the demuxer's own code when it could not seek.
int FlvPlayer::SeekWebM(nestegg* ctx) {
  // Copied once, so that a change of seek_pos_ during the work shows up as a newer request.
  const unsigned target = seek_pos_;
  const unsigned track = webm_has_video_ ? webm_video_track_ : webm_audio_track_;
  int r = nestegg_track_seek(ctx, track, static_cast<uint64_t>(target) * kNsPerMs);
  LOG(LS_INFO) << "nestegg_track_seek " << track << ", " << target << " return " << r;
  int result = r;
  // Queued media is dropped only after the demuxer has moved; a failed seek leaves the queues as
  // they were.
  if (r == 0) {
    SetMiniJitter(0);
    ClearQueues();
    ResetVideoDecoder();
    webm_next_key_ = true;
    for (;;) {
      if (seek_pos_ != target)
        return 1;  // a newer seek is carried out next, this one is not reported
      if (event_.Wait(0)) {
        result = -2;
        break;
      }
      nestegg_packet* packet = nullptr;
      int got = nestegg_read_packet(ctx, &packet);
      if (got == 0) {
        LOG(LS_INFO) << "nestegg_read_packet reach eof set paused";
        SetMiniJitter(0);
        paused_ = true;
        result = -1;
        break;
      }
      if (got < 0) {
        LOG(LS_WARNING) << "nestegg_read_packet onSeek return " << got
                        << " call OnClose and paused";
        ++reconnect_count_;
        if (observer_)
          observer_->OnClose(static_cast<int>(reconnect_count_));
        paused_ = true;
        result = -3;
        break;
      }
      uint64_t ts = 0;
      nestegg_packet_tstamp(packet, &ts);
      // The demuxer lands on a key point at or before the target, so the video in between must be
      // decoded to rebuild the picture, while its audio is dropped. With a target of 5000 ms and a
      // key point at 4200 ms, this runs from 4200 up to and including the first packet, of
      // whichever track, at 5000 or later.
      DecodeWebMPacket(packet, false);
      nestegg_free_packet(packet);
      if (ts / kNsPerMs >= target) {
        result = 0;
        break;
      }
    }
  }
  // A newer request may have arrived during the last read, after the check at the top of the loop.
  if (seek_pos_ != target)
    return 1;
  LOG(LS_INFO) << "OnSeekDone " << target << ", " << result;
  FinishSeek(target, result);
  return result;
}

void FlvPlayer::DecodeWebMPacket(void* opaque, bool keep_audio) {
  nestegg_packet* packet = static_cast<nestegg_packet*>(opaque);
  unsigned track = 0;
  uint64_t ts = 0;
  unsigned chunks = 0;
  if (nestegg_packet_track(packet, &track) != 0 || nestegg_packet_tstamp(packet, &ts) != 0 ||
      nestegg_packet_count(packet, &chunks) != 0)
    return;
  const uint32_t ms = static_cast<uint32_t>(ts / kNsPerMs);
  const bool video = webm_has_video_ && track == webm_video_track_;
  const bool audio = keep_audio && webm_has_audio_ && track == webm_audio_track_ && audio_decoder_;
  // A laced packet holds several frames. They all get the packet's one timestamp, and an empty or
  // unreadable frame is skipped without losing the others.
  for (unsigned i = 0; i < chunks; ++i) {
    unsigned char* data = nullptr;
    size_t length = 0;
    if (nestegg_packet_data(packet, i, &data, &length) != 0 || length == 0 ||
        length > static_cast<size_t>(INT_MAX))
      continue;
    if (video) {
      // True for just the first video frame after opening or seeking, when the decoder has no
      // earlier picture to build on.
      bool key = webm_next_key_;
      webm_next_key_ = false;
      DecodeVideo(data, static_cast<int>(length), ms, ms, key);
    } else if (audio) {
      const size_t channels = audio_decoder_->Channels();
      opus_out_.resize(kOpusMaxFrames * channels);
      webrtc::AudioDecoder::SpeechType type;
      // The size limit is in bytes, two per sample, while the result counts samples over all
      // channels: 20 ms of stereo gives 1920 samples, passed on as 3840 bytes.
      int samples = audio_decoder_->Decode(data, length, kOpusRate, opus_out_.size() * 2,
                                           opus_out_.data(), &type);
      if (samples > 0)
        cacheAudio(reinterpret_cast<const uint8_t*>(opus_out_.data()), samples * 2, kOpusRate,
                   static_cast<int>(channels), ms);
    }
  }
}
