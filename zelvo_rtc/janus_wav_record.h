#ifndef ZELVO_RTC_JANUS_WAV_RECORD_H_
#define ZELVO_RTC_JANUS_WAV_RECORD_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/common_audio/wav_file.h"
#include "webrtc/common_types.h"
#include "zelvo_rtc/audio_transport_impl.h"

struct lame_global_struct;

// Records microphone audio to a WAV file (the kit's WavWriter) or an MP3 file (LAME), as a tap
// on the engine's audio transport or as a voice-engine output stream. The output is created with
// the first block; blocks of another rate or channel count are remixed and resampled to the
// wanted format. Once the size limit is reached, or a write fails, the file is completed at once
// (header or last MP3 frames written) and further audio is dropped, so what is on disk stays a
// readable file even if the process ends before the recorder is deleted.
//
// Threading: construction, Init*, registration and deletion on the recording API's caller;
// OnAudioRecord/Write on the audio capture thread, under the transport's tap lock, which the
// caller also takes to remove the tap before deleting the recorder. No lock of its own.
class JanusWavRecord : public JanusAudioObserver, public webrtc::OutStream {
 public:
  // max_bytes: size limit of the output file's audio, 0 = none.
  explicit JanusWavRecord(int max_bytes);
  ~JanusWavRecord() override;
  JanusWavRecord(const JanusWavRecord&) = delete;
  JanusWavRecord& operator=(const JanusWavRecord&) = delete;

  // Validate and remember the output (rate 8000-48000, 1 or 2 channels) and make sure the
  // file can be created; false with a log line otherwise.
  bool InitWav(const char* path, int sample_rate, int channels);
  bool InitMp3(const char* path, int sample_rate, int channels);

  void OnAudioRecord(const void* data, unsigned samples_per_channel, uint8_t channels,
                     unsigned sample_rate) override;
  void OnAudioPlay(const void* data, unsigned samples_per_channel, uint8_t channels,
                   unsigned sample_rate) override;
  // 10 ms blocks of 16-bit mono from the voice engine; its 44-byte WAV header is skipped.
  bool Write(const void* data, size_t length) override;

  // WAV to MP3 (mono output at bitrate kbit/s); the samples read over all channels, 0 on
  // failure.
  static int Wav2Mp3(const char* wav_path, const char* mp3_path, int quality, int bitrate);
  // MP3 to a mono WAV of the left channel; the samples written, -1 on failure.
  static int Mp3ToWav(const char* mp3_path, const char* wav_path);

  // True once the output was completed early (size limit or write error).
  bool finished() const { return finished_; }

 private:
  // Creates LAME and opens the MP3 file; false to retry with the next block.
  bool OpenMp3();
  void WriteWav(const int16_t* samples, size_t frames);
  void WriteMp3(const int16_t* samples, size_t frames);
  // Appends encoder output; false (after closing the output) when the write fails.
  bool AppendMp3(int bytes);
  // Flushes LAME and closes the MP3 file.
  void CloseMp3();
  void Finish(const char* why);

  int max_bytes_;
  webrtc::PushResampler<int16_t> resampler_;
  int sample_rate_ = 0;
  int channels_ = 0;
  lame_global_struct* lame_ = nullptr;
  std::vector<unsigned char> mp3_buffer_;
  FILE* mp3_file_ = nullptr;
  std::string mp3_path_;
  std::unique_ptr<webrtc::WavWriter> wav_writer_;
  std::string wav_path_;
  long mp3_bytes_ = 0;
  bool finished_ = false;
};

#endif  // ZELVO_RTC_JANUS_WAV_RECORD_H_
