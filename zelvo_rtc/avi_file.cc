/*
 * Writes and reads AVI files with at most one video and one audio stream. A writer declares its
 * streams, then Create lays down headers with zero sizes, each write appends a chunk and notes an
 * index entry, and Close patches the sizes and appends the index. A reader's Open checks the
 * headers and records where the chunk data starts and ends, after which reads walk the chunks in
 * file order for the stream type chosen at Open. An object serves one mode at a time until Close
 * resets it, and the public operations share state under crit_.
 */
#include "zelvo_rtc/avi_file.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "webrtc/system_wrappers/include/trace.h"

namespace webrtc {

uint32_t MakeFourCc(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // The first letter lands in the lowest byte, so the low-byte-first PutU32 stores the letters in
  // reading order: RIFF is 0x46464952 and goes out as 52 49 46 46. The last letter is widened
  // first so that its shift cannot reach the sign bit of an int.
  return a | b << 8 | c << 16 | static_cast<uint32_t>(d) << 24;
}

namespace {

const uint32_t kRiff = MakeFourCc('R', 'I', 'F', 'F');
const uint32_t kAvi = MakeFourCc('A', 'V', 'I', ' ');
const uint32_t kList = MakeFourCc('L', 'I', 'S', 'T');
const uint32_t kHdrl = MakeFourCc('h', 'd', 'r', 'l');
const uint32_t kAvih = MakeFourCc('a', 'v', 'i', 'h');
const uint32_t kStrl = MakeFourCc('s', 't', 'r', 'l');
const uint32_t kStrh = MakeFourCc('s', 't', 'r', 'h');
const uint32_t kStrf = MakeFourCc('s', 't', 'r', 'f');
const uint32_t kStrd = MakeFourCc('s', 't', 'r', 'd');
const uint32_t kStrn = MakeFourCc('s', 't', 'r', 'n');
const uint32_t kJunk = MakeFourCc('J', 'U', 'N', 'K');
const uint32_t kMovi = MakeFourCc('m', 'o', 'v', 'i');
const uint32_t kIdx1 = MakeFourCc('i', 'd', 'x', '1');
const uint32_t kVids = MakeFourCc('v', 'i', 'd', 's');
const uint32_t kAuds = MakeFourCc('a', 'u', 'd', 's');
const uint32_t kI420 = MakeFourCc('I', '4', '2', '0');
const uint32_t kM4s2 = MakeFourCc('M', '4', 'S', '2');

const uint32_t kAvifHasIndex = 0x10;
const uint32_t kAvifMustUseIndex = 0x20;
const uint32_t kAvifIsInterleaved = 0x100;
const uint32_t kAvifTrustCkType = 0x800;
const uint32_t kAvifWasCaptureFile = 0x10000;
const uint32_t kAviifKeyFrame = 0x10;

// Data offset the JUNK chunk pads the header area to: 'movi' list at 2036, data at 2048.
const uint32_t kHeaderArea = 2008;
// These limits apply when reading, where longer data is cut to fit; codec data given for writing
// is kept whole.
const size_t kMaxCodecData = 64;
const size_t kMaxStreamName = 32;
const uint32_t kMaxStreams = 64;
const char kStreamName[12] = "WebRtc.avi ";

uint32_t StreamAndTwoCharCodeToTag(int stream, const char* code) {
  // Chunk tags start with a two-digit stream number: stream 1 with "wb" gives "01wb". Numbers
  // other than 1 and 2 fall back to "00".
  char d0 = '0', d1 = '0';
  if (stream == 1) d1 = '1';
  else if (stream == 2) d1 = '2';
  return MakeFourCc(d0, d1, code[0], code[1]);
}

// RIFF chunks start on even offsets. The pad byte is not counted in the chunk's own size field but
// is counted in the list around it, so 101 takes up 102 bytes.
uint32_t Pad(uint32_t n) { return n + (n & 1); }

}  // namespace

AviFile::AviFile() = default;

// The result of Close is lost here; a writer that must know whether the file was completed has to
// call Close itself.
AviFile::~AviFile() { Close(); }

void AviFile::SetMaxFileSize(uint64_t bytes) {
  rtc::CritScope lock(&crit_);
  // The size fields and index offsets in the file are 32 bits wide, so no larger limit could be
  // expressed.
  max_file_size_ = std::min<uint64_t>(bytes, 0xFFFFFFFFull);
}

int AviFile::CreateVideoStream(const AVISTREAMHEADER& header, const BITMAPINFOHEADER& info,
                               const uint8_t* codec_data, int length) {
  rtc::CritScope lock(&crit_);
  // Streams may be declared in either order, and declared again, until Create opens the file;
  // after that their headers are already on disk.
  if (mode_ == kReading || file_) return -1;
  mode_ = kWriting;
  video_header_ = header;
  video_header_.fccType = kVids;
  video_format_ = info;
  // Matches the fixed 40-byte body that WriteHeaders emits; codec data is not part of this figure.
  video_format_.biSize = 40;
  video_codec_data_.clear();
  if (codec_data && length > 0) video_codec_data_.assign(codec_data, codec_data + length);
  has_video_ = true;
  return 0;
}

int AviFile::CreateAudioStream(const AVISTREAMHEADER& header, const WAVEFORMATEX& format) {
  rtc::CritScope lock(&crit_);
  if (mode_ == kReading || file_) return -1;
  mode_ = kWriting;
  audio_header_ = header;
  audio_header_.fccType = kAuds;
  audio_format_ = format;
  has_audio_ = true;
  return 0;
}

// ---- writing ----

bool AviFile::PutBytes(const void* p, size_t n) {
  // The first failure is remembered and stops later writes, so a damaged file does not keep
  // growing and Close can report it.
  if (write_error_ || !file_) return false;
  if (n && fwrite(p, 1, n, file_) != n) {
    write_error_ = true;
    WEBRTC_TRACE(kTraceError, kTraceFile, -1, "AviFile: write failed");
    return false;
  }
  // Stays equal to the file's length, which WriteChunk relies on when it checks the size limit.
  bytes_written_ += n;
  return true;
}

bool AviFile::PutU32(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return PutBytes(b, 4);
}

bool AviFile::PutU16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return PutBytes(b, 2);
}

