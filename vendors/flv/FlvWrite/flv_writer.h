#ifndef VENDORS_FLV_FLVWRITE_FLV_WRITER_H_
#define VENDORS_FLV_FLVWRITE_FLV_WRITER_H_

#include <pthread.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vendors/flv/FlvWrite/bitstream.h"
#include "zelvo_rtc/IReadStream.h"

namespace Flash {
class AS_ECMA_Array;
class AS_String;
}  // namespace Flash

// Recursive POSIX mutex. Any thread.
class Mutex {
 public:
  Mutex();
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() { pthread_mutex_lock(&mutex_); }
  void Unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// Holds a Mutex for its scope.
class AutoLock {
 public:
  explicit AutoLock(Mutex* m) : mutex_(m), locked_(m != nullptr) {
    if (locked_) mutex_->Lock();
  }
  ~AutoLock() {
    if (locked_) mutex_->Unlock();
  }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Mutex* mutex_;
  bool locked_;
};

// A file or a stream handle. Owns the FILE*, not the stream object. One thread at a time
// (its FLVWriter serialises access).
class FLVIO {
 public:
  enum Mode { kRead = 0, kNew = 1, kAppend = 2 };

  FLVIO() = default;
  virtual ~FLVIO();
  FLVIO(const FLVIO&) = delete;
  FLVIO& operator=(const FLVIO&) = delete;

  // kRead opens read-only; kNew creates or truncates; kAppend opens an existing file for update
  // (or creates it) and seeks to its end.
  bool Open(const char* path, int mode);
  void Attach(FILE* file);
  void Attach(IReadStream* stream);
  // False when the final flush of a written file failed.
  bool Close();
  bool isOpen() const { return file_ || stream_; }
  bool isStream() const { return stream_ != nullptr; }
  bool writable() const { return file_ && writable_; }
  int64 Seek(int64 offset, int whence);
  int64 Pos();
  int Read(void* buf, int n);
  int Write(const void* buf, int n);
  int64 Size();
  int Truncate(int64 len);
  bool Flush();
  FILE* file() const { return file_; }

 private:
  FILE* file_ = nullptr;
  IReadStream* stream_ = nullptr;
  bool writable_ = false;
};

// One FLV tag in memory: 15 header bytes (previous-tag size, type, data size, timestamp,
// extension, stream id), then the body and `extra_` spare bytes. Plain data, one thread.
class FlvTag {
 public:
  static const int kHeader = 15;
  // Bodies are 24-bit sized; nothing larger can be on the wire.
  static const int kMaxBody = 0xFFFFFF;

  FlvTag(int capacity = 0, int extra = 0);
  FlvTag(const FlvTag&) = delete;
  FlvTag& operator=(const FlvTag&) = delete;

  void SetPrevTagSize(uint32 v) { UI32ToBytes(data_.get(), v); }
  uint32 GetPrevTagSize() const { return BytesToUI32(data_.get()); }
  void SetType(uint8 t) { data_[4] = t; }
  uint8 GetType() const { return data_[4]; }
  void SetDataSize(uint32 n) { UI24ToBytes(data_.get() + 5, n); }
  uint32 GetDataSize() const { return BytesToUI24(data_.get() + 5); }
  void SetTimeStamp(uint32 ts);
  uint32 GetTimeStamp() const;
  void SetStreamID(uint32 id) { UI24ToBytes(data_.get() + 12, id); }
  uint32 GetStreamID() const { return BytesToUI24(data_.get() + 12); }
  bool isKeyFrame() const;
  uint8* GetData() const { return capacity_ > 0 ? data_.get() + kHeader : nullptr; }
  uint8* Buffer() const { return data_.get(); }
  int Size() const { return static_cast<int>(GetDataSize()) + kHeader; }
  int BodyRead() const { return read_; }
  void Dump(bool, const char*) {}

  bool AllocData(int n);
  // Reading: `limit`, when >= 0, is the file size; bodies that would run past it are refused.
  bool ReadHdr(FLVIO& io, int n = 0, int64 limit = -1);
  bool ReadBody(FLVIO& io, int n = 0);
  bool Read(FLVIO& io, int64 limit = -1);
  bool SkipBody(FLVIO& io);
  bool Next(FLVIO& io, int64 limit = -1);
  bool Prev(FLVIO& io);
  int64 TagPos(FLVIO& io);
  bool Write(FLVIO& io);
  bool Write2(FLVIO& io);
  bool WriteHdr(FLVIO& io);
  uint8* GetPayLoad(int offset, int& len);

 private:
  std::unique_ptr<uint8[]> data_;
  int read_ = 0;
  int capacity_ = 0;
  int extra_ = 0;
};

// The FLV container: writes recordings (H.264 Annex-B and AAC in, tags out) and reads files or
// streams for the player. One recursive mutex per object; the tag and metadata operations take
// it, the WriteVideo/WriteAudio/Open paths expect one feeding thread at a time.
class FLVWriter {
 public:
  explicit FLVWriter(bool build_index = true);
  virtual ~FLVWriter();
  FLVWriter(const FLVWriter&) = delete;
  FLVWriter& operator=(const FLVWriter&) = delete;

