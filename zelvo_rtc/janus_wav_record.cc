/*
 * Turns blocks of 16-bit PCM into one WAV or MP3 file as they arrive, and converts whole files
 * between the two formats. An Init call has to succeed before the first block, because it sets the
 * format that blocks are converted to; the first block then opens the output. The size limit, a
 * write error and destruction all lead to closing the WAV writer and running CloseMp3. The two
 * static converters touch no recorder state and hold files and codec handles in owning pointers,
 * so early returns release them.
 */
#include "zelvo_rtc/janus_wav_record.h"

#include <string.h>

#include <lame/lame.h>

#include "webrtc/base/logging.h"
#include "webrtc/common_audio/remix_resample.h"

namespace {

const int kMinRate = 8000;
const int kMaxRate = 48000;
// The recorder's LAME output buffer; grown for blocks that need more by LAME's own rule.
const size_t kMp3BufferBytes = 8192;
// Wav2Mp3 reads this many samples per channel at a time.
const size_t kWavReadFrames = 8192;
// Mp3ToWav's read size. At 32 kbit/s and 44100 Hz a frame is about 104 bytes, so one piece can
// complete several frames.
const size_t kMp3PieceBytes = 512;
// hip hands out at most one frame per call here (1152 samples per channel); the buffers hold
// the frames of several calls' worth all the same.
const size_t kHipSamples = 8 * 1152;

// LAME's bound on the output of one encode call of `frames` samples per channel.
size_t LameBufferBytes(size_t frames) { return frames + frames / 4 + 7200; }

// Opening with "wb" empties an existing file, so a successful Init call has already discarded an
// earlier recording at that path.
bool CanCreate(const char* path) {
  FILE* f = path ? fopen(path, "wb") : nullptr;
  if (!f)
    return false;
  fclose(f);
  return true;
}

bool RateOk(int sample_rate) {
  if (sample_rate >= kMinRate && sample_rate <= kMaxRate)
    return true;
  LOG(LS_INFO) << "sampleRate " << sample_rate << " args error";
  return false;
}

// A file of bytes, closed when it goes.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct LameCloser {
  void operator()(lame_t lame) const { lame_close(lame); }
};
using Lame = std::unique_ptr<lame_global_flags, LameCloser>;

struct HipCloser {
  void operator()(hip_t hip) const { hip_decode_exit(hip); }
};
using Hip = std::unique_ptr<hip_global_flags, HipCloser>;

// Zero or negative counts pass as success: LAME returns 0 while it is still gathering a frame, and
// a negative value is an error code with no bytes behind it.
bool WriteAll(FILE* f, const unsigned char* data, int bytes) {
  return bytes <= 0 || fwrite(data, 1, static_cast<size_t>(bytes), f) == static_cast<size_t>(bytes);
}

}  // namespace

JanusWavRecord::JanusWavRecord(int max_bytes)
    : max_bytes_(max_bytes > 0 ? max_bytes : 0), mp3_buffer_(kMp3BufferBytes) {}

// After Finish the writer is null although wav_path_ is set, which looks like a recording that
// never got audio. The finished_ test tells the two apart; without it the completed file would be
// replaced by an empty one.
JanusWavRecord::~JanusWavRecord() {
  CloseMp3();
  // A recording that never got audio still leaves a WAV file, of no samples.
  if (!wav_writer_ && !wav_path_.empty() && !finished_)
    wav_writer_.reset(new webrtc::WavWriter(wav_path_, sample_rate_, channels_));
  wav_writer_.reset();
}

// Rate and channels are checked before CanCreate, so refused arguments leave an existing file
// untouched; the members change only once everything has passed.
bool JanusWavRecord::InitWav(const char* path, int sample_rate, int channels) {
  if (!RateOk(sample_rate))
    return false;
  if (channels != 1 && channels != 2) {
    LOG(LS_INFO) << "nChannel " << channels << "args error";
    return false;
  }
  if (!CanCreate(path)) {
    LOG(LS_INFO) << "InitWav unable to create " << path;
    return false;
  }
  wav_path_ = path;
  sample_rate_ = sample_rate;
  channels_ = channels;
  LOG(LS_INFO) << "InitWav " << path << "," << sample_rate << "x" << channels;
  return true;
}

