#ifndef WEBRTC_COMMON_AUDIO_WAV_FILE_H_
#define WEBRTC_COMMON_AUDIO_WAV_FILE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace webrtc {

enum WavFormat {
  kWavFormatPcm = 1,
  kWavFormatALaw = 6,
  kWavFormatMuLaw = 7,
};

// Reads the PCM samples of a WAV file (16-bit PCM, or 8-bit A-law/mu-law expanded to 16 bit).
// A missing or malformed file leaves the reader closed (is_open() false, every read 0); it
// never aborts. One thread at a time.
class WavReader {
 public:
  explicit WavReader(const std::string& filename);
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // Interleaved samples; returns how many were read (fewer at the end of the data).
  size_t ReadSamples(size_t num_samples, int16_t* samples);
  // Back to the first sample; false when closed.
  bool Rewind();

  int sample_rate() const { return sample_rate_; }
  size_t num_channels() const { return num_channels_; }
  size_t num_samples() const { return num_samples_; }  // all channels
  WavFormat format() const { return format_; }

 private:
  bool ReadHeader();

  FILE* file_ = nullptr;
  int sample_rate_ = 0;
  size_t num_channels_ = 0;
  size_t num_samples_ = 0;
  size_t bytes_per_sample_ = 2;
  size_t remaining_ = 0;  // samples left in the data chunk
  long data_offset_ = 0;
  WavFormat format_ = kWavFormatPcm;
};

// Writes a WAV file; the header's sizes are filled in when it is closed (destructor). A file
// that cannot be created leaves the writer closed and every write false. One thread at a time.
class WavWriter {
 public:
  WavWriter(const std::string& filename, int sample_rate, size_t num_channels,
            WavFormat format = kWavFormatPcm);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // 16-bit samples; A-law and mu-law files encode them on the way.
  bool WriteSamples(const int16_t* samples, size_t num_samples);
  // Bytes already in the file's format.
  bool WriteBytes(const void* data, size_t bytes);

  int sample_rate() const { return sample_rate_; }
  size_t num_channels() const { return num_channels_; }
  size_t num_samples() const { return num_samples_; }
  size_t data_bytes() const { return data_bytes_; }

 private:
  bool WriteHeader();

  FILE* file_ = nullptr;
  int sample_rate_;
  size_t num_channels_;
  WavFormat format_;
  size_t num_samples_ = 0;
  size_t data_bytes_ = 0;
};

// Header bytes of a canonical 44-byte WAV header.
void BuildWavHeader(uint8_t header[44], size_t num_channels, int sample_rate, WavFormat format,
                    size_t data_bytes);

}  // namespace webrtc

#endif  // WEBRTC_COMMON_AUDIO_WAV_FILE_H_