long AviFile::Tell() { return file_ ? ftell(file_) : -1; }

bool AviFile::PutAt(long pos, uint32_t v) {
  if (!file_ || write_error_) return false;
  // Overwrites a field already in the file and returns to the old position, so appending continues
  // where it was.
  long here = ftell(file_);
  if (here < 0 || fseek(file_, pos, SEEK_SET) != 0) return (write_error_ = true, false);
  // The four bytes replace existing ones and do not lengthen the file, so the count is put back.
  uint64_t counted = bytes_written_;
  bool ok = PutU32(v);
  bytes_written_ = counted;
  return fseek(file_, here, SEEK_SET) == 0 && ok;
}

bool AviFile::WriteStreamHeader(const AVISTREAMHEADER& h) {
  // The body is a fixed 56 bytes, with dwLength 32 bytes into it. Changing a field ahead of
  // dwLength would also shift the position that WriteHeaders saves for patching.
  return PutU32(kStrh) && PutU32(56) && PutU32(h.fccType) && PutU32(h.fccHandler) &&
         PutU32(h.dwFlags) && PutU16(h.wPriority) && PutU16(h.wLanguage) &&
         PutU32(h.dwInitialFrames) && PutU32(h.dwScale) && PutU32(h.dwRate) && PutU32(h.dwStart) &&
         PutU32(h.dwLength) && PutU32(h.dwSuggestedBufferSize) && PutU32(h.dwQuality) &&
         PutU32(h.dwSampleSize) && PutU16(h.rcFrame.left) && PutU16(h.rcFrame.top) &&
         PutU16(h.rcFrame.right) && PutU16(h.rcFrame.bottom);
}

uint32_t AviFile::VideoListSize() const {
  uint32_t n = static_cast<uint32_t>(video_codec_data_.size());
  // The sum is the 'strl' tag, then strh, strf and strn with their 8-byte chunk headers: 136
  // bytes. Five bytes of codec data make it 142 when they sit inside strf, or 150 in a strd chunk
  // of their own. This must match what WriteHeaders emits, as the size is written before the
  // content.
  uint32_t size = 4 + 8 + 56 + 8 + 40 + 8 + 12;
  if (video_header_.fccHandler == kM4s2) size += Pad(n);
  else if (n) size += 8 + Pad(n);
  return size;
}

// 114 bytes: the same layout as video, but with an 18-byte format body and no codec data.
uint32_t AviFile::AudioListSize() const { return 4 + 8 + 56 + 8 + 18 + 8 + 12; }

bool AviFile::WriteMainHeader() {
  uint32_t rate = 0;
  if (has_video_) {
    uint32_t scale = video_header_.dwScale ? video_header_.dwScale : 1;
    rate = video_header_.dwRate / scale;
  }
  int streams = (has_video_ ? 1 : 0) + (has_audio_ ? 1 : 0);
  main_ = AVIMAINHEADER();
  main_.fcc = kAvih;
  main_.cb = 56;
  // A rate below one frame per second divides to 0, and the check keeps it from becoming a
  // divisor.
  main_.dwMicroSecPerFrame = rate ? 1000000 / rate : 0;
  main_.dwFlags = kAvifHasIndex | kAvifTrustCkType | kAvifWasCaptureFile |
                  (streams == 2 ? kAvifIsInterleaved : 0);
  main_.dwStreams = streams;
  main_.dwSuggestedBufferSize = has_video_ ? video_header_.dwSuggestedBufferSize : 0;
  if (has_video_) {
    main_.dwWidth = static_cast<uint32_t>(video_header_.rcFrame.right - video_header_.rcFrame.left);
    main_.dwHeight = static_cast<uint32_t>(video_header_.rcFrame.bottom - video_header_.rcFrame.top);
  }
  bool ok = PutU32(kAvih) && PutU32(56) && PutU32(main_.dwMicroSecPerFrame) && PutU32(0) &&
            PutU32(0) && PutU32(main_.dwFlags);
  // The frame count is not known yet; Finish returns to this position to replace the zero written
  // next.
  total_frames_pos_ = Tell();
  return ok && PutU32(0) && PutU32(0) && PutU32(main_.dwStreams) &&
         PutU32(main_.dwSuggestedBufferSize) && PutU32(main_.dwWidth) && PutU32(main_.dwHeight) &&
         PutU32(0) && PutU32(0) && PutU32(0) && PutU32(0);
}