bool JanusWavRecord::InitMp3(const char* path, int sample_rate, int channels) {
  if (!RateOk(sample_rate))
    return false;
  if (channels != 1 && channels != 2) {
    LOG(LS_WARNING) << "Mp3 Channel only supoort <2" << channels;
    return false;
  }
  // Created now, so that a path that cannot be written fails the start instead of giving a
  // recording that silently stays empty.
  if (!CanCreate(path)) {
    LOG(LS_INFO) << "InitMp3 unable to create " << path;
    return false;
  }
  LOG(LS_INFO) << "InitMp3 " << path << "," << sample_rate << "x" << channels;
  mp3_path_ = path;
  sample_rate_ = sample_rate;
  channels_ = channels;
  return true;
}

// The two failures end differently. If the encoder cannot be set up, lame_ stays null and the next
// block tries again; if the file cannot be opened, Finish frees the encoder and no later block
// gets this far.
bool JanusWavRecord::OpenMp3() {
  lame_ = lame_init();
  if (!lame_)
    return false;
  lame_set_in_samplerate(lame_, sample_rate_);
  lame_set_quality(lame_, 5);
  if (lame_init_params(lame_) < 0) {
    LOG(LS_WARNING) << "ERROR while setting internal parameters";
    lame_close(lame_);
    lame_ = nullptr;
    return false;
  }
  mp3_file_ = fopen(mp3_path_.c_str(), "wb");
  if (!mp3_file_)
    Finish("unable to create the file");
  return mp3_file_ != nullptr;
}

void JanusWavRecord::OnAudioRecord(const void* data, unsigned samples_per_channel,
                                   uint8_t channels, unsigned sample_rate) {
  if (finished_ || !data || samples_per_channel == 0)
    return;
  if (!wav_writer_ && !wav_path_.empty()) {
    LOG(LS_INFO) << "create WavFile " << wav_path_;
    wav_writer_.reset(new webrtc::WavWriter(wav_path_, sample_rate_, channels_));
    if (!wav_writer_->is_open()) {
      Finish("unable to create the file");
      return;
    }
  }
  if (!lame_ && !mp3_path_.empty() && !OpenMp3())
    return;

  const int16_t* samples = static_cast<const int16_t*>(data);
  size_t frames = samples_per_channel;
  // Declared outside the branch because samples points into its data_ until the write below is
  // done.
  webrtc::AudioFrame converted;
  if (static_cast<int>(sample_rate) != sample_rate_ || channels != channels_) {
    // RemixAndResample reads the target format from these two fields and sets the resulting
    // length. For a 16000 Hz mono recorder, 480 stereo frames at 48000 Hz come out as 160 samples.
    converted.sample_rate_hz_ = sample_rate_;
    converted.num_channels_ = static_cast<size_t>(channels_);
    webrtc::audio_util::RemixAndResample(samples, samples_per_channel, channels,
                                         static_cast<int>(sample_rate), &resampler_, &converted);
    samples = converted.data_;
    frames = converted.samples_per_channel_;
  }
  if (wav_writer_)
    WriteWav(samples, frames);
  else if (mp3_file_)
    WriteMp3(samples, frames);
}

void JanusWavRecord::OnAudioPlay(const void*, unsigned, uint8_t, unsigned) {}

// The block carries no rate, so it is derived from the size, which holds only for 10 ms of 16-bit
// mono: 320 bytes give 320 / 2 = 160 samples and 320 * 50 = 16000 Hz.
bool JanusWavRecord::Write(const void* data, size_t length) {
  if (length == 44 && memcmp(data, "RIFF", 4) == 0)
    return true;
  OnAudioRecord(data, static_cast<unsigned>(length / 2), 1, static_cast<unsigned>(length * 50));
  return true;
}

void JanusWavRecord::WriteWav(const int16_t* samples, size_t frames) {
  // The limit is in bytes but the writer counts 16-bit samples over all channels: 64000 bytes
  // allow 32000 samples, one second of 16000 Hz stereo.
  const size_t limit = static_cast<size_t>(max_bytes_ / 2);
  if (limit != 0 && wav_writer_->num_samples() >= limit)
    return;
  if (!wav_writer_->WriteSamples(samples, frames * static_cast<size_t>(channels_))) {
    Finish("write error");
    return;
  }
  // The block that crosses the limit is kept whole.
  if (limit != 0 && wav_writer_->num_samples() >= limit)
    Finish("size limit reached");
}

