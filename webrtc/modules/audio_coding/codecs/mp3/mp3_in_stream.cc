/*
 * Reads an MP3 file and hands out its left channel as 16-bit PCM. Open skips a leading ID3 tag and
 * decodes the first audio, which fills info_ and stays in buffer_ for the first Read. Read then
 * tops up buffer_ through ReadUtil, copies from its front and moves the rest down. Rewind returns
 * to audio_start_ with a new decoder but keeps info_.
 */
#include "webrtc/modules/audio_coding/codecs/mp3/mp3_in_stream.h"

#include <string.h>

#include "webrtc/base/logging.h"

namespace {
const size_t kMaxFrameSamples = 1152;
const size_t kReadBytes = 1536;
}  // namespace

Mp3InStream::Mp3InStream() { memset(&info_, 0, sizeof(info_)); }

Mp3InStream::~Mp3InStream() { Close(); }

// Can be called repeatedly, as Open does on its failure path and the destructor does again later;
// nulling the handles prevents a double release.
bool Mp3InStream::Close() {
  if (file_) fclose(file_);
  if (hip_) hip_decode_exit(hip_);
  file_ = nullptr;
  hip_ = nullptr;
  buffered_ = 0;
  return true;
}

bool Mp3InStream::Open(const char* path) {
  if (file_ || hip_) {
    LOG(LS_WARNING) << "Open exist one, close it first";
    Close();
  }
  // CheckHeader accepts a file by its sample rate, so values from an earlier file must not remain.
  memset(&info_, 0, sizeof(info_));
  buffered_ = 0;
  eof_ = false;
  audio_start_ = 0;
  file_ = fopen(path, "rb");
  if (!file_) return false;
  hip_ = hip_decode_init();
  if (!hip_ || !CheckHeader()) {
    LOG(LS_WARNING) << "invalid mp3 file " << path;
    Close();
    return false;
  }
  // Without a sample count from the decoder, the length is estimated from the size, which fits
  // constant bitrate only: 480000 bytes at 32000 Hz and 128 kbit/s give 960000 samples, or 30
  // seconds.
  if (info_.nsamp == 0 && info_.bitrate > 0) {
    const long here = ftell(file_);
    fseek(file_, 0, SEEK_END);
    long size = ftell(file_);
    // Puts the position back so that decoding goes on where CheckHeader stopped.
    fseek(file_, here, SEEK_SET);
    uint64_t bytes = size > audio_start_ ? static_cast<uint64_t>(size - audio_start_) : 0;
    // 64-bit: bytes * rate * 8 passes 2^32 for files of a few hundred kilobytes.
    info_.nsamp = static_cast<unsigned long>(bytes * static_cast<uint64_t>(info_.samplerate) *
                                             8 / static_cast<uint64_t>(info_.bitrate) / 1000);
    LOG(LS_INFO) << "calc nsamp " << info_.nsamp << " from cbr " << info_.bitrate
                 << ", and filesize " << size;
  }
  LOG(LS_INFO) << "Open " << path << ", sample_rate " << info_.samplerate << ", channel "
               << info_.stereo << ", bitrate " << info_.bitrate;
  return true;
}

bool Mp3InStream::CheckHeader() {
  uint8_t h[10];
  if (fseek(file_, 0, SEEK_SET) != 0 || fread(h, 1, 10, file_) != 10) {
    LOG(LS_WARNING) << "mp3 file header error";
    return false;
  }
  if (memcmp(h, "ID3", 3) == 0) {
    // ID3 sizes use 7 bits per byte: 0, 0, 2, 1 means 2 * 128 + 1 = 257. The size leaves out the
    // 10-byte tag header, so audio starts at 267.
    long size = ((h[6] & 0x7F) << 21) | ((h[7] & 0x7F) << 14) | ((h[8] & 0x7F) << 7) |
                (h[9] & 0x7F);
    LOG(LS_VERBOSE) << "skip idv3 len " << size;
    audio_start_ = size + 10;
  } else {
    audio_start_ = 0;
  }
  if (fseek(file_, audio_start_, SEEK_SET) != 0) return false;
  ReadUtil(1);
  return info_.samplerate > 0 && buffered_ > 0;
}

void Mp3InStream::Append(const short* samples, int count) {
  size_t n = static_cast<size_t>(count);
  if (n > kBufferSamples - buffered_) n = kBufferSamples - buffered_;
  memcpy(buffer_ + buffered_, samples, n * sizeof(int16_t));
  buffered_ += n;
}

int Mp3InStream::ReadUtil(size_t n) {
  if (n > kBufferSamples) n = kBufferSamples;
  short left[kMaxFrameSamples];
  short right[kMaxFrameSamples];
  unsigned char in[kReadBytes];
  // One frame at a time, and only while a whole frame still fits, so the buffer is never
  // overrun however many frames one read of the file holds.
  while (buffered_ < n && kBufferSamples - buffered_ >= kMaxFrameSamples) {
    // Passing no new bytes draws out frames left from the previous read, since hip returns at most
    // one per call. With 1152-sample frames the loop ends at 21 frames, 24192 samples, because the
    // remaining 384 places cannot take another.
    int r = hip_decode1_headers(hip_, in, 0, left, right, &info_);
    if (r > 0) {
      Append(left, r);
      continue;
    }
    if (r < 0) {
      LOG(LS_WARNING) << "hip_decode_headers error:" << r;
      break;
    }
    size_t got = eof_ ? 0 : fread(in, 1, kReadBytes, file_);
    if (got == 0) {
      // Stays set until Rewind or Open, so later calls no longer read the file.
      eof_ = true;
      if (buffered_ > 0) {
        LOG(LS_INFO) << "ReadUtil " << n << " reach eof, got samples " << buffered_;
        break;
      }
      LOG(LS_INFO) << "ReadUtil " << n << " reach eof";
      return -1;
    }
    r = hip_decode1_headers(hip_, in, got, left, right, &info_);
    if (r < 0) {
      LOG(LS_WARNING) << "hip_decode_headers error:" << r;
      break;
    }
    if (r > 0) Append(left, r);
  }
  return static_cast<int>(buffered_);
}

// Returns bytes, a multiple of 2, and 0 when nothing is left or no file is open. It may return
// less than asked, as near the end of the file.
int Mp3InStream::Read(void* buf, size_t len) {
  if (!file_ || !hip_) return 0;
  size_t wanted = len / 2;
  if (wanted > kBufferSamples) wanted = kBufferSamples;
  if (buffered_ < wanted) ReadUtil(wanted);
  size_t n = buffered_ < wanted ? buffered_ : wanted;
  memcpy(buf, buffer_, n * sizeof(int16_t));
  // The two ranges can overlap, which memcpy does not allow.
  memmove(buffer_, buffer_ + n, (buffered_ - n) * sizeof(int16_t));
  buffered_ -= n;
  return static_cast<int>(n * sizeof(int16_t));
}

int Mp3InStream::Rewind() {
  if (!file_) return -1;
  buffered_ = 0;
  eof_ = false;
  if (fseek(file_, audio_start_, SEEK_SET) != 0) return -1;
  // A fresh decoder: the old one still holds bytes from the end of the file.
  if (hip_) hip_decode_exit(hip_);
  hip_ = hip_decode_init();
  return hip_ ? 0 : -1;
}
