/*
 * Plays WAV and raw PCM audio from a file or a caller's stream as 10 ms blocks of 16-bit samples.
 * Start checks the arguments, settles rate and channels from the WAV header or codec record, and
 * skips to the start point. Get10msAudioFromFile then pulls one block per call: ReadFull collects
 * bytes and rewinds looping streams, ReadBlock decodes them, and rates without a whole 10 ms block
 * also pass through a resampler and fifo_. Running out of data makes it return false but leaves
 * playing_ set, so StopPlayingFile must come before another start.
 */
#include "webrtc/modules/media_file/file_player.h"

#include <string.h>
#include <strings.h>

#include "webrtc/base/logging.h"
#include "webrtc/common_audio/g711.h"
#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/system_wrappers/include/trace.h"

#include <speex/speex_resampler.h>

namespace webrtc {

namespace {

// The top byte is widened before the shift because 0x80 << 24 does not fit in an int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool PlaysAsL16(int rate) { return rate == 8000 || rate == 16000 || rate == 32000; }
// Rates the sound engine hands over with WAV files at their own rate; played by resampling.
bool PlaysResampled(int rate) {
  return rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000;
}

}  // namespace

// A file as an InStream; Rewind goes back to the start only when looping.
class FilePlayer::FileStream : public InStream {
 public:
  FileStream(FILE* f, bool loop) : f_(f), loop_(loop) {}
  ~FileStream() override { fclose(f_); }
  int Read(void* buf, size_t len) override { return static_cast<int>(fread(buf, 1, len, f_)); }
  int Rewind() override { return loop_ && fseek(f_, 0, SEEK_SET) == 0 ? 0 : -1; }