void JanusWavRecord::WriteMp3(const int16_t* samples, size_t frames) {
  // 480 samples need 480 + 120 + 7200 = 7800 bytes and fit the initial buffer; 960 need 8400 and
  // grow it.
  if (mp3_buffer_.size() < LameBufferBytes(frames))
    mp3_buffer_.resize(LameBufferBytes(frames));
  const int n = static_cast<int>(frames);
  const int size = static_cast<int>(mp3_buffer_.size());
  // Mono goes to both of LAME's (default) two channels.
  const int result =
      channels_ == 1
          ? lame_encode_buffer(lame_, samples, samples, n, mp3_buffer_.data(), size)
          : lame_encode_buffer_interleaved(lame_, const_cast<short*>(samples), n,
                                           mp3_buffer_.data(), size);
  if (result < 0) {
    LOG(LS_WARNING) << "lame_encode_buffer_interleaved return " << result;
    return;
  }
  if (!AppendMp3(result))
    return;
  // Tested after the write, and Finish still flushes the encoder, so the file can end somewhat
  // above the limit.
  if (max_bytes_ != 0 && mp3_bytes_ >= max_bytes_)
    Finish("size limit reached");
}

bool JanusWavRecord::AppendMp3(int bytes) {
  if (!WriteAll(mp3_file_, mp3_buffer_.data(), bytes)) {
    Finish("write error");
    return false;
  }
  mp3_bytes_ += bytes;
  return true;
}

// Can run from Finish and again from the destructor; both handles are nulled once released, so the
// second call does nothing.
void JanusWavRecord::CloseMp3() {
  if (mp3_file_) {
    if (lame_) {
      // LAME holds samples back until it can fill a frame, so without this flush the end of the
      // recording would be missing. It has to come before both fclose and lame_close.
      const int n = lame_encode_flush(lame_, mp3_buffer_.data(),
                                      static_cast<int>(mp3_buffer_.size()));
      if (!WriteAll(mp3_file_, mp3_buffer_.data(), n))
        LOG(LS_WARNING) << "unable to write the last frames of " << mp3_path_;
    }
    if (fclose(mp3_file_) != 0)
      LOG(LS_WARNING) << "unable to complete " << mp3_path_;
    mp3_file_ = nullptr;
  }
  if (lame_) {
    lame_close(lame_);
    lame_ = nullptr;
  }
}

void JanusWavRecord::Finish(const char* why) {
  if (finished_)
    return;
  // Set first, since OnAudioRecord and the destructor both rely on it to leave the completed file
  // alone.
  finished_ = true;
  LOG(LS_WARNING) << "recording " << (wav_path_.empty() ? mp3_path_ : wav_path_)
                  << " ends: " << why;
  // The writer fills in the header's sizes as it closes.
  wav_writer_.reset();
  CloseMp3();
}