bool AviFile::WriteHeaders() {
  static const uint8_t kZeros[kHeaderArea] = {0};
  // The list size starts with the 'hdrl' tag and the 64-byte main header; each stream adds its
  // list plus 8 bytes for that list's own tag and size.
  uint32_t hdrl = 4 + 8 + 56;
  if (has_video_) hdrl += 8 + VideoListSize();
  if (has_audio_) hdrl += 8 + AudioListSize();
  bool ok = PutU32(kRiff);
  riff_size_pos_ = Tell();
  ok = ok && PutU32(0) && PutU32(kAvi) && PutU32(kList) && PutU32(hdrl) && PutU32(kHdrl) &&
       WriteMainHeader();
  if (ok && has_video_) {
    uint32_t n = static_cast<uint32_t>(video_codec_data_.size());
    bool inline_data = video_header_.fccHandler == kM4s2;
    ok = PutU32(kList) && PutU32(VideoListSize()) && PutU32(kStrl);
    long strh = Tell();
    ok = ok && WriteStreamHeader(video_header_);
    video_length_pos_ = strh + 8 + 32;  // dwLength inside the strh body
    const BITMAPINFOHEADER& b = video_format_;
    ok = ok && PutU32(kStrf) && PutU32(40 + (inline_data ? n : 0)) && PutU32(b.biSize) &&
         PutU32(b.biWidth) && PutU32(b.biHeight) && PutU16(b.biPlanes) && PutU16(b.biBitCount) &&
         PutU32(b.biCompression) && PutU32(b.biSizeImage) && PutU32(b.biXPelsPerMeter) &&
         PutU32(b.biYPelsPerMeter) && PutU32(b.biClrUsed) && PutU32(b.biClrImportant);
    // For M4S2 the codec data directly follows the format fields and is counted in strf; for other
    // formats it gets a strd chunk. The bytes and any pad byte are written the same way in both
    // cases.
    if (ok && n && !inline_data) ok = PutU32(kStrd) && PutU32(n);
    if (ok && n) ok = PutBytes(video_codec_data_.data(), n) && ((n & 1) == 0 || PutBytes(kZeros, 1));
    ok = ok && PutU32(kStrn) && PutU32(12) && PutBytes(kStreamName, 12);
  }
  if (ok && has_audio_) {
    ok = PutU32(kList) && PutU32(AudioListSize()) && PutU32(kStrl);
    long strh = Tell();
    ok = ok && WriteStreamHeader(audio_header_);
    audio_length_pos_ = strh + 8 + 32;
    const WAVEFORMATEX& w = audio_format_;
    ok = ok && PutU32(kStrf) && PutU32(18) && PutU16(w.wFormatTag) && PutU16(w.nChannels) &&
         PutU32(w.nSamplesPerSec) && PutU32(w.nAvgBytesPerSec) && PutU16(w.nBlockAlign) &&
         PutU16(w.wBitsPerSample) && PutU16(w.cbSize) && PutU32(kStrn) && PutU32(12) &&
         PutBytes(kStreamName, 12);
  }
  // Two streams without codec data give hdrl = 68 + 144 + 122 = 334, so 1674 filler bytes follow.
  // The 20 bytes before the list content and the 8 of the JUNK header bring the next list to 2036.
  // A larger header gets no filler and moves the data back; the saved positions are measured, so
  // they still hold.
  uint32_t junk = hdrl < kHeaderArea ? kHeaderArea - hdrl : 0;
  ok = ok && PutU32(kJunk) && PutU32(junk) && PutBytes(kZeros, junk) && PutU32(kList);
  movi_size_pos_ = Tell();
  ok = ok && PutU32(0);
  // The position of the 'movi' tag itself is the origin for both the list size and the index
  // offsets.
  movi_pos_ = Tell();
  return ok && PutU32(kMovi);
}

