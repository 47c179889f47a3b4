#ifndef ZELVO_RTC_AVI_FILE_H_
#define ZELVO_RTC_AVI_FILE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <list>
#include <vector>

#include "webrtc/base/criticalsection.h"

namespace webrtc {

struct AVISTREAMHEADER {
  uint32_t fcc = 0;
  uint32_t cb = 0;
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint16_t wPriority = 0;
  uint16_t wLanguage = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwQuality = 0;
  uint32_t dwSampleSize = 0;
  struct {
    int16_t left = 0;
    int16_t top = 0;
    int16_t right = 0;
    int16_t bottom = 0;
  } rcFrame;
};

struct BITMAPINFOHEADER {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

uint32_t MakeFourCc(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// AVI 1.0 (RIFF with an idx1 index) with at most one video and one audio stream, written or
// read. Every public call takes the object's lock, so a video thread, an audio thread and a
// closing thread may share one object.
class AviFile {
 public:
  enum AVIStreamType { AVI_AUDIO = 0, AVI_VIDEO = 1 };

  struct AVIMAINHEADER {
    uint32_t fcc = 0;
    uint32_t cb = 0;
    uint32_t dwMicroSecPerFrame = 0;
    uint32_t dwMaxBytesPerSec = 0;
    uint32_t dwPaddingGranularity = 0;
    uint32_t dwFlags = 0;
    uint32_t dwTotalFrames = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwStreams = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
    uint32_t dwReserved[4] = {0, 0, 0, 0};
  };

  struct AVIINDEXENTRY {
    AVIINDEXENTRY(uint32_t id, uint32_t flags, uint32_t offset, uint32_t length)
        : ckid(id), dwFlags(flags), dwChunkOffset(offset), dwChunkLength(length) {}
    uint32_t ckid;
    uint32_t dwFlags;
    uint32_t dwChunkOffset;
    uint32_t dwChunkLength;
  };

  AviFile();
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  int CreateVideoStream(const AVISTREAMHEADER& header, const BITMAPINFOHEADER& info,
                        const uint8_t* codec_data, int length);
  int CreateAudioStream(const AVISTREAMHEADER& header, const WAVEFORMATEX& format);
  int Create(const char* path);
  // Bytes added to the file, or -1 (not writing, no such stream, a failed write, or the file
  // would pass the RIFF size limit). Audio chunks and uncompressed or flagged video chunks are
  // indexed as key frames; the first video chunk always is.
  int WriteVideo(const uint8_t* data, size_t length, bool key_frame = false);
  int WriteAudio(const uint8_t* data, size_t length);

  int Open(AVIStreamType type, const char* path, bool loop);
  int ReadVideo(uint8_t* buffer, size_t& length);
  int ReadAudio(uint8_t* buffer, size_t& length);
  int GetVideoStreamInfo(AVISTREAMHEADER& header, BITMAPINFOHEADER& info, char* codec_data,
                         int& length);
  int GetAudioStreamInfo(WAVEFORMATEX& format);
  int GetDuration(int& ms);
  // 0; -1 when a file being written could not be completed.
  int Close();

  // RIFF sizes are 32-bit; writes stop before a file would pass this size. Lowered by tests.
  void SetMaxFileSize(uint64_t bytes);
  bool size_limit_reached() const { return limit_reached_; }

 private:
  enum Mode { kClosed = 0, kReading = 1, kWriting = 2 };

  void CloseLocked();
  void ResetLocked();
  int WriteChunk(uint32_t id, const uint8_t* data, size_t length, bool key);
  bool PutU32(uint32_t v);
  bool PutU16(uint16_t v);
  bool PutBytes(const void* p, size_t n);
  bool PutAt(long pos, uint32_t v);
  long Tell();
  bool WriteHeaders();
  bool WriteStreamHeader(const AVISTREAMHEADER& h);
  bool WriteMainHeader();
  uint32_t VideoListSize() const;
  uint32_t AudioListSize() const;
  bool Finish();
  uint32_t AudioLength() const;

  bool GetU32(uint32_t& v);
  bool GetU16(uint16_t& v);
  bool SkipBytes(uint64_t n);
  bool ReadHeaders();
  bool ReadStreamList(uint32_t list_size);
  int ReadMoviSubChunk(uint8_t* buffer, size_t& length, uint32_t tag1, uint32_t tag2);

  rtc::CriticalSection crit_;
  Mode mode_ = kClosed;
  AVIStreamType read_type_ = AVI_AUDIO;
  bool loop_ = false;

  AVIMAINHEADER main_;
  AVISTREAMHEADER video_header_;
  AVISTREAMHEADER audio_header_;
  BITMAPINFOHEADER video_format_;
  WAVEFORMATEX audio_format_;
  std::vector<uint8_t> video_codec_data_;
  std::vector<uint8_t> audio_codec_data_;
  char video_name_[33] = {0};
  char audio_name_[33] = {0};

  bool has_video_ = false;
  bool has_audio_ = false;
  bool headers_written_ = false;
  bool headers_read_ = false;
  int video_stream_number_ = -1;
  int audio_stream_number_ = -1;
  int streams_seen_ = 0;

  FILE* file_ = nullptr;
  uint64_t bytes_written_ = 0;
  bool write_error_ = false;
  bool limit_reached_ = false;
  uint64_t max_file_size_ = 0xFFFFFFFFull;
  long riff_size_pos_ = 0;
  long movi_size_pos_ = 0;
  long total_frames_pos_ = 0;
  long video_length_pos_ = 0;
  long audio_length_pos_ = 0;
  long movi_pos_ = 0;

  uint32_t video_chunks_ = 0;
  uint32_t audio_chunks_ = 0;
  uint64_t audio_bytes_ = 0;
  uint32_t chunks_read_ = 0;
  uint64_t read_pos_ = 0;
  uint64_t data_start_ = 0;
  uint64_t movi_end_ = 0;
  uint64_t file_size_ = 0;

  uint32_t video_tag_ = 0;
  uint32_t audio_tag_ = 0;
  std::list<AVIINDEXENTRY> index_;
};

}  // namespace webrtc

#endif  // ZELVO_RTC_AVI_FILE_H_