// Encodes until a read returns nothing, then uses that last pass to flush the encoder. One second
// of 44100 Hz stereo returns 88200; a WAV without samples returns 0, just as a failure does.
int JanusWavRecord::Wav2Mp3(const char* wav_path, const char* mp3_path, int quality,
                            int bitrate) {
  if (!wav_path || !mp3_path) {
    LOG(LS_WARNING) << "path args error";
    return 0;
  }
  webrtc::WavReader reader(wav_path);
  if (!reader.is_open() || reader.num_channels() == 0 || reader.sample_rate() == 0) {
    LOG(LS_WARNING) << "unable to open wavfile " << wav_path;
    return 0;
  }
  File mp3(fopen(mp3_path, "wb"));
  if (!mp3) {
    LOG(LS_WARNING) << "unable to create mp3file " << mp3_path;
    return 0;
  }
  const size_t channels = reader.num_channels();
  LOG(LS_INFO) << "Wav2Mp3 " << wav_path << "->" << mp3_path;
  LOG(LS_INFO) << "WavInfo " << reader.sample_rate() << "x" << channels << ", Total Samples "
               << reader.num_samples();
  if (channels > 2) {
    LOG(LS_WARNING) << "channel wrong " << mp3_path;
    return 0;
  }
  Lame lame(lame_init());
  if (!lame)
    return 0;
  lame_set_num_channels(lame.get(), static_cast<int>(channels));
  lame_set_in_samplerate(lame.get(), reader.sample_rate());
  lame_set_mode(lame.get(), MONO);
  lame_set_brate(lame.get(), bitrate);
  lame_set_quality(lame.get(), quality);
  if (lame_init_params(lame.get()) < 0) {
    LOG(LS_WARNING) << "ERROR while setting internal parameters";
    return 0;
  }
  std::vector<int16_t> pcm(channels * kWavReadFrames);
  // A stereo read of 16384 samples is still 8192 per channel, so 8192 + 2048 + 7200 = 17440 bytes
  // suffice for either channel count.
  std::vector<unsigned char> out(LameBufferBytes(kWavReadFrames));
  const int out_size = static_cast<int>(out.size());
  int total = 0;
  for (;;) {
    const size_t read = reader.ReadSamples(pcm.size(), pcm.data());
    int bytes;
    if (read == 0) {
      bytes = lame_encode_flush(lame.get(), out.data(), out_size);
    } else if (channels == 1) {
      // The right channel may be null because this encoder was told of one input channel; the one
      // in WriteMp3 keeps two and needs both pointers.
      bytes = lame_encode_buffer(lame.get(), pcm.data(), nullptr, static_cast<int>(read),
                                 out.data(), out_size);
    } else {
      bytes = lame_encode_buffer_interleaved(lame.get(), pcm.data(),
                                             static_cast<int>(read / channels), out.data(),
                                             out_size);
    }
    if (bytes < 0)
      LOG(LS_WARNING) << "lame_encode_buffer return " << bytes;
    if (!WriteAll(mp3.get(), out.data(), bytes)) {
      LOG(LS_WARNING) << "unable to write mp3file " << mp3_path;
      return 0;
    }
    if (read == 0)
      break;
    total += static_cast<int>(read);
  }
  // Giving up ownership keeps the deleter from closing the file twice and lets the result be
  // checked: buffered data may fail to reach the disk only now.
  if (fclose(mp3.release()) != 0) {
    LOG(LS_WARNING) << "unable to write mp3file " << mp3_path;
    return 0;
  }
  return total;
}

// The WAV is created after the first decoded frame, because its header needs the MP3's sample
// rate. Input without a decodable frame therefore creates no file and returns -1.
int JanusWavRecord::Mp3ToWav(const char* mp3_path, const char* wav_path) {
  File mp3(mp3_path ? fopen(mp3_path, "rb") : nullptr);
  if (!mp3) {
    LOG(LS_WARNING) << "unable to open file " << mp3_path;
    return -1;
  }
  Hip hip(hip_decode_init());
  if (!hip) {
    LOG(LS_WARNING) << "hip_decode_init error";
    return -1;
  }
  std::unique_ptr<webrtc::WavWriter> wav;
  std::vector<short> left(kHipSamples), right(kHipSamples);
  unsigned char piece[kMp3PieceBytes];
  int written = 0;
  size_t n;
  while ((n = fread(piece, 1, sizeof(piece), mp3.get())) > 0) {
    int got;
    if (!wav) {
      mp3data_struct info;
      memset(&info, 0, sizeof(info));
      int delay = 0, padding = 0;
      got = hip_decode1_headersB(hip.get(), piece, n, left.data(), right.data(), &info, &delay,
                                 &padding);
      // hip keeps what it has been fed, so a frame split across pieces completes with a later
      // read.
      if (got <= 0)
        continue;
      LOG(LS_INFO) << "GotMp3" << info.samplerate << ", " << info.framenum;
      if (!wav_path)
        return -1;
      wav.reset(new webrtc::WavWriter(wav_path, info.samplerate, 1));
      if (!wav->is_open())
        return -1;
    } else {
      got = hip_decode1(hip.get(), piece, n, left.data(), right.data());
    }
    // One frame per call: the rest of the piece's frames are taken with empty input.
    while (got > 0) {
      if (!wav->WriteSamples(left.data(), static_cast<size_t>(got))) {
        LOG(LS_WARNING) << "unable to write wavfile " << wav_path;
        return -1;
      }
      written += got;
      got = hip_decode1(hip.get(), piece, 0, left.data(), right.data());
    }
  }
  return wav ? written : -1;
}