int AviFile::Create(const char* path) {
  rtc::CritScope lock(&crit_);
  // A failed Create leaves the mode and the declared streams in place, so it can be tried again,
  // for instance with another path.
  if (mode_ != kWriting || file_ || (!has_video_ && !has_audio_) || !path) return -1;
  file_ = fopen(path, "w+b");
  if (!file_) {
    WEBRTC_TRACE(kTraceError, kTraceFile, -1, "AviFile::Create(): cannot create %s", path);
    return -1;
  }
  bytes_written_ = 0;
  write_error_ = false;
  limit_reached_ = false;
  // Uncompressed I420 frames are tagged "db" and other formats "dc". Audio is stream 1 next to
  // video and stream 0 on its own.
  video_tag_ = StreamAndTwoCharCodeToTag(0, video_header_.fccHandler == kI420 ? "db" : "dc");
  audio_tag_ = StreamAndTwoCharCodeToTag(has_video_ ? 1 : 0, "wb");
  index_.clear();
  video_chunks_ = audio_chunks_ = 0;
  audio_bytes_ = 0;
  if (!WriteHeaders()) {
    fclose(file_);
    file_ = nullptr;
    return -1;
  }
  headers_written_ = true;
  return 0;
}

int AviFile::WriteChunk(uint32_t id, const uint8_t* data, size_t length, bool key) {
  // The upper bound keeps the padding and the 8-byte chunk header from overflowing 32 bits.
  if (length > 0xFFFFFFF0u || (!data && length)) return -1;
  uint32_t padded = Pad(static_cast<uint32_t>(length));
  // What Close will add: the idx1 header and one entry per chunk, this one included.
  uint64_t after = bytes_written_ + 8 + padded + 8 + 16 * (index_.size() + 1);
  // With 2048 bytes written, no entries yet and a chunk of 101 bytes, the total is 2048 + 8 + 102
  // + 8 + 16 = 2182. Counting the index now keeps room for Close to finish the file within the
  // limit.
  if (after > max_file_size_) {
    // The flag keeps the trace to one line per file; Create clears it.
    if (!limit_reached_) {
      WEBRTC_TRACE(kTraceError, kTraceFile, -1,
                   "AviFile: file size limit reached, no further chunks are written");
    }
    limit_reached_ = true;
    return -1;
  }
  long start = Tell();
  static const uint8_t kZero = 0;
  if (start < 0 || !PutU32(id) || !PutU32(static_cast<uint32_t>(length)) ||
      !PutBytes(data, length) || ((length & 1) && !PutBytes(&kZero, 1))) {
    return -1;
  }
  // The entry is added only after the chunk is fully written. Its offset counts from the 'movi'
  // tag, so the first chunk has offset 4, and its length leaves out the pad byte.
  index_.emplace_back(id, key ? kAviifKeyFrame : 0, static_cast<uint32_t>(start - movi_pos_),
                      static_cast<uint32_t>(length));
  return static_cast<int>(8 + padded);
}

int AviFile::WriteVideo(const uint8_t* data, size_t length, bool key_frame) {
  rtc::CritScope lock(&crit_);
  if (mode_ != kWriting || !file_ || !has_video_) return -1;
  // The first frame is marked as a key frame whatever the caller says, since nothing precedes it
  // to decode from; every I420 frame stands alone.
  bool key = key_frame || video_chunks_ == 0 || video_header_.fccHandler == kI420;
  int n = WriteChunk(video_tag_, data, length, key);
  // An empty frame still yields 8 bytes of chunk header, so it counts as a frame.
  if (n > 0) ++video_chunks_;
  return n;
}

int AviFile::WriteAudio(const uint8_t* data, size_t length) {
  rtc::CritScope lock(&crit_);
  if (mode_ != kWriting || !file_ || !has_audio_) return -1;
  int n = WriteChunk(audio_tag_, data, length, true);
  if (n > 0) {
    ++audio_chunks_;
    // Counts payload only, because AudioLength divides it by the sample size and pad bytes would
    // distort the result.
    audio_bytes_ += length;
  }
  return n;
}

bool AviFile::Finish() {
  // The end of the chunk list has to be taken before the index is appended, because the index lies
  // outside that list. The patches return to this point, so the index follows directly.
  long movi_end = Tell();
  bool ok = movi_end > 0 && PutAt(movi_size_pos_, static_cast<uint32_t>(movi_end - movi_pos_)) &&
            PutAt(total_frames_pos_, video_chunks_);
  if (ok && has_video_) ok = PutAt(video_length_pos_, video_chunks_);
  if (ok && has_audio_) ok = PutAt(audio_length_pos_, AudioLength());
  ok = ok && PutU32(kIdx1) && PutU32(static_cast<uint32_t>(16 * index_.size()));
  for (const AVIINDEXENTRY& e : index_) {
    if (!ok) break;
    ok = PutU32(e.ckid) && PutU32(e.dwFlags) && PutU32(e.dwChunkOffset) && PutU32(e.dwChunkLength);
  }
  long end = Tell();
  // The RIFF size leaves out its own tag and size field, 8 bytes, and can be set only once the
  // index is in place.
  ok = ok && end > 8 && PutAt(riff_size_pos_, static_cast<uint32_t>(end - 8));
  ok = fflush(file_) == 0 && ok;
  return ok;
}

// ---- reading ----

