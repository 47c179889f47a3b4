#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_MP3_MP3_IN_STREAM_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_MP3_MP3_IN_STREAM_H_

#include <stdint.h>
#include <stdio.h>

#include <lame/lame.h>

#include "webrtc/common_types.h"

// An MP3 file as a stream of 16-bit mono PCM (the left channel of stereo files) at the file's
// own rate. No lock: one reader thread at a time.
class Mp3InStream : public webrtc::InStream {
 public:
  static const size_t kBufferSamples = 24576;

  Mp3InStream();
  ~Mp3InStream() override;

  bool Open(const char* path);
  int Read(void* buf, size_t len) override;
  int Rewind() override;
  bool Close();

  const mp3data_struct& info() const { return info_; }
  int sample_rate() const { return info_.samplerate; }
  uint64_t total_samples() const { return info_.nsamp; }
  long audio_start() const { return audio_start_; }

 private:
  bool CheckHeader();
  // Decodes until n samples are buffered (or the buffer is full); the buffered count, or -1
  // at the end of the file with nothing left.
  int ReadUtil(size_t n);
  void Append(const short* samples, int count);

  FILE* file_ = nullptr;
  hip_t hip_ = nullptr;
  mp3data_struct info_;
  long audio_start_ = 0;
  int16_t buffer_[kBufferSamples];
  size_t buffered_ = 0;
  bool eof_ = false;
};

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_MP3_MP3_IN_STREAM_H_
