/*
 * Reads and writes WAV files holding 16-bit PCM or 8-bit A-law and mu-law samples. The reader
 * parses the header once in its constructor, then ReadSamples consumes the data chunk and tracks
 * what is left, and Rewind resets both position and count. The writer puts down a provisional
 * header first, appends data through WriteBytes, and rewrites the header with the final sizes in
 * its destructor. In both classes a null file_ is the closed state that the other methods test.
 */
#include "webrtc/common_audio/wav_file.h"

#include <string.h>

#include <vector>

#include "webrtc/base/logging.h"
#include "webrtc/common_audio/g711.h"

namespace webrtc {

namespace {

uint32_t Le32(const uint8_t* p) {
  // The top byte is widened to unsigned first, because shifting a value of 0x80 or more by 24
  // would reach the sign bit of int. Bytes 44 AC 00 00 (hex) give 44100.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
size_t BytesPerSample(WavFormat f) { return f == kWavFormatPcm ? 2 : 1; }

}  // namespace

void BuildWavHeader(uint8_t h[44], size_t channels, int rate, WavFormat format,
                    size_t data_bytes) {
  const size_t bps = BytesPerSample(format);
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8-byte chunk header, hence 44 - 8 = 36 plus the data.
  Put32(h + 4, static_cast<uint32_t>(36 + data_bytes));
  memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, static_cast<uint16_t>(format));
  Put16(h + 22, static_cast<uint16_t>(channels));
  Put32(h + 24, static_cast<uint32_t>(rate));
  // For 48000 Hz stereo PCM this is 48000 * 2 * 2 = 192000 bytes per second; the next field, the
  // size of one frame, is 4.
  Put32(h + 28, static_cast<uint32_t>(rate * channels * bps));
  Put16(h + 32, static_cast<uint16_t>(channels * bps));
  Put16(h + 34, static_cast<uint16_t>(8 * bps));
  memcpy(h + 36, "data", 4);
  Put32(h + 40, static_cast<uint32_t>(data_bytes));
}

WavReader::WavReader(const std::string& filename) {
  file_ = fopen(filename.c_str(), "rb");
  if (!file_) {
    LOG(LS_WARNING) << "WavReader: cannot open " << filename;
    return;
  }
  if (!ReadHeader()) {
    LOG(LS_WARNING) << "WavReader: not a readable WAV file " << filename;
    // Closing here and clearing file_ turns a header failure into the same closed state as a
    // failed open, and keeps the destructor from closing twice.
    fclose(file_);
    file_ = nullptr;
  }
}

WavReader::~WavReader() {
  if (file_) fclose(file_);
}

// Walks the chunks: "fmt " must come before "data"; unknown chunks are skipped.
bool WavReader::ReadHeader() {
  uint8_t riff[12];
  if (fread(riff, 1, 12, file_) != 12 || memcmp(riff, "RIFF", 4) != 0 ||
      memcmp(riff + 8, "WAVE", 4) != 0)
    return false;
  bool have_fmt = false;
  for (;;) {
    uint8_t ch[8];
    // This is also the exit for a file without a data chunk: the walk runs out of chunk headers
    // and fails.
    if (fread(ch, 1, 8, file_) != 8) return false;
    uint32_t size = Le32(ch + 4);
    if (memcmp(ch, "fmt ", 4) == 0) {
      // The fields read below reach byte 15, so 16 bytes are the minimum; the upper limit is the
      // size of the fmt buffer.
      if (size < 16 || size > 1024) return false;
      uint8_t fmt[1024];
      if (fread(fmt, 1, size, file_) != size) return false;
      // RIFF chunks are padded to an even length and the pad byte is not counted in size.
      if (size & 1) fseek(file_, 1, SEEK_CUR);
      uint16_t tag = Le16(fmt);
      // WAVE_FORMAT_EXTENSIBLE carries the real tag in its sub-format GUID.
      if (tag == 0xFFFE && size >= 26) tag = Le16(fmt + 24);
      uint16_t bits = Le16(fmt + 14);
      num_channels_ = Le16(fmt + 2);
      sample_rate_ = static_cast<int>(Le32(fmt + 4));
      if (tag == kWavFormatPcm && bits == 16) {
        format_ = kWavFormatPcm;
      } else if ((tag == kWavFormatALaw || tag == kWavFormatMuLaw) && bits == 8) {
        format_ = static_cast<WavFormat>(tag);
      } else {
        return false;
      }
      bytes_per_sample_ = BytesPerSample(format_);
      if (num_channels_ == 0 || num_channels_ > 8 || sample_rate_ <= 0 ||
          sample_rate_ > 384000)
        return false;
      have_fmt = true;
    } else if (memcmp(ch, "data", 4) == 0) {
      if (!have_fmt) return false;
      data_offset_ = ftell(file_);
      // A size past the end of the file (streamed writers leave 0 or 0xFFFFFFFF) is cut.
      fseek(file_, 0, SEEK_END);
      long end = ftell(file_);
      fseek(file_, data_offset_, SEEK_SET);
      size_t avail = end > data_offset_ ? static_cast<size_t>(end - data_offset_) : 0;
      // With 1002 bytes available and a size of 0xFFFFFFFF, bytes becomes 1002. As stereo PCM that
      // is 501 samples, which the next step trims to 500 so that only whole frames remain.
      size_t bytes = size == 0 || size > avail ? avail : size;
      num_samples_ = bytes / bytes_per_sample_;
      num_samples_ -= num_samples_ % num_channels_;
      remaining_ = num_samples_;
      return true;
    } else {
      // A chunk of 5 bytes is skipped as 6 because of its pad byte.
      if (fseek(file_, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) return false;
    }
  }
}

size_t WavReader::ReadSamples(size_t num, int16_t* samples) {
  if (!file_) return 0;
  // Stopping at the data chunk's end keeps any chunks stored after it from being read as audio.
  if (num > remaining_) num = remaining_;
  size_t got;
  if (format_ == kWavFormatPcm) {
    // PCM is read directly into the caller's buffer and converted in place, which makes the result
    // independent of the host's byte order. Le16 has taken both bytes before the sample is
    // overwritten.
    got = fread(samples, 2, num, file_);
    for (size_t i = 0; i < got; ++i) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&samples[i]);
      samples[i] = static_cast<int16_t>(Le16(b));
    }
  } else {
    std::vector<uint8_t> raw(num);
    got = fread(raw.data(), 1, num, file_);
    for (size_t i = 0; i < got; ++i)
      samples[i] = format_ == kWavFormatALaw ? ALawToLinear(raw[i]) : MuLawToLinear(raw[i]);
  }
  // Only samples really delivered are subtracted, so remaining_ stays in step with the file
  // position after a short read.
  remaining_ -= got;
  return got;
}

