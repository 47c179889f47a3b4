#ifndef WEBRTC_MODULES_MEDIA_FILE_FILE_PLAYER_H_
#define WEBRTC_MODULES_MEDIA_FILE_FILE_PLAYER_H_

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "webrtc/common_audio/wav_file.h"
#include "webrtc/common_types.h"
#include "webrtc/modules/include/module_common_types.h"

struct SpeexResamplerState_;

namespace webrtc {

// Plays one file or stream as 10 ms blocks at the source's own rate: WAV (16-bit PCM,
// A-law, mu-law, any rate, 1 or 2 channels) and raw 16-bit mono PCM (formats 7, 8, 9 at
// 16, 8 and 32 kHz, and 6 at the codec record's rate). Formats 2 and 4 make a player whose
// start fails. Used on one thread at a time (the channel serialises it).
class FilePlayer {
 public:
  // Null for formats it does not know (0, 3, 5, above 9).
  static std::unique_ptr<FilePlayer> CreateFilePlayer(uint32_t instance_id, FileFormats format);
  ~FilePlayer();

  // 0 or -1 (with the trace line naming the cause). The stream must outlive playback.
  int StartPlayingFile(const char* file_name, bool loop, int start_point_ms, float volume_scaling,
                       int stop_point_ms, const CodecInst* codec);
  int StartPlayingStream(InStream* stream, int start_point_ms, float volume_scaling,
                         int stop_point_ms, const CodecInst* codec);
  void StopPlayingFile();
  bool IsPlayingFile() const { return playing_; }

  // The next 10 ms at Frequency() (with the file's channels). False once playback ended; the
  // last block is padded with silence.
  bool Get10msAudioFromFile(AudioFrame* frame);
  // The blocks' rate: the source's, or 44100 Hz for 11025 and 22050 Hz sources.
  int Frequency() const;
  size_t Channels() const { return channels_; }
  float volume_scaling() const { return volume_scaling_; }
  FileFormats format() const { return format_; }
  int played_ms() const;

 private:
  FilePlayer(uint32_t id, FileFormats format);
  int Start(InStream* stream, int start_point_ms, float volume_scaling, int stop_point_ms,
            const CodecInst* codec);
  bool ReadWavHeader();
  // Fills len bytes, rewinding the stream at its end while it agrees; the bytes read.
  size_t ReadFull(uint8_t* buf, size_t len);
  void Fail();
  bool ReadBlock(size_t frames, int16_t* out, size_t* got_frames);

  class FileStream;

  const uint32_t id_;
  const FileFormats format_;
  std::unique_ptr<InStream> own_stream_;
  InStream* stream_ = nullptr;
  bool playing_ = false;
  bool ended_ = false;
  int rate_ = 0;
  size_t channels_ = 1;
  WavFormat wav_format_ = kWavFormatPcm;
  float volume_scaling_ = 1.0f;
  int64_t samples_played_ = 0;   // per channel
  int64_t stop_sample_ = 0;      // per channel; 0 = none
  SpeexResamplerState_* resampler_ = nullptr;
  std::vector<int16_t> fifo_;
};

// Records 10 ms blocks into a file (WAV, or raw PCM without a codec) or an OutStream (raw
// samples in the codec's format), converting to the recording's rate and channels. Without a
// codec: 16-bit mono PCM at 16 kHz. Used on one audio thread at a time (the owner's lock).
class FileRecorder {
 public:
  FileRecorder();
  ~FileRecorder();

  // 0 or -1; codecs other than "L16", "PCMU" and "PCMA" are refused.
  int StartRecordingFile(const char* file_name, const CodecInst* codec, int max_size_bytes);
  int StartRecordingStream(OutStream* stream, const CodecInst* codec);
  void StopRecording();
  bool IsRecording() const { return recording_; }
  // False when the recording stopped (write failure or maximum size reached).
  bool RecordAudio(const AudioFrame& frame);
  size_t bytes_written() const { return bytes_; }

 private:
  bool SetCodec(const CodecInst* codec);

  struct State;
  std::unique_ptr<State> state_;
  bool recording_ = false;
  size_t bytes_ = 0;
  size_t max_bytes_ = 0;  // 0 = unlimited
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_MEDIA_FILE_FILE_PLAYER_H_