bool AviFile::GetU32(uint32_t& v) {
  uint8_t b[4];
  if (!file_ || fread(b, 1, 4, file_) != 4) return false;
  v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  // Tracks the file position by hand. Bounds checks and absolute seeks depend on it, so each read
  // from the file must advance it.
  read_pos_ += 4;
  return true;
}

bool AviFile::GetU16(uint16_t& v) {
  uint8_t b[2];
  if (!file_ || fread(b, 1, 2, file_) != 2) return false;
  v = static_cast<uint16_t>(b[0] | b[1] << 8);
  read_pos_ += 2;
  return true;
}

bool AviFile::SkipBytes(uint64_t n) {
  // Refuses to pass the end of the file, because a seek beyond it would succeed and hide a
  // truncated or corrupt size.
  if (!file_ || read_pos_ + n > file_size_) return false;
  if (n && fseeko(file_, static_cast<off_t>(read_pos_ + n), SEEK_SET) != 0) return false;
  read_pos_ += n;
  return true;
}

int AviFile::Open(AVIStreamType type, const char* path, bool loop) {
  rtc::CritScope lock(&crit_);
  WEBRTC_TRACE(kTraceStateInfo, kTraceVideo, -1, "OpenAVIFile(%s)", path ? path : "");
  if (mode_ != kClosed) return -1;
  // The mode is set before anything can fail, so after a failed Open the object needs Close before
  // it can be opened again.
  mode_ = kReading;
  read_type_ = type;
  loop_ = loop;
  if (!path) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "\tfileName not valid!");
    return -1;
  }
  file_ = fopen(path, "rb");
  if (!file_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Could not open file!");
    return -1;
  }
  struct stat st;
  // If the size cannot be obtained it stays 0, and the header checks then reject the file. Bounds
  // rest on this real size, not on the one stored in the RIFF header.
  file_size_ = fstat(fileno(file_), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  read_pos_ = 0;
  uint32_t riff = 0, size = 0, avi = 0;
  if (!GetU32(riff) || riff != kRiff || !GetU32(size)) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Not a RIFF file!");
    fclose(file_);
    file_ = nullptr;
    return -1;
  }
  if (!GetU32(avi) || avi != kAvi) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Not an AVI file!");
    fclose(file_);
    file_ = nullptr;
    return -1;
  }
  if (!ReadHeaders()) {
    fclose(file_);
    file_ = nullptr;
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Unsupported or corrupt AVI format");
    return -1;
  }
  headers_read_ = true;
  return 0;
}

bool AviFile::ReadHeaders() {
  uint32_t id = 0, hdrl_size = 0, hdrl = 0;
  if (!GetU32(id) || id != kList || !GetU32(hdrl_size) || !GetU32(hdrl) || hdrl != kHdrl) {
    return false;
  }
  // A list's size includes its type tag, which has already been read, hence the 4. With the tag at
  // offset 20 and a size of 334 the list ends at 354.
  uint64_t hdrl_end = read_pos_ - 4 + hdrl_size;
  if (hdrl_size < 4 || hdrl_end > file_size_) return false;
  // The chunk tag, its size and 14 fields, 64 bytes in all. The copy into main_ depends on that
  // structure having the same 16 values in the same order.
  uint32_t m[16];
  for (uint32_t& v : m) {
    if (!GetU32(v)) return false;
  }
  if (m[0] != kAvih || m[1] < 56 || !SkipBytes(Pad(m[1]) - 56)) return false;
  memcpy(&main_, m, sizeof(m));
  // Such a file gives its playing order only in the index, while the reader here follows the order
  // of the chunks.
  if (main_.dwFlags & kAvifMustUseIndex) return false;
  uint32_t streams = std::min(main_.dwStreams, kMaxStreams);
  // The stream count from the file is capped, and the loop also ends once no 12-byte list header
  // fits.
  for (uint32_t i = 0; i < streams && read_pos_ + 12 <= hdrl_end; ++i) {
    uint32_t list = 0, list_size = 0, strl = 0;
    if (!GetU32(list) || list != kList || !GetU32(list_size) || !GetU32(strl) || strl != kStrl) {
      return false;
    }
    if (list_size < 4 || read_pos_ - 4 + list_size > hdrl_end) return false;
    if (!ReadStreamList(list_size - 4)) return false;
  }
  if (!has_video_ && !has_audio_) return false;
  // Whatever else the header list holds is skipped.
  if (!SkipBytes(hdrl_end - read_pos_ + (hdrl_size & 1))) return false;
  uint32_t size = 0;
  if (!GetU32(id) || !GetU32(size)) return false;
  // One filler chunk may stand between the header list and the data, as WriteHeaders produces;
  // after it the 'movi' list must follow.
  if (id == kJunk) {
    if (!SkipBytes(Pad(size)) || !GetU32(id) || !GetU32(size)) return false;
  }
  uint32_t movi = 0;
  // A file written here but not completed by Close still has 0 as its list size and is refused.
  if (id != kList || !GetU32(movi) || movi != kMovi || size < 4) return false;
  data_start_ = read_pos_;
  // Cut to the real file size, so a file that lost its tail can be read up to the break.
  movi_end_ = std::min<uint64_t>(read_pos_ - 4 + size, file_size_);
  return true;
}