 private:
  FILE* f_;
  bool loop_;
};

std::unique_ptr<FilePlayer> FilePlayer::CreateFilePlayer(uint32_t instance_id,
                                                         FileFormats format) {
  // There is no default label, so a value that is none of the enumerators drops out of the switch
  // to the trace and the null result.
  switch (format) {
    case kFileFormatWavFile:
    case kFileFormatCompressedFile:
    case kFileFormatPreencodedFile:
    case kFileFormatPcmCodecRateFile:
    case kFileFormatPcm16kHzFile:
    case kFileFormatPcm8kHzFile:
    case kFileFormatPcm32kHzFile:
      return std::unique_ptr<FilePlayer>(new FilePlayer(instance_id, format));
  }
  WEBRTC_TRACE(kTraceError, kTraceVoice, -1, "Invalid FileFormat (%d) used when creating FilePlayer",
               static_cast<int>(format));
  return nullptr;
}

FilePlayer::FilePlayer(uint32_t id, FileFormats format) : id_(id), format_(format) {}

FilePlayer::~FilePlayer() { StopPlayingFile(); }

int FilePlayer::StartPlayingFile(const char* file_name, bool loop, int start_point_ms,
                                 float volume_scaling, int stop_point_ms,
                                 const CodecInst* codec) {
  if (!file_name || !*file_name) {
    WEBRTC_TRACE(kTraceError, kTraceFile, id_, "FileName not specified!");
    return -1;
  }
  if (playing_) {
    WEBRTC_TRACE(kTraceError, kTraceFile, id_,
                 "StartPlaying called, but already playing or recording file %s", file_name);
    return -1;
  }
  FILE* f = fopen(file_name, "rb");
  if (!f) {
    WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Could not open file %s", file_name);
    return -1;
  }
  // The stream owns the open file, so dropping it after a failed Start also closes the file.
  own_stream_.reset(new FileStream(f, loop));
  if (Start(own_stream_.get(), start_point_ms, volume_scaling, stop_point_ms, codec) != 0) {
    own_stream_.reset();
    return -1;
  }
  return 0;
}

// The stream stays the caller's and is held only as a pointer, so it has to live until
// StopPlayingFile or the player's destruction.
int FilePlayer::StartPlayingStream(InStream* stream, int start_point_ms, float volume_scaling,
                                   int stop_point_ms, const CodecInst* codec) {
  if (!stream) return -1;
  return Start(stream, start_point_ms, volume_scaling, stop_point_ms, codec);
}

int FilePlayer::Start(InStream* stream, int start_point_ms, float volume_scaling,
                      int stop_point_ms, const CodecInst* codec) {
  // The fixed-rate PCM formats carry their own "L16" record.
  CodecInst fixed;
  strncpy(fixed.plname, "L16", sizeof(fixed.plname) - 1);
  fixed.channels = 1;
  if (format_ == kFileFormatPcm16kHzFile || format_ == kFileFormatPcm8kHzFile ||
      format_ == kFileFormatPcm32kHzFile) {
    fixed.plfreq = format_ == kFileFormatPcm16kHzFile ? 16000
                   : format_ == kFileFormatPcm8kHzFile ? 8000
                                                       : 32000;
    fixed.pacsize = fixed.plfreq / 100;
    codec = &fixed;
  }
  // The default case below reads codec without a null test; this check and the fixed record see to
  // it that there is one. WAV takes its format from the header and ignores codec.
  if (!codec && (format_ == kFileFormatPreencodedFile || format_ == kFileFormatPcmCodecRateFile)) {
    WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Codec info required for file format specified!");
    return -1;
  }
  // A stop point of 0 means none. Start 1000 with stop 1010 is refused, as 10 ms is below the 20
  // ms minimum.
  if (stop_point_ms > 0 || start_point_ms < 0) {
    if (stop_point_ms <= start_point_ms) {
      WEBRTC_TRACE(kTraceError, kTraceFile, id_, "startPointMs must be less than stopPointMs!");
      return -1;
    }
    if (stop_point_ms - start_point_ms < 20) {
      WEBRTC_TRACE(kTraceError, kTraceFile, id_, "minimum play duration for files is 20 ms!");
      return -1;
    }
  }
  if (playing_) {
    WEBRTC_TRACE(kTraceError, kTraceFile, id_,
                 "StartPlaying called, but already playing or recording file %s",
                 "(name not set)");
    return -1;
  }
  stream_ = stream;
  ended_ = false;
  samples_played_ = 0;
  volume_scaling_ = volume_scaling;
  switch (format_) {
    case kFileFormatWavFile:
      if (!ReadWavHeader()) {
        WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Not a valid WAV file!");
        Fail();
        return -1;
      }
      break;
    case kFileFormatCompressedFile:
      WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Not a valid Compressed file!");
      Fail();
      return -1;
    case kFileFormatPreencodedFile:
      WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Not a valid PreEncoded file!");
      Fail();
      return -1;
    default:
      if (codec->plfreq <= 0) {
        WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Not a valid raw 8 or 16 KHz PCM file!");
        Fail();
        return -1;
      }
      if (codec->channels > 1) {
        WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Stereo is only allowed for WAV files");
        Fail();
        return -1;
      }
      rate_ = codec->plfreq;
      channels_ = 1;
      wav_format_ = kWavFormatPcm;
      if (!PlaysAsL16(rate_) && !PlaysResampled(rate_)) {
        LOG(LS_WARNING) << "SetUpAudioDecoder() codec " << "" << " not supported.";
        WEBRTC_TRACE(kTraceError, kTraceVoice, id_, "SetUpAudioDecoder() codec %s not supported.",
                     "");
        Fail();
        return -1;
      }
      break;
  }
  // The start point is skipped by reading: streams need not seek.
  if (start_point_ms > 0) {
    // Rounding down to whole frames comes before multiplying by channels and sample size, so
    // reading stays on a frame boundary: 250 ms at 11025 Hz is 2756 frames, or 11024 bytes in
    // 16-bit stereo.
    std::vector<uint8_t> skip(static_cast<size_t>(static_cast<int64_t>(rate_) * start_point_ms / 1000) * channels_ *
                              (wav_format_ == kWavFormatPcm ? 2 : 1));
    if (ReadFull(skip.data(), skip.size()) < skip.size()) {
      WEBRTC_TRACE(kTraceError, kTraceFile, id_, "Start point beyond the end of the file");
      Fail();
      return -1;
    }
  }
  stop_sample_ = stop_point_ms > 0
                     ? static_cast<int64_t>(rate_) * (stop_point_ms - start_point_ms) / 1000
                     : 0;
  playing_ = true;
  return 0;
}

void FilePlayer::Fail() {
  stream_ = nullptr;
  playing_ = false;
}

// The resampler and fifo_ still hold sound of the current file, so they are dropped for the next
// start to begin fresh. stream_ may point at own_stream_ and is cleared before that is destroyed.
void FilePlayer::StopPlayingFile() {
  if (resampler_) speex_resampler_destroy(resampler_);
  resampler_ = nullptr;
  fifo_.clear();
  playing_ = false;
  stream_ = nullptr;
  own_stream_.reset();
}

int FilePlayer::played_ms() const {
  return rate_ > 0 ? static_cast<int>(samples_played_ * 1000 / rate_) : 0;
}

// Walks the chunks and leaves the stream at the first byte of sample data. The fmt chunk sets
// channels_, rate_ and wav_format_ and must come before the data chunk.
bool FilePlayer::ReadWavHeader() {
  uint8_t riff[12];
  if (stream_->Read(riff, 12) != 12 || memcmp(riff, "RIFF", 4) != 0 ||
      memcmp(riff + 8, "WAVE", 4) != 0)
    return false;
  bool have_fmt = false;
  // The limit ends the search on a stream that keeps yielding chunks but no data chunk.
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t ch[8];
    if (stream_->Read(ch, 8) != 8) return false;
    uint32_t size = Le32(ch + 4);
    if (memcmp(ch, "data", 4) == 0) return have_fmt;
    if (memcmp(ch, "fmt ", 4) == 0) {
      if (size < 16 || size > 256) return false;
      uint8_t fmt[256];
      // Chunks are padded to an even length, so a size of 255 reads 256 bytes, just what fmt
      // holds.
      size_t padded = size + (size & 1);
      if (stream_->Read(fmt, padded) != static_cast<int>(padded)) return false;
      uint16_t tag = Le16(fmt);
      // 0xFFFE marks the extensible header, where the real tag is the first two bytes of the
      // sub-format at offset 24; reaching it takes at least 26 bytes.
      if (tag == 0xFFFE && size >= 26) tag = Le16(fmt + 24);
      uint16_t bits = Le16(fmt + 14);
      channels_ = Le16(fmt + 2);
      rate_ = static_cast<int>(Le32(fmt + 4));
      if (tag == kWavFormatPcm && bits == 16)
        wav_format_ = kWavFormatPcm;
      else if ((tag == kWavFormatALaw || tag == kWavFormatMuLaw) && bits == 8)
        wav_format_ = static_cast<WavFormat>(tag);
      else
        return false;
      // A rate must divide into 10 ms blocks or be one that PlaysResampled lists: 12000 passes by
      // the first rule, 11025 by the second, and 12345 is refused.
      if (channels_ < 1 || channels_ > 2 || rate_ < 8000 || rate_ > 48000 ||
          (rate_ % 100 != 0 && !PlaysResampled(rate_)))
        return false;
      have_fmt = true;
      continue;
    }
    // Any other chunk is skipped in bounded pieces.
    uint8_t junk[512];
    size_t left = size + (size & 1);
    while (left > 0) {
      size_t n = left < sizeof(junk) ? left : sizeof(junk);
      if (stream_->Read(junk, n) != static_cast<int>(n)) return false;
      left -= n;
    }
  }
  return false;
}