bool WavReader::Rewind() {
  if (!file_ || fseek(file_, data_offset_, SEEK_SET) != 0) return false;
  // The count must be restored together with the position, otherwise ReadSamples would still
  // report the end of the data.
  remaining_ = num_samples_;
  return true;
}

WavWriter::WavWriter(const std::string& filename, int sample_rate, size_t num_channels,
                     WavFormat format)
    : sample_rate_(sample_rate), num_channels_(num_channels), format_(format) {
  if (sample_rate <= 0 || num_channels == 0 || num_channels > 8) {
    LOG(LS_WARNING) << "WavWriter: bad format " << sample_rate << "@" << num_channels;
    return;
  }
  file_ = fopen(filename.c_str(), "wb");
  if (!file_) {
    LOG(LS_WARNING) << "WavWriter: cannot create " << filename;
    return;
  }
  // data_bytes_ is still 0 here; this write reserves the 44 bytes so that samples start right
  // behind the header.
  if (!WriteHeader()) {
    fclose(file_);
    file_ = nullptr;
  }
}

WavWriter::~WavWriter() {
  if (!file_) return;
  // The header has a fixed length, so writing it again at offset 0 replaces the provisional one
  // without touching the samples.
  if (fseek(file_, 0, SEEK_SET) != 0 || !WriteHeader())
    LOG(LS_WARNING) << "WavWriter: header not updated";
  fclose(file_);
}

bool WavWriter::WriteHeader() {
  uint8_t h[44];
  BuildWavHeader(h, num_channels_, sample_rate_, format_, data_bytes_);
  return fwrite(h, 1, 44, file_) == 44;
}

bool WavWriter::WriteSamples(const int16_t* samples, size_t num) {
  if (!file_) return false;
  if (format_ == kWavFormatPcm) {
    std::vector<uint8_t> b(num * 2);
    // Put16 stores each sample low byte first, as WAV requires, whatever the host's byte order.
    for (size_t i = 0; i < num; ++i) Put16(&b[2 * i], static_cast<uint16_t>(samples[i]));
    if (!WriteBytes(b.data(), b.size())) return false;
  } else {
    std::vector<uint8_t> b(num);
    for (size_t i = 0; i < num; ++i)
      b[i] = format_ == kWavFormatALaw ? LinearToALaw(samples[i]) : LinearToMuLaw(samples[i]);
    if (!WriteBytes(b.data(), b.size())) return false;
  }
  return true;
}

bool WavWriter::WriteBytes(const void* data, size_t bytes) {
  if (!file_) return false;
  if (fwrite(data, 1, bytes, file_) != bytes) return false;
  data_bytes_ += bytes;
  // The count is derived from the running total, not added per call, so samples split across calls
  // count correctly: PCM writes of 3 and then 1 byte give 3 / 2 = 1, then 4 / 2 = 2.
  num_samples_ = data_bytes_ / BytesPerSample(format_);
  return true;
}

}  // namespace webrtc