bool AviFile::ReadStreamList(uint32_t list_size) {
  // The caller has taken off the 'strl' tag, so this is the end of the list's remaining content.
  const uint64_t end = read_pos_ + list_size;
  uint32_t id = 0, size = 0;
  if (!GetU32(id) || id != kStrh || !GetU32(size) || size < 56 || read_pos_ + size > end) {
    return false;
  }
  AVISTREAMHEADER h;
  h.fcc = id;
  h.cb = size;
  uint16_t rc[4];
  if (!GetU32(h.fccType) || !GetU32(h.fccHandler) || !GetU32(h.dwFlags) || !GetU16(h.wPriority) ||
      !GetU16(h.wLanguage) || !GetU32(h.dwInitialFrames) || !GetU32(h.dwScale) ||
      !GetU32(h.dwRate) || !GetU32(h.dwStart) || !GetU32(h.dwLength) ||
      !GetU32(h.dwSuggestedBufferSize) || !GetU32(h.dwQuality) || !GetU32(h.dwSampleSize) ||
      !GetU16(rc[0]) || !GetU16(rc[1]) || !GetU16(rc[2]) || !GetU16(rc[3]) ||
      !SkipBytes(Pad(size) - 56)) {
    return false;
  }
  h.rcFrame.left = static_cast<int16_t>(rc[0]);
  h.rcFrame.top = static_cast<int16_t>(rc[1]);
  h.rcFrame.right = static_cast<int16_t>(rc[2]);
  h.rcFrame.bottom = static_cast<int16_t>(rc[3]);
  bool video = h.fccType == kVids && !has_video_;
  bool audio = h.fccType == kAuds && !has_audio_;
  // A further stream of a kind already found, or of another kind, is passed over without failing
  // the file.
  if (!video && !audio) return SkipBytes(end - read_pos_);
  // A video stream with no frames makes the whole Open fail, even when audio was asked for.
  if (video && h.dwLength == 0) return false;

  std::vector<uint8_t>& codec = video ? video_codec_data_ : audio_codec_data_;
  char* name = video ? video_name_ : audio_name_;
  // Keeps up to `max` bytes of a chunk, skips the rest and the pad byte.
  auto keep = [&](uint32_t n, size_t max, uint8_t* out, size_t* kept) {
    // For 101 bytes with a limit of 64, 64 are kept and 102 - 64 = 38 skipped, which leaves the
    // position on the next chunk.
    size_t take = std::min<size_t>(n, max);
    if (take && fread(out, 1, take, file_) != take) return false;
    read_pos_ += take;
    if (kept) *kept = take;
    return SkipBytes(Pad(n) - take);
  };
  if (!GetU32(id) || id != kStrf || !GetU32(size) || read_pos_ + size > end) return false;
  if (video) {
    BITMAPINFOHEADER& b = video_format_;
    uint16_t planes = 0, bits = 0;
    uint32_t v[9];
    if (size < 40 || !GetU32(b.biSize) || !GetU32(v[0]) || !GetU32(v[1]) || !GetU16(planes) ||
        !GetU16(bits) || !GetU32(v[2]) || !GetU32(v[3]) || !GetU32(v[4]) || !GetU32(v[5]) ||
        !GetU32(v[6]) || !GetU32(v[7])) {
      return false;
    }
    b.biWidth = static_cast<int32_t>(v[0]);
    b.biHeight = static_cast<int32_t>(v[1]);
    b.biPlanes = planes;
    b.biBitCount = bits;
    b.biCompression = v[2];
    b.biSizeImage = v[3];
    b.biXPelsPerMeter = static_cast<int32_t>(v[4]);
    b.biYPelsPerMeter = static_cast<int32_t>(v[5]);
    b.biClrUsed = v[6];
    b.biClrImportant = v[7];
    uint8_t extra[kMaxCodecData];
    size_t kept = 0;
    // Whatever follows the 40 fixed bytes is codec data, the layout used for M4S2.
    if (!keep(size - 40, kMaxCodecData, extra, &kept)) return false;
    codec.assign(extra, extra + kept);
    video_header_ = h;
    has_video_ = true;
    video_stream_number_ = streams_seen_++;
  } else {
    WAVEFORMATEX& w = audio_format_;
    if (size < 16 || !GetU16(w.wFormatTag) || !GetU16(w.nChannels) || !GetU32(w.nSamplesPerSec) ||
        !GetU32(w.nAvgBytesPerSec) || !GetU16(w.nBlockAlign) || !GetU16(w.wBitsPerSample)) {
      return false;
    }
    uint32_t rest = size - 16;
    w.cbSize = 0;
    // A plain 16-byte format has no cbSize field and leaves it at 0. A longer one must hold the
    // field, so 17 is refused. The extra data is measured by the chunk size, not by cbSize.
    if (size > 16) {
      if (size < 18 || !GetU16(w.cbSize)) return false;
      rest = size - 18;
    }
    uint8_t extra[kMaxCodecData];
    size_t kept = 0;
    if (!keep(rest, kMaxCodecData, extra, &kept)) return false;
    codec.assign(extra, extra + kept);
    audio_header_ = h;
    has_audio_ = true;
    audio_stream_number_ = streams_seen_++;
  }
  while (read_pos_ + 8 <= end) {
    if (!GetU32(id) || !GetU32(size) || read_pos_ + size > end + 1) return false;
    if (id == kStrd) {
      uint8_t extra[kMaxCodecData];
      size_t kept = 0;
      if (!keep(size, kMaxCodecData, extra, &kept)) return false;
      // Replaces any codec data found in strf, so the separate chunk wins when both are present.
      codec.assign(extra, extra + kept);
    } else if (id == kStrn) {
      // The buffer has one byte more than the limit, so clearing it first leaves even a name of
      // full length terminated.
      memset(name, 0, kMaxStreamName + 1);
      if (!keep(size, kMaxStreamName, reinterpret_cast<uint8_t*>(name), nullptr)) return false;
    } else if (!SkipBytes(Pad(size))) {
      return false;
    }
  }
  // A pad byte or the one-byte allowance above can carry the position past the end, where the
  // plain difference would wrap around.
  return SkipBytes(end > read_pos_ ? end - read_pos_ : 0);
}