// Joins short reads until len bytes are there. A smaller result means the stream ended or failed
// and rewinding brought no more data.
size_t FilePlayer::ReadFull(uint8_t* buf, size_t len) {
  size_t got = 0;
  bool rewound_empty = false;
  while (got < len) {
    int n = stream_->Read(buf + got, len - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      rewound_empty = false;
      continue;
    }
    // A stream that rewinds but yields nothing again would spin: one empty pass ends it.
    if (rewound_empty || stream_->Rewind() != 0) break;
    rewound_empty = true;
    // Rewinding lands on the WAV header, which has to be read past again or it would be played as
    // sound.
    if (format_ == kFileFormatWavFile && !ReadWavHeader()) break;
  }
  return got;
}

bool FilePlayer::ReadBlock(size_t frames, int16_t* out, size_t* got_frames) {
  const size_t samples = frames * channels_;
  const size_t bps = wav_format_ == kWavFormatPcm ? 2 : 1;
  std::vector<uint8_t> raw(samples * bps);
  size_t got = ReadFull(raw.data(), raw.size());
  if (got < raw.size()) ended_ = true;
  // Only whole frames are counted: 7 bytes of 16-bit stereo are 3 samples but 1 frame, and the
  // third sample is written to out without being counted.
  const size_t n = got / bps;
  for (size_t i = 0; i < n; ++i) {
    if (bps == 2)
      out[i] = static_cast<int16_t>(Le16(&raw[2 * i]));
    else
      out[i] = wav_format_ == kWavFormatALaw ? ALawToLinear(raw[i]) : MuLawToLinear(raw[i]);
  }
  *got_frames = n / channels_;
  return *got_frames > 0;
}

