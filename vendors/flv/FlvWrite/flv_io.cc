/*
 * Moves FLV tags between memory and a file or read-only stream. The I/O class holds one source at
 * a time and hides which kind it is; the tag class keeps one buffer with the preceding tag's
 * four-byte size, the 11-byte tag header and the body. Its read_ count says how far the source has
 * advanced into the body, and stepping forward or back depends on it, so the source must not be
 * moved elsewhere between those calls.
 */
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "vendors/flv/FlvWrite/flv_writer.h"

Mutex::Mutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so a thread already holding the lock can take it again; it must unlock as many
  // times.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

// ---- FLVIO ----

FLVIO::~FLVIO() { Close(); }

bool FLVIO::Open(const char* path, int mode) {
  if (!path) return false;
  FILE* f = nullptr;
  switch (mode) {
    case kRead:
      f = fopen(path, "rb");
      break;
    case kNew:
      f = fopen(path, "wb+");
      break;
    case kAppend:
      // "rb+" keeps the content and still allows earlier bytes to be rewritten, whereas an append
      // mode would force writes to the end.
      f = fopen(path, access(path, F_OK) == 0 ? "rb+" : "wb+");
      if (f && fseeko(f, 0, SEEK_END) != 0) {
        fclose(f);
        f = nullptr;
      }
      break;
    default:
      return false;
  }
  if (!f) return false;
  // The old source is closed only once the new file is open, so a failed Open leaves it in place.
  Close();
  file_ = f;
  writable_ = mode != kRead;
  return true;
}

// Takes over the file: Close will fclose it. It must not be the file already held, which would be
// closed first.
void FLVIO::Attach(FILE* file) {
  Close();
  file_ = file;
  writable_ = file != nullptr;
}

void FLVIO::Attach(IReadStream* stream) {
  Close();
  stream_ = stream;
}

bool FLVIO::Close() {
  bool ok = true;
  if (file_) ok = fclose(file_) == 0;
  if (stream_) stream_->Close();
  file_ = nullptr;
  stream_ = nullptr;
  writable_ = false;
  return ok;
}

// Returns the new position rather than fseek's 0, or -1 on failure.
int64 FLVIO::Seek(int64 offset, int whence) {
  if (file_) {
    if (fseeko(file_, offset, whence) != 0) return -1;
    return ftello(file_);
  }
  if (stream_) {
    if (stream_->Seek(offset, whence) != 0) return -1;
    return stream_->pos();
  }
  return -1;
}

int64 FLVIO::Pos() {
  if (file_) return ftello(file_);
  if (stream_) return stream_->pos();
  return -1;
}

int FLVIO::Read(void* buf, int n) {
  if (n <= 0) return 0;
  if (file_) return static_cast<int>(fread(buf, 1, n, file_));
  if (stream_) {
    // A stream may return short reads; keep going until the request is met or it ends.
    int got = 0;
    while (got < n) {
      int r = stream_->Read(static_cast<char*>(buf) + got, n - got);
      if (r <= 0) break;
      got += r;
    }
    return got;
  }
  return 0;
}

// After reading from the same file, C stdio requires a Seek before writing.
int FLVIO::Write(const void* buf, int n) {
  if (!writable() || n <= 0) return 0;
  return static_cast<int>(fwrite(buf, 1, n, file_));
}

int64 FLVIO::Size() {
  if (file_) {
    int64 here = ftello(file_);
    if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
    int64 size = ftello(file_);
    if (fseeko(file_, here, SEEK_SET) != 0) return -1;
    return size;
  }
  if (stream_) return static_cast<int64>(stream_->size());
  return -1;
}

int FLVIO::Truncate(int64 len) {
  // Flushes first, or buffered bytes could land beyond the cut afterwards. The file position does
  // not move, so seek before writing on.
  if (!writable() || fflush(file_) != 0) return -1;
  return ftruncate(fileno(file_), len);
}

bool FLVIO::Flush() { return !file_ || fflush(file_) == 0; }

// ---- FlvTag ----

FlvTag::FlvTag(int capacity, int extra)
    : capacity_(capacity < 0 ? 0 : capacity), extra_(extra < 0 ? 0 : extra) {
  data_.reset(new uint8[kHeader + capacity_ + extra_]);
  memset(data_.get(), 0, kHeader);
}

// The low 24 bits come first and the high byte follows them: 0x01020304 is stored as 02 03 04 01.
void FlvTag::SetTimeStamp(uint32 ts) {
  UI24ToBytes(data_.get() + 8, ts & 0xFFFFFF);
  data_[11] = static_cast<uint8>(ts >> 24);
}