int AviFile::ReadMoviSubChunk(uint8_t* buffer, size_t& length, uint32_t tag1, uint32_t tag2) {
  // On entry length is the buffer's size and on success the chunk's size; clearing it first makes
  // each failure report 0.
  const size_t capacity = length;
  length = 0;
  if (!file_) {
    WEBRTC_TRACE(kTraceDebug, kTraceVideo, -1, "AviFile::ReadMoviSubChunk(): File not open!");
    return -1;
  }
  bool wrapped = false;
  for (;;) {
    uint32_t id = 0, size = 0;
    if (read_pos_ + 8 > movi_end_ || !GetU32(id) || !GetU32(size)) {
      // A second wrap without a matching chunk means the stream has none: stop.
      if (!loop_ || wrapped) {
        WEBRTC_TRACE(kTraceDebug, kTraceVideo, -1,
                     "AviFile::ReadMoviSubChunk(): Reached end of AVI                             file!");
        return -1;
      }
      WEBRTC_TRACE(kTraceDebug, kTraceVideo, -1,
                   "AviFile::ReadMoviSubChunk(): Reached end of AVI                              "
                   "data file, starting from the beginning.");
      wrapped = true;
      if (fseeko(file_, static_cast<off_t>(data_start_), SEEK_SET) != 0) return -1;
      // Has to move together with the seek, as the end check at the top of the loop uses it.
      read_pos_ = data_start_;
      continue;
    }
    if (id == kList) {  // 'rec ' groups: step into them
      if (!SkipBytes(4)) return -1;
      continue;
    }
    if (read_pos_ + size > movi_end_) return -1;
    if (id != tag1 && id != tag2) {
      // The clamp covers a last chunk of odd size whose pad byte is missing from the list.
      if (!SkipBytes(std::min<uint64_t>(Pad(size), movi_end_ - read_pos_))) return -1;
      continue;
    }
    if (size > capacity) {
      WEBRTC_TRACE(kTraceDebug, kTraceVideo, -1,
                   "AviFile::ReadMoviSubChunk(): AVI read buffer too small!");
      // The oversized chunk is consumed all the same, so the next call continues with the one
      // after it. The required size is not reported.
      SkipBytes(std::min<uint64_t>(Pad(size), movi_end_ - read_pos_));
      return -1;
    }
    if (size && fread(buffer, 1, size, file_) != size) return -1;
    read_pos_ += size;
    // After a 101-byte chunk one more byte is skipped, or the next header would be read one byte
    // too early.
    if ((size & 1) && read_pos_ < movi_end_) SkipBytes(1);
    length = size;
    ++chunks_read_;
    // A chunk of size 0 ends here with length 0, so the caller must use the return value to tell
    // it from the end of the file.
    return 0;
  }
}

int AviFile::ReadVideo(uint8_t* buffer, size_t& length) {
  rtc::CritScope lock(&crit_);
  WEBRTC_TRACE(kTraceDebug, kTraceVideo, -1, "AviFile::ReadVideo()");
  // One object reads only the stream type given to Open; reading picture and sound together takes
  // two objects, each with its own position.
  if (mode_ != kReading || read_type_ != AVI_VIDEO || !has_video_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "File not open as video!");
    length = 0;
    return -1;
  }
  // Both tags are accepted because a stream may hold compressed and uncompressed frames.
  return ReadMoviSubChunk(buffer, length, StreamAndTwoCharCodeToTag(video_stream_number_, "dc"),
                          StreamAndTwoCharCodeToTag(video_stream_number_, "db"));
}