int FilePlayer::Frequency() const { return rate_ % 100 == 0 ? rate_ : 44100; }

bool FilePlayer::Get10msAudioFromFile(AudioFrame* frame) {
  if (!playing_ || !stream_) return false;
  const int out_rate = Frequency();
  const size_t frames = static_cast<size_t>(out_rate / 100);
  if (frames * channels_ > AudioFrame::kMaxDataSizeSamples) return false;
  if (stop_sample_ > 0 && samples_played_ + static_cast<int64_t>(frames) > stop_sample_) return false;
  if (out_rate == rate_) {
    if (ended_) return false;
    size_t got = 0;
    if (!ReadBlock(frames, frame->data_, &got)) return false;
    // Fills the last block up to 10 ms with silence, also wiping an uncounted sample left by
    // ReadBlock.
    memset(frame->data_ + got * channels_, 0, (frames - got) * channels_ * sizeof(int16_t));
  } else {
    // 11025 and 22050 Hz have no whole 10 ms block: 40 ms pieces go through a resampler to
    // 44100 Hz and the blocks are cut from its output.
    if (!resampler_) {
      int err = 0;
      // Kept between calls because its filter carries history from one piece to the next; a new
      // one for each piece would break the sound at the joins.
      resampler_ = speex_resampler_init(static_cast<spx_uint32_t>(channels_), rate_, out_rate,
                                        SPEEX_RESAMPLER_QUALITY_VOIP, &err);
      if (!resampler_) return false;
      speex_resampler_skip_zeros(resampler_);
    }
    while (fifo_.size() < frames * channels_ && !ended_) {
      // A 25th of a second is whole at both rates: 441 frames at 11025 Hz become about 1764 at
      // 44100 Hz, four blocks of 441.
      const size_t in_frames = static_cast<size_t>(rate_ / 25);
      std::vector<int16_t> in(in_frames * channels_);
      size_t got = 0;
      if (!ReadBlock(in_frames, in.data(), &got)) break;
      std::vector<int16_t> out((got * out_rate / rate_ + 64) * channels_);
      spx_uint32_t in_len = static_cast<spx_uint32_t>(got);
      // Goes in as the room per channel and comes back as the frames written, so only that much of
      // out is queued.
      spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size() / channels_);
      speex_resampler_process_interleaved_int(resampler_, in.data(), &in_len, out.data(), &out_len);
      fifo_.insert(fifo_.end(), out.begin(), out.begin() + out_len * channels_);
    }
    // What is still queued after the end of the file is played first, the last block padded with
    // zeros.
    if (fifo_.empty()) return false;
    size_t n = fifo_.size() < frames * channels_ ? fifo_.size() : frames * channels_;
    memcpy(frame->data_, fifo_.data(), n * sizeof(int16_t));
    memset(frame->data_ + n, 0, (frames * channels_ - n) * sizeof(int16_t));
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(n));
  }
  frame->samples_per_channel_ = frames;
  frame->num_channels_ = channels_;
  frame->sample_rate_hz_ = out_rate;
  samples_played_ += static_cast<int64_t>(frames);
  return true;
}

}  // namespace webrtc