uint32 FlvTag::GetTimeStamp() const {
  return static_cast<uint32>(data_[11]) << 24 | BytesToUI24(data_.get() + 8);
}

bool FlvTag::isKeyFrame() const {
  return GetType() == 9 && read_ > 0 && (data_[kHeader] & 0x10) != 0;
}

bool FlvTag::AllocData(int n) {
  if (n < 1) n = static_cast<int>(GetDataSize());
  if (n > kMaxBody) return false;
  if (capacity_ < n) {
    std::unique_ptr<uint8[]> grown(new uint8[kHeader + n + extra_]);
    // read_ can exceed capacity_ because SkipBody counts bytes it never stored, hence the smaller
    // of the two. Growing invalidates pointers obtained from GetPayLoad.
    memcpy(grown.get(), data_.get(), kHeader + (read_ < capacity_ ? read_ : capacity_));
    data_ = std::move(grown);
    capacity_ = n;
  }
  return true;
}

bool FlvTag::ReadHdr(FLVIO& io, int n, int64 limit) {
  read_ = 0;
  if (io.Read(data_.get(), kHeader) != kHeader) return false;
  if (limit >= 0) {
    // The body and its trailing size field must lie inside the file.
    int64 pos = io.Pos();
    if (pos < 0 || pos + static_cast<int64>(GetDataSize()) > limit) return false;
  }
  return n > 0 ? ReadBody(io, n) : true;
}

// Continues where the last read stopped; n below 1 means the whole rest. With size 100, read_ 10
// and n 20 it reads 20 bytes. After a short read the bytes received still count in read_.
bool FlvTag::ReadBody(FLVIO& io, int n) {
  int size = static_cast<int>(GetDataSize());
  int rest = size - read_;
  if (rest <= 0) return true;
  if (!AllocData(size)) return false;
  int want = (n > 0 && n < rest) ? n : rest;
  int got = io.Read(data_.get() + kHeader + read_, want);
  if (got > 0) read_ += got;
  return got == want;
}

bool FlvTag::Read(FLVIO& io, int64 limit) { return ReadHdr(io, 0, limit) && ReadBody(io, 0); }

bool FlvTag::SkipBody(FLVIO& io) {
  int rest = static_cast<int>(GetDataSize()) - read_;
  if (rest <= 0) return true;
  if (io.Seek(rest, SEEK_CUR) <= 0) return false;
  // Must follow the seek, since TagPos and Prev subtract read_ from the position.
  read_ += rest;
  return true;
}

bool FlvTag::Next(FLVIO& io, int64 limit) { return SkipBody(io) && ReadHdr(io, 0, limit); }

bool FlvTag::Prev(FLVIO& io) {
  uint32 prev = GetPrevTagSize();
  int64 pos = io.Pos();
  // A previous-tag size smaller than a tag header cannot be right.
  if (pos < 0 || prev < 11) return false;
  // 19 is the 15 bytes before this body plus the earlier tag's own leading size field. At position
  // 1000 with read_ 0 and prev 111, the target is 870.
  int64 at = pos - read_ - static_cast<int64>(prev) - 19;
  if (at <= 8 || io.Seek(at, SEEK_SET) < 0) return false;
  return ReadHdr(io);
}

int64 FlvTag::TagPos(FLVIO& io) {
  int64 pos = io.Pos();
  return pos < 0 ? -1 : pos - read_ - kHeader;
}

bool FlvTag::Write(FLVIO& io) {
  int n = Size();
  if (capacity_ < static_cast<int>(GetDataSize())) return false;
  return io.Write(data_.get(), n) == n;
}

// Leaves out the leading size field and appends this tag's own size instead: a body of 100 is
// followed by 111.
bool FlvTag::Write2(FLVIO& io) {
  int body = static_cast<int>(GetDataSize());
  if (capacity_ < body) return false;
  uint8 size[4];
  UI32ToBytes(size, static_cast<uint32>(body + 11));
  return io.Write(data_.get() + 4, body + 11) == body + 11 && io.Write(size, 4) == 4;
}

bool FlvTag::WriteHdr(FLVIO& io) { return io.Write(data_.get(), kHeader) == kHeader; }

// offset counts from the start of the buffer, so kHeader is the first body byte. len is left alone
// when null is returned.
uint8* FlvTag::GetPayLoad(int offset, int& len) {
  int total = static_cast<int>(GetDataSize()) + kHeader;
  if (offset < 0 || offset >= total || offset > read_ + kHeader) return nullptr;
  // Only bytes that were read are handed out, even when the body is incomplete.
  int have = kHeader + read_;
  len = (have < total ? have : total) - offset;
  return data_.get() + offset;
}