int AviFile::ReadAudio(uint8_t* buffer, size_t& length) {
  rtc::CritScope lock(&crit_);
  WEBRTC_TRACE(kTraceDebug, kTraceVideo, -1, "AviFile::ReadAudio()");
  if (mode_ != kReading || read_type_ != AVI_AUDIO || !has_audio_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "File not open as audio!");
    length = 0;
    return -1;
  }
  uint32_t tag = StreamAndTwoCharCodeToTag(audio_stream_number_, "wb");
  return ReadMoviSubChunk(buffer, length, tag, tag);
}

int AviFile::GetVideoStreamInfo(AVISTREAMHEADER& header, BITMAPINFOHEADER& info, char* codec_data,
                                int& length) {
  rtc::CritScope lock(&crit_);
  // This also works while writing, once Create has succeeded, and then returns what the caller
  // declared.
  if (!has_video_ || !(headers_read_ || headers_written_)) return -1;
  header = video_header_;
  info = video_format_;
  // A null or too small buffer is not an error: the header and format are still returned, and a
  // length of 0 tells that no codec data was copied.
  if (codec_data && length >= static_cast<int>(video_codec_data_.size())) {
    if (!video_codec_data_.empty()) {
      memcpy(codec_data, video_codec_data_.data(), video_codec_data_.size());
    }
    length = static_cast<int>(video_codec_data_.size());
  } else {
    length = 0;
  }
  return 0;
}

int AviFile::GetAudioStreamInfo(WAVEFORMATEX& format) {
  rtc::CritScope lock(&crit_);
  if (mode_ != kReading || !headers_read_ || !has_audio_) return -1;
  format = audio_format_;
  return 0;
}

int AviFile::GetDuration(int& ms) {
  rtc::CritScope lock(&crit_);
  const AVISTREAMHEADER& h = video_header_;
  // 300 frames at 30000 / 1001 give 300 * 1000 * 1001 / 30000 = 10010 ms. Either value at 0 leaves
  // the duration undefined, so the call fails.
  if (!has_video_ || h.dwRate == 0 || h.dwScale == 0) return -1;
  // dwRate / dwScale is a fraction (30000 / 1001): dividing it first would drop its remainder.
  uint64_t length_ms = static_cast<uint64_t>(h.dwLength) * 1000 * h.dwScale / h.dwRate;
  if (length_ms > 0x7FFFFFFF) return -1;
  ms = static_cast<int>(length_ms);
  return 0;
}

// An audio stream of fixed-size samples (PCM, G.711) counts its length in samples, as readers
// expect; one of variable-size frames counts chunks.
uint32_t AviFile::AudioLength() const {
  uint32_t sample = audio_header_.dwSampleSize;
  // Format tag 1 is PCM. When its sample size was left at 0 the block size stands in: 9600 bytes
  // of 16-bit mono make 4800 samples.
  if (sample == 0 && audio_format_.wFormatTag == 1) sample = audio_format_.nBlockAlign;
  if (sample == 0) return audio_chunks_;
  return static_cast<uint32_t>(std::min<uint64_t>(audio_bytes_ / sample, 0xFFFFFFFFu));
}

void AviFile::ResetLocked() {
  // The caller holds crit_ and has already closed the file, since file_ is not touched here. The
  // size limit also survives and applies to the next file.
  mode_ = kClosed;
  has_video_ = has_audio_ = false;
  headers_written_ = headers_read_ = false;
  video_stream_number_ = audio_stream_number_ = -1;
  streams_seen_ = 0;
  video_codec_data_.clear();
  audio_codec_data_.clear();
  video_codec_data_.shrink_to_fit();
  audio_codec_data_.shrink_to_fit();
  index_.clear();
  video_chunks_ = audio_chunks_ = chunks_read_ = 0;
  audio_bytes_ = 0;
  read_pos_ = data_start_ = movi_end_ = file_size_ = 0;
  bytes_written_ = 0;
  video_header_ = AVISTREAMHEADER();
  audio_header_ = AVISTREAMHEADER();
  video_format_ = BITMAPINFOHEADER();
  audio_format_ = WAVEFORMATEX();
  memset(video_name_, 0, sizeof(video_name_));
  memset(audio_name_, 0, sizeof(audio_name_));
}

int AviFile::Close() {
  rtc::CritScope lock(&crit_);
  bool ok = true;
  if (file_) {
    // Only a file whose headers were written can be completed. The handle is closed even if that
    // fails, and the failure is reported in the result.
    if (mode_ == kWriting && headers_written_) ok = Finish() && !write_error_;
    ok = fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) WEBRTC_TRACE(kTraceError, kTraceFile, -1, "AviFile::Close(): file not completed");
  }
  // Runs with or without an open file, so Close also clears a failed Open, and a repeated Close
  // returns 0.
  ResetLocked();
  return ok ? 0 : -1;
}

}  // namespace webrtc
