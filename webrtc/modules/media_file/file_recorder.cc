/*
 * Turns each 10 ms audio frame into bytes in the recording's format and hands them to one of three
 * sinks: a WAV writer, a raw file or a caller's stream. A start call builds a fresh State through
 * SetCodec, attaches the sink and only then sets recording_, so RecordAudio can rely on state_
 * while that flag is set. Stopping, whether requested or forced by the size limit or a failed
 * write, destroys State and thereby closes its file.
 */
#include <strings.h>

#include "webrtc/base/logging.h"
#include "webrtc/common_audio/g711.h"
#include "webrtc/common_audio/remix_resample.h"
#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/modules/media_file/file_player.h"
#include "webrtc/system_wrappers/include/trace.h"

namespace webrtc {

// Everything that belongs to one recording. At most one of wav, raw and stream is set; RecordAudio
// tests them in that order.
struct FileRecorder::State {
  std::unique_ptr<WavWriter> wav;
  FILE* raw = nullptr;           // raw PCM file (no codec)
  OutStream* stream = nullptr;   // not owned
  WavFormat format = kWavFormatPcm;
  int rate = 16000;
  size_t channels = 1;
  PushResampler<int16_t> resampler;
  AudioFrame converted;

  ~State() {
    if (raw) fclose(raw);
  }
};

FileRecorder::FileRecorder() {}
FileRecorder::~FileRecorder() { StopRecording(); }

// Replaces state_ before checking the codec, so a refused codec leaves a State without a sink,
// which the next start replaces. PCMU and PCMA force 8000 Hz whatever plfreq says.
bool FileRecorder::SetCodec(const CodecInst* codec) {
  state_.reset(new State);
  if (!codec) return true;
  if (strcasecmp(codec->plname, "L16") == 0) {
    state_->format = kWavFormatPcm;
    state_->rate = codec->plfreq;
  } else if (strcasecmp(codec->plname, "PCMU") == 0) {
    state_->format = kWavFormatMuLaw;
    state_->rate = 8000;
  } else if (strcasecmp(codec->plname, "PCMA") == 0) {
    state_->format = kWavFormatALaw;
    state_->rate = 8000;
  } else {
    WEBRTC_TRACE(kTraceError, kTraceFile, -1, "Recording with codec %s is not supported",
                 codec->plname);
    return false;
  }
  state_->channels = codec->channels == 2 ? 2 : 1;
  // A 10 ms block must hold whole samples: 44100 Hz gives 441 per channel, while 11025 Hz would
  // give 110.25 and is refused.
  if (state_->rate < 8000 || state_->rate > 48000 || state_->rate % 100 != 0) {
    WEBRTC_TRACE(kTraceError, kTraceFile, -1, "Invalid recording rate %d", state_->rate);
    return false;
  }
  return true;
}

int FileRecorder::StartRecordingFile(const char* file_name, const CodecInst* codec,
                                     int max_size_bytes) {
  // SetCodec comes last because it discards state_, which a running recording still needs.
  if (recording_ || !file_name || !*file_name || !SetCodec(codec)) return -1;
  if (codec) {
    state_->wav.reset(new WavWriter(file_name, state_->rate, state_->channels, state_->format));
    if (!state_->wav->is_open()) return -1;
  } else {
    state_->raw = fopen(file_name, "wb");
    if (!state_->raw) {
      WEBRTC_TRACE(kTraceError, kTraceFile, -1, "Could not create file %s", file_name);
      return -1;
    }
  }
  bytes_ = 0;
  max_bytes_ = max_size_bytes > 0 ? static_cast<size_t>(max_size_bytes) : 0;
  recording_ = true;
  return 0;
}

int FileRecorder::StartRecordingStream(OutStream* stream, const CodecInst* codec) {
  if (recording_ || !stream || !SetCodec(codec)) return -1;
  state_->stream = stream;
  bytes_ = 0;
  max_bytes_ = 0;
  recording_ = true;
  return 0;
}

void FileRecorder::StopRecording() {
  recording_ = false;
  state_.reset();  // closes the WAV file, which writes its sizes
}

bool FileRecorder::RecordAudio(const AudioFrame& frame) {
  if (!recording_) return false;
  State& s = *state_;
  s.converted.sample_rate_hz_ = s.rate;
  s.converted.num_channels_ = s.channels;
  audio_util::RemixAndResample(frame, &s.resampler, &s.converted);
  const size_t samples = s.converted.samples_per_channel_ * s.converted.num_channels_;
  // PCM is stored low byte first on any host, so 0x1234 becomes 0x34, 0x12; the G.711 formats take
  // one byte per sample.
  const size_t bps = s.format == kWavFormatPcm ? 2 : 1;
  uint8_t bytes[AudioFrame::kMaxDataSizeSamples * 2];
  for (size_t i = 0; i < samples; ++i) {
    int16_t v = s.converted.data_[i];
    if (bps == 2) {
      bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    } else {
      bytes[i] = s.format == kWavFormatALaw ? LinearToALaw(v) : LinearToMuLaw(v);
    }
  }
  // At 16 kHz mono PCM a block is 160 samples, 320 bytes. With a limit of 1000, three blocks fit
  // (960) and the fourth, which would reach 1280, is dropped.
  const size_t len = samples * bps;
  // The maximum size ends the recording before the block that would pass it.
  if (max_bytes_ > 0 && bytes_ + len > max_bytes_) {
    LOG(LS_INFO) << "recording reached its maximum size " << max_bytes_;
    StopRecording();
    return false;
  }
  bool ok;
  if (s.wav)
    ok = s.wav->WriteBytes(bytes, len);
  else if (s.raw)
    ok = fwrite(bytes, 1, len, s.raw) == len;
  else
    ok = s.stream->Write(bytes, len);
  if (!ok) {
    LOG(LS_WARNING) << "recording write failed; stopped";
    // This frees the State that s refers to, so s must not be used afterwards.
    StopRecording();
    return false;
  }
  bytes_ += len;
  return true;
}

}  // namespace webrtc