  int Reset();
  int SetVideo(int codec, int width, int height, int fps);
  int SetAudio(int codec, int sample_rate, int channels, int profile);

  bool Open(const char* path, FLVIO::Mode mode);
  // True when a file or stream was open and everything written to it reached it.
  bool Close();
  // 0, or -1 when a write failed (the recording is then broken and should be stopped).
  int WriteVideo(uint8* data, int len, unsigned ts, bool keyframe, int cts = 0);
  int WriteAudio(uint8* data, int len, unsigned ts);
  bool WriteMetaData();
  bool WriteHeader();
  int WriteTag(uint8 type, unsigned ts, const void* hdr, int hdr_len, const void* data,
               int data_len);
  bool WriteAacSeqInfo(unsigned ts);
  int MakeAVCc(char* out, int out_len);
  static int MakeAVCc(char* sps_pps, int len, char* out, int out_len);
  bool hasSeqVideo() const { return !sps_.empty() && !pps_.empty(); }
  uint8 AudioType() const;
  int genAdtsHeader(uint8* out, int frame_len);
  unsigned getTime(unsigned ts);
  void buildKeyFrame();
  bool write_failed() const { return write_failed_; }
  static bool IsKeyPicture(FlvTag& tag);

  // Reading side.
  bool AttachOpen(IReadStream* stream);
  bool CheckHeader();
  int Check(bool check_header);
  bool FirstTag(FlvTag& tag);
  bool LastTag(FlvTag& tag);
  bool ReadTag(FlvTag& tag);
  int ParseTag(FlvTag& tag, int& offset, uint8 rewrite, unsigned* timestamp);
  int ParseAVCc(uint8* record, int len);
  int MakeSeqNal(uint8* out, int len);
  int64 SeekTag(unsigned ms, int keyframe);
  static bool AddKeyFrame(const char* src, const char* dst, bool force);
  bool AddFlv(const char* path, int64 gap_ms);
  unsigned AddSpace(unsigned ms);

  // State, read by the player and tests.
  int video_codec_ = -1;
  int audio_codec_ = -1;
  int width_ = 0;
  int height_ = 0;
  double framerate_ = 0;
  int channels_ = 0;
  int sample_rate_ = 0;
  int aac_profile_ = 2;
  unsigned duration_ = 0;
  int64 video_bytes_ = 0;
  int video_frames_ = 0;
  std::map<uint64, int64> keyframes_;

 private:
  bool ParseMetaBody(FlvTag& tag, Flash::AS_String& name, Flash::AS_ECMA_Array& arr);
  void TakeMetaData(Flash::AS_ECMA_Array& arr);
  void UpdateMetaArray(Flash::AS_ECMA_Array& arr);
  bool WriteMetaTag(const std::vector<uint8>& body);
  bool RewriteWithMetaData(const std::vector<uint8>& body, int64 old_size);
  bool WriteAll(const void* p, int n);
  int64 FileLimit();
  bool IsFlvFile(const char* path);
  // Media timing: every audio or video frame written or found notes its file time.
  double FrameMs(uint8 type) const;
  void NoteMedia(uint8 type, int64 t);
  void NoteMediaTag(FlvTag& tag);
  double MediaEnd() const;
  int64 NextStart() const;
  void ResetTiming();
  int64 ScanWholeTags();
  bool DropPartialTail();

  bool build_index_;
  FLVIO io_;
  int mode_ = FLVIO::kRead;
  std::string path_;
  std::unique_ptr<Mutex> mutex_;
  std::string sps_, pps_;
  std::vector<uint8> frame_buf_;
  bool audio_changed_ = true;
  bool first_video_ = true;
  int64 time_base_ = 0;
  bool has_time_base_ = false;
  int64 time_offset_ = 0;
  bool write_failed_ = false;
  int64 file_size_ = -1;  // size of a file opened for reading, -1 when unknown
  bool started_ = false;  // ReadTag has positioned at the first tag
  // File times (ms) of the newest frames, -1 before the first, and the spacing seen between
  // frames, used where the frame length is not known from the codec settings.
  int64 max_ts_ = -1;
  int64 last_video_ts_ = -1, last_audio_ts_ = -1;
  int64 video_step_ = 0, audio_step_ = 0;
  double known_end_ = 0;     // ms: the end of the media an old metadata tag reported
  bool continuing_ = false;  // the next frame continues a file that already holds media
  int64 old_video_bytes_ = 0;  // video payload already in a file opened for append
};

#endif  // VENDORS_FLV_FLVWRITE_FLV_WRITER_H_
