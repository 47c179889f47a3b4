// The reading side of FLVWriter: checking, tag parsing, seeking and the file tools.

#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vendors/flv/FlvWrite/amf0.h"
#include "vendors/flv/FlvWrite/flv_writer.h"
#include "webrtc/base/logging.h"

using namespace Flash;

namespace {

const uint8 kTagAudio = 8;
const uint8 kTagVideo = 9;
const uint8 kTagScript = 18;

// Metadata numbers come from outside; only finite, sane values are taken.
bool SaneNumber(double v, double max) { return isfinite(v) && v >= 0 && v <= max; }

}  // namespace

// A key-frame picture: AVC sequence headers and end-of-sequence tags carry the key bit too, but
// an index entry or a seek that lands on them starts no picture.
bool FLVWriter::IsKeyPicture(FlvTag& tag) {
  // IsKeyPicture needs the first two body bytes in memory, which is why the scanning loops read
  // each header with two body bytes. 0x17 0x01 is a key picture, 0x17 0x00 is a sequence header,
  // and 0x27 fails the key bit.
  if (tag.GetType() != kTagVideo || tag.BodyRead() < 1) return false;
  const uint8* body = tag.GetData();
  if (!(body[0] & 0x10)) return false;
  if ((body[0] & 0x0F) != 7) return true;
  return tag.BodyRead() >= 2 && body[1] == 1;
}

namespace {

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  // A failed stat counts as "not the same", so a destination that does not exist yet passes.
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  // Device and inode together identify a file, so two spellings of one path, or a link to it, are
  // caught where comparing names would miss them.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Any size that is not above zero becomes -1, the value the tag readers then get as their limit.
int64 FLVWriter::FileLimit() {
  int64 size = io_.Size();
  return size > 0 ? size : -1;
}

// Reads from a caller's stream instead of a path. Read mode keeps Close from writing metadata, and
// the zeroed duration makes Check work it out again.
bool FLVWriter::AttachOpen(IReadStream* stream) {
  if (!stream) return false;
  io_.Attach(stream);
  mode_ = FLVIO::kRead;
  path_.clear();
  duration_ = 0;
  started_ = false;
  if (Check(true) != 0) {
    io_.Close();
    return false;
  }
  // Offset 9 is the previous-tag-size field in front of the first tag. Tag reads start at such a
  // field, not at the tag header four bytes later.
  io_.Seek(9, SEEK_SET);
  return true;
}

bool FLVWriter::CheckHeader() {
  uint8 h[9];
  if (io_.Seek(0, SEEK_SET) != 0 || io_.Read(h, 9) != 9) return false;
  if (memcmp(h, "FLV", 3) != 0 || BytesToUI32(h + 5) != 9) return false;
  // 0 means "stream present, codec not known yet", while -1 means "no stream". SetVideo and
  // SetAudio still accept new settings in both states.
  if ((h[4] & 0x01) && video_codec_ == -1) video_codec_ = 0;
  if ((h[4] & 0x04) && audio_codec_ == -1) audio_codec_ = 0;
  return true;
}

// Returns 0 for an open file with a good header even if it holds no tags. The mutex must be
// re-entrant, because FirstTag, LastTag and ScanWholeTags lock it again while it is held here.
int FLVWriter::Check(bool check_header) {
  AutoLock lock(mutex_.get());
  if (!io_.isOpen()) return -1;
  if (check_header && !CheckHeader()) return -1;
  FlvTag tag;
  if (FirstTag(tag) && tag.GetType() == kTagScript && tag.ReadBody(io_, 0)) {
    int offset = 0;
    ParseTag(tag, offset, 1, nullptr);
  }
  // The metadata's duration wins. Without one, the last tag's timestamp is used, and the walk over
  // the whole file comes last because it costs the most.
  if (duration_ == 0) {
    if (LastTag(tag)) {
      duration_ = tag.GetTimeStamp();
    } else if (!io_.isStream() && ScanWholeTags() >= 0 && max_ts_ > 0) {
      // The file ends in a cut-off tag: the last whole frame tells the time.
      duration_ = static_cast<unsigned>(max_ts_);
    }
  }
  return 0;
}

bool FLVWriter::FirstTag(FlvTag& tag) {
  AutoLock lock(mutex_.get());
  return io_.Seek(9, SEEK_SET) == 9 && tag.ReadHdr(io_, 0, FileLimit());
}

bool FLVWriter::LastTag(FlvTag& tag) {
  AutoLock lock(mutex_.get());
  int64 size = io_.Size();
  // 28 bytes is the smallest file with a tag: 13 up to the first tag header, 11 for that header
  // and 4 for the trailing size.
  if (size < 13 + 15 || io_.Seek(size - 4, SEEK_SET) <= 9) return false;
  uint8 b[4];
  if (io_.Read(b, 4) != 4) return false;
  int64 n = BytesToUI32(b);
  // Steps back over the trailing size, the tag and the size field before it. In a 1000-byte file
  // ending in the value 111, the result is 1000 - 4 - 111 - 4 = 881, with the tag header at 885.
  int64 at = size - 4 - n - 4;
  // The last tag's size must describe a tag that lies between the header and the end.
  if (n < 11 || at < 9 || io_.Seek(at, SEEK_SET) != at) return false;
  if (!tag.ReadHdr(io_, 0, size)) return false;
  // The header must agree with the trailing size. Otherwise the last four bytes were not a size
  // field, as in a file cut off mid-tag.
  return static_cast<int64>(tag.GetDataSize()) + 11 == n;
}

bool FLVWriter::ReadTag(FlvTag& tag) {
  AutoLock lock(mutex_.get());
  // A position inside the file header moves to the first tag, so a caller can loop on ReadTag
  // straight after opening.
  if (io_.Pos() < 9 && io_.Seek(9, SEEK_SET) != 9) return false;
  return tag.Read(io_, FileLimit());
}

// The body holds a name string followed by an array and must already be read into the tag. Both
// parts share one byte stream, so the name has to be read first.
bool FLVWriter::ParseMetaBody(FlvTag& tag, AS_String& name, AS_ECMA_Array& arr) {
  AS_Bytestream bs(tag.GetData(), tag.BodyRead());
  if (!tag.GetData() || name.Read(bs) != 0) return false;
  return arr.Read(bs) == 0;
}

void FLVWriter::TakeMetaData(AS_ECMA_Array& arr) {
  if (AS_Value* v = arr.Find("duration")) {
    double d = v->AsDouble();
    // Seconds become milliseconds, so 12.5 gives 12500. The bound keeps the product at or below
    // 4294967000, which still fits 32 bits.
    if (SaneNumber(d, 4294967.0)) duration_ = static_cast<unsigned>(d * 1000);
  }
  if (AS_Value* v = arr.Find("width")) width_ = v->AsInt();
  if (AS_Value* v = arr.Find("height")) height_ = v->AsInt();
  if (AS_Value* v = arr.Find("framerate")) framerate_ = v->AsDouble();
  AS_Value* entry = arr.Find("keyframes");
  AS_Value* index = entry ? entry->ASValue() : nullptr;
  AS_Value* pos = index ? index->Find("filepositions") : nullptr;
  AS_Value* times = index ? index->Find("times") : nullptr;
  // Without both arrays the current index stays as it is; it is cleared below once there is
  // something to replace it.
  if (!pos || !times || !pos->ASValue() || !times->ASValue()) return;
  pos = pos->ASValue();
  times = times->ASValue();
  keyframes_.clear();
  // The two arrays are parallel, so entries beyond the shorter one have no partner and are left
  // out.
  int n = pos->GetCount() < times->GetCount() ? pos->GetCount() : times->GetCount();
  for (int i = 0; i < n; ++i) {
    double t = times->GetChild(i)->AsDouble();
    double p = pos->GetChild(i)->AsDouble();
    // No tag header can start before offset 13. The upper bounds keep both conversions to 64-bit
    // integers in range.
    if (!SaneNumber(t, 1.8e13) || !SaneNumber(p, 9.0e15) || p < 13) continue;
    keyframes_[static_cast<uint64>(t * 1000)] = static_cast<int64>(p);
  }
}

// Returns 255 for a tag it cannot use, 0 for metadata and sequence headers, 1 for audio, 2 for an
// inter frame and 3 for a key frame. The offset counts from the start of the tag's buffer, where 4
// size bytes and 11 header bytes precede the body. A nonzero rewrite changes the body in place and
// also enables metadata and AVC record parsing.
int FLVWriter::ParseTag(FlvTag& tag, int& offset, uint8 rewrite, unsigned* timestamp) {
  uint8* buf = tag.Buffer();
  uint8* body = tag.GetData();
  int size = static_cast<int>(tag.GetDataSize());
  // Bounds every body access by what was really read, which can be less than the header declares.
  int n = tag.BodyRead() < size ? tag.BodyRead() : size;
  unsigned ts = tag.GetTimeStamp();
  if (timestamp) *timestamp = ts;
  offset = 0;
  switch (tag.GetType()) {
    case kTagScript: {
      if (!rewrite) return 255;
      offset = 15;
      AS_String name;
      AS_ECMA_Array arr;
      if (body && ParseMetaBody(tag, name, arr)) TakeMetaData(arr);
      return 0;
    }
    case kTagVideo: {
      if (!body || n < 1) return 255;
      video_codec_ = body[0] & 0x0F;
      int kind = 2 | ((body[0] & 0x10) ? 1 : 0);
      if (video_codec_ != 7) {
        offset = 17;
        return kind;
      }
      // An AVC body opens with the frame byte, a packet type and a 3-byte composition offset, so
      // anything shorter has no payload to point at.
      if (n < 5) return 255;
      offset = 20;
      if (body[1] == 0) {
        if (rewrite && size > 10) ParseAVCc(body + 5, n - 5);
        return 0;
      }
      // Reports presentation time instead of decode time: a tag at 1000 with an offset of 80 gives
      // 1080.
      if (timestamp) *timestamp = ts + BytesToUI24(body + 2);
      if (rewrite) {
        // Turns each 4-byte length into the start code 00 00 00 01. Both take four bytes, so
        // nothing moves. Run it once per body, since a second pass would read the start code as a
        // length of 1. A unit that overruns the body ends the loop.
        for (int p = 5; n - p >= 4;) {
          uint32 len = BytesToUI32(body + p);
          if (len > static_cast<uint32>(n - p - 4)) break;
          body[p] = body[p + 1] = body[p + 2] = 0;
          body[p + 3] = 1;
          p += 4 + static_cast<int>(len);
        }
      }
      return kind;
    }
    case kTagAudio: {
      if (!body || n < 1) return 255;
      uint8 b0 = body[0];
      audio_codec_ = b0 >> 4;
      offset = 16;
      if (audio_codec_ == 10) {
        if (n < 2) return 255;
        offset = 17;
        // The AAC configuration packet sets rate, channels and profile, which the ADTS headers of
        // later frames are built from.
        if (body[1] == 0) {
          getAacDecInfo(body + 2, n - 2, &sample_rate_, &channels_, &aac_profile_);
          return 0;
        }
        // Seven ADTS bytes fill buffer positions 10 to 16, right before the audio at 17. The
        // timestamp was taken earlier because its bytes are among those overwritten.
        if (rewrite) {
          // The ADTS header goes over the tail of the tag header and the two audio bytes.
          ::genAdtsHeader(buf + 10, size - 2, sample_rate_, channels_, aac_profile_);
          offset = 10;
        }
      }
      // Falls back to the flag byte when no rate is known yet: 0x2F has rate index 3 and the
      // stereo bit, giving 44100 Hz and 2 channels.
      if (sample_rate_ == 0) {
        static const int kRates[4] = {5500, 11025, 22050, 44100};
        sample_rate_ = kRates[(b0 >> 2) & 3];
        channels_ = (b0 & 1) + 1;
      }
      return 1;
    }
    default:
      return 255;
  }
}

// Takes the first SPS and PPS and returns the offset it reached. With a 20-byte SPS and a 4-byte
// PPS, the PPS length sits at 29, its data at 31, and the result is 35. Lengths are checked
// against the record before each copy.
int FLVWriter::ParseAVCc(uint8* record, int len) {
  if (!record || len < 8) return 0;
  int sps_len = BytesToUI16(record + 6);
  int pos = 8;
  if (pos + sps_len > len) return pos;
  sps_.assign(reinterpret_cast<char*>(record + pos), sps_len);
  int w = 0, h = 0;
  if (h264_decode_seq_parameter_set(record + pos, sps_len, w, h)) {
    width_ = w;
    height_ = h;
  }
  pos += sps_len;
  if (pos + 3 > len) return pos;
  int pps_len = BytesToUI16(record + pos + 1);
  if (pos + 3 + pps_len > len) return pos;
  pps_.assign(reinterpret_cast<char*>(record + pos + 3), pps_len);
  return pos + 3 + pps_len;
}

// Joins SPS and PPS, each behind a 4-byte start code, and returns the bytes written. Sizes 20 and
// 4 need 32 bytes; a smaller buffer, or missing parameter sets, gives 0 with nothing written.
int FLVWriter::MakeSeqNal(uint8* out, int len) {
  if (!out || !hasSeqVideo() || len < static_cast<int>(sps_.size() + pps_.size() + 8)) return 0;
  static const uint8 kStart[4] = {0, 0, 0, 1};
  uint8* p = out;
  memcpy(p, kStart, 4);
  memcpy(p + 4, sps_.data(), sps_.size());
  p += 4 + sps_.size();
  memcpy(p, kStart, 4);
  memcpy(p + 4, pps_.data(), pps_.size());
  return static_cast<int>(sps_.size() + pps_.size() + 8);
}

// Returns the timestamp reached, or -1 when nothing is open, and leaves the position where ReadTag
// will pick up the chosen tag. The key-frame index is tried first, whatever the keyframe argument
// says; a walk from tag to tag is the fallback.
int64 FLVWriter::SeekTag(unsigned ms, int keyframe) {
  AutoLock lock(mutex_.get());
  if (!io_.isOpen()) return -1;
  int64 limit = FileLimit();
  FlvTag tag(16);
  auto read_at = [&](int64 at) {
    return at >= 9 && io_.Seek(at, SEEK_SET) == at && tag.ReadHdr(io_, 2, limit);
  };
  if (!keyframes_.empty()) {
    // upper_bound finds the first entry after ms, so the one before it is the latest at or before
    // ms. With keys at 0, 2000 and 4000, a seek to 3000 takes 2000.
    auto it = keyframes_.upper_bound(ms);
    if (it == keyframes_.begin()) {
      io_.Seek(9, SEEK_SET);
      return 0;
    }
    --it;
    // Index entries come from metadata and may not match the file, so the tag is checked before it
    // is used. Entries hold the tag header's offset, hence the step back by 4.
    if (read_at(it->second - 4) && IsKeyPicture(tag)) {
      io_.Seek(it->second - 4, SEEK_SET);
      return static_cast<int64>(it->first);
    }
  }
  int64 at = io_.Pos();
  if (ms < 10 || at <= 8) at = 9;
  // The current position may be at the end of the file or not at a tag, so the last tag and then
  // the first one serve as starting points.
  if (!read_at(at)) {
    FlvTag last;
    if (LastTag(last)) at = last.TagPos(io_);
    if (!read_at(at)) {
      at = 9;
      if (!read_at(at)) {
        io_.Seek(9, SEEK_SET);
        return 0;
      }
    }
  }
  // Forward while early, then back while late; positions move strictly, so both loops end.
  while (tag.GetTimeStamp() < ms) {
    int64 next = at + FlvTag::kHeader + tag.GetDataSize();
    if (!read_at(next)) {
      // The failed read left the tag without usable contents, so the current one is loaded again
      // before its timestamp is used.
      read_at(at);
      break;
    }
    at = next;
  }
  // The stored size covers the previous tag's header and body but not the size field before it,
  // hence the extra 4: from 881 with a size of 50, the result is 827.
  auto prev_of = [&](int64 pos) { return pos - static_cast<int64>(tag.GetPrevTagSize()) - 4; };
  // The first tag is preceded by a size of 0, below the 11 bytes of any real tag, which stops the
  // walk there.
  while (tag.GetTimeStamp() > ms && tag.GetPrevTagSize() >= 11) {
    int64 prev = prev_of(at);
    if (prev < 9 || !read_at(prev)) {
      read_at(at);
      break;
    }
    at = prev;
  }
  if (keyframe) {
    int64 k = at;
    bool found = IsKeyPicture(tag);
    while (!found && tag.GetPrevTagSize() >= 11) {
      int64 prev = prev_of(k);
      if (prev < 9 || !read_at(prev)) break;
      k = prev;
      found = IsKeyPicture(tag);
    }
    // With no key picture at or before the target, the tag found by time is kept.
    if (found) at = k;
    read_at(at);
  }
  // Reading the header moved the position past the start of the tag.
  io_.Seek(at, SEEK_SET);
  return tag.GetTimeStamp();
}

bool FLVWriter::AddKeyFrame(const char* src, const char* dst, bool force) {
  if (!src || !dst) return false;
  if (strcmp(src, dst) == 0 || SameFile(src, dst)) {
    LOG(LS_ERROR) << "AddKeyFrame: source and destination are the same file";
    return false;
  }
  FLVIO in;
  if (!in.Open(src, FLVIO::kRead)) return false;
  int64 limit = in.Size();
  uint8 h[13];
  if (in.Read(h, 9) != 9 || memcmp(h, "FLV", 3) != 0 || BytesToUI32(h + 5) != 9) return false;
  AS_String name("onMetaData");
  AS_ECMA_Array arr;
  FlvTag tag;
  int64 first = 13;  // header offset of the first tag copied from src
  if (in.Seek(9, SEEK_SET) == 9 && tag.ReadHdr(in, 0, limit) && tag.GetType() == kTagScript &&
      tag.ReadBody(in, 0)) {
    AS_Bytestream bs(tag.GetData(), tag.BodyRead());
    // Unreadable metadata is replaced by an empty array rather than failing the whole copy.
    if (name.Read(bs) != 0 || arr.Read(bs) != 0) arr.Clear();
    name.text_ = "onMetaData";
    // Skips the old metadata tag: 300 data bytes put the next tag header at 13 + 11 + 300 + 4 =
    // 328.
    first = 13 + 11 + static_cast<int64>(tag.GetDataSize()) + 4;
  }
  AS_Value* entry = arr.Find("keyframes");
  AS_Value* index = entry ? entry->ASValue() : nullptr;
  if (index && index->Find("filepositions") && index->Find("times") && !force) return false;
  if (!index || !dynamic_cast<AS_Object*>(index)) {
    // The array must hold this very object, since the two lists are added through the same pointer
    // further down.
    index = new AS_Object();
    arr.UpdateVar("keyframes", index);
  }
  std::map<uint64, int64> keys;
  FlvTag scan(16);
  if (in.Seek(first - 4, SEEK_SET) != first - 4) return false;
  while (scan.ReadHdr(in, 2, limit)) {
    if (IsKeyPicture(scan)) keys[scan.GetTimeStamp()] = scan.TagPos(in) + 4;
    if (!scan.SkipBody(in)) break;
  }
  FLVIO out;
  if (!out.Open(dst, FLVIO::kNew)) return false;
  UI32ToBytes(h + 9, 0);
  bool ok = out.Write(h, 13) == 13;
  auto* positions = new AS_Strict_Array();
  auto* times = new AS_Strict_Array();
  index->UpdateVar("filepositions", positions);
  index->UpdateVar("times", times);
  // Positions depend on the metadata's size, so the size is worked out before any is stored. Each
  // key adds two numbers of 9 bytes, a type byte and a double, so 10 keys add 180. The empty lists
  // must already be attached, because arr.Size() covers them.
  int64 body_size = name.Size() + static_cast<int64>(arr.Size()) + 18 * static_cast<int64>(keys.size());
  int64 dst_first = 13 + 11 + body_size + 4;
  for (const auto& k : keys) {
    times->Add(new AS_Double(k.first / 1000.0));
    // Moves each offset by the change in metadata size: with the first tag going from 328 to 508,
    // a key at 1328 is stored as 1508.
    positions->Add(new AS_Double(static_cast<double>(k.second - first + dst_first)));
  }
  if (body_size > FlvTag::kMaxBody) ok = false;
  FlvTag meta(ok ? static_cast<int>(body_size) : 0);
  if (ok) {
    AS_Bytestream bs(meta.GetData(), static_cast<size_t>(body_size));
    // The written length must equal the computed one exactly, or every stored position would be
    // off by the difference.
    ok = name.Write(bs) == 0 && arr.Write(bs) == 0 && bs.Position() == static_cast<size_t>(body_size);
    meta.SetType(kTagScript);
    meta.SetDataSize(static_cast<uint32>(body_size));
    meta.SetTimeStamp(0);
    ok = ok && meta.Write2(out);
  }
  FlvTag copy;
  ok = ok && in.Seek(first - 4, SEEK_SET) == first - 4;
  while (ok && copy.Read(in, limit)) ok = copy.Write2(out);
  // Close runs even after an earlier failure, and its own result counts because buffered data may
  // fail to reach the disk there.
  ok = out.Close() && ok;
  if (!ok) unlink(dst);
  return ok;
}

bool FLVWriter::AddFlv(const char* path, int64 gap_ms) {
  // The second writer is opened for reading, so closing it leaves that file's metadata untouched.
  FLVWriter other(false);
  if (!io_.writable() || !other.Open(path, FLVIO::kRead)) return false;
  AutoLock lock(mutex_.get());
  if (gap_ms < 0) {
    AddSpace(static_cast<unsigned>(-gap_ms));
    gap_ms = -gap_ms;
  }
  int64 start = NextStart() + gap_ms;
  if (io_.Seek(0, SEEK_END) < 0) return false;
  FlvTag tag;
  bool have_t0 = false;
  int64 t0 = 0;
  bool ok = true;
  while (ok && other.ReadTag(tag)) {
    if (!have_t0) {
      t0 = tag.GetTimeStamp();
      have_t0 = true;
    }
    // Script tags describe the other file and are left out.
    if (tag.GetType() != kTagAudio && tag.GetType() != kTagVideo) continue;
    // Times are counted from the other file's first tag: with t0 at 1000 and start at 5000, a tag
    // at 1040 lands on 5040. Earlier tags are held at start.
    int64 rel = static_cast<int64>(tag.GetTimeStamp()) - t0;
    uint32 t = static_cast<uint32>(start + (rel > 0 ? rel : 0));
    tag.SetTimeStamp(t);
    // Taken before the write, while the position is still the offset of the tag's header.
    if (build_index_ && IsKeyPicture(tag)) keyframes_[t] = io_.Pos();
    ok = tag.Write2(io_);
    if (ok) NoteMediaTag(tag);
    duration_ = t;
  }
  if (!ok) write_failed_ = true;
  // Dropping the time base makes getTime measure the caller's next timestamp afresh, so later
  // frames follow the appended ones.
  has_time_base_ = false;
  time_base_ = 0;
  time_offset_ = NextStart();
  continuing_ = max_ts_ >= 0;
  return ok;
}

// Appends audio tags that carry header bytes but no sound data, and returns the milliseconds
// covered. The header bytes and frame spacing come from audio already in the file; without them it
// returns 0.
unsigned FLVWriter::AddSpace(unsigned ms) {
  AutoLock lock(mutex_.get());
  if (!io_.writable()) return 0;
  int64 limit = FileLimit();
  FlvTag tag(16);
  uint8 last_hdr[2] = {0, 0};
  int hdr_len = 0;
  int64 d = 0;
  unsigned t1 = 0;
  int found = 0;
  if (io_.Seek(9, SEEK_SET) != 9) return 0;
  while (found < 2 && tag.ReadHdr(io_, 0, limit)) {
    if (tag.GetType() == kTagAudio) {
      if (!tag.ReadBody(io_, 0)) break;
      int offset;
      unsigned ts = 0;
      // Called also for its side effect: it sets the audio codec and sample rate that are used
      // below.
      ParseTag(tag, offset, 0, &ts);
      if (tag.BodyRead() >= 1) {
        hdr_len = audio_codec_ == 10 ? 2 : 1;
        if (tag.BodyRead() < hdr_len) hdr_len = 1;
        memcpy(last_hdr, tag.GetData(), hdr_len);
        // The copied bytes may come from a configuration packet, so the packet type is forced to
        // 1, raw audio.
        if (hdr_len == 2) last_hdr[1] = 1;
      }
      if (ts != 0) {
        if (found == 1) d = static_cast<int64>(ts) - t1;
        t1 = ts;
        ++found;
      }
    }
    if (!tag.SkipBody(io_)) break;
  }
  // An AAC frame holds 1024 samples, so 44100 Hz gives 23 ms after integer division. A request for
  // 500 ms then writes 21 frames and returns 483.
  if (audio_codec_ == 10 && sample_rate_ > 0) d = 1024000 / sample_rate_;
  if (d <= 0 || hdr_len == 0 || io_.Seek(0, SEEK_END) < 0) return 0;
  unsigned count = static_cast<unsigned>(ms / d);
  unsigned written = 0;
  // The silence follows the last frame already in the file, whichever stream it belongs to.
  int64 base = max_ts_ > static_cast<int64>(duration_) ? max_ts_ : duration_;
  for (; written < count; ++written) {
    unsigned t = static_cast<unsigned>(base + d);
    if (WriteTag(kTagAudio, t, last_hdr, hdr_len, nullptr, 0) != 0) break;
    NoteMedia(kTagAudio, t);
    base = t;
    duration_ = t;
  }
  has_time_base_ = false;
  time_base_ = 0;
  time_offset_ = NextStart();
  continuing_ = max_ts_ >= 0;
  return static_cast<unsigned>(written * d);
}

// Walks the tags from the first one and returns the offset just past the last whole tag (its
// trailing size field included), or -1 when the file cannot be walked. Notes every frame's time
// and the video payload on the way.
int64 FLVWriter::ScanWholeTags() {
  AutoLock lock(mutex_.get());
  int64 size = io_.Size();
  if (size < 13 || io_.Seek(9, SEEK_SET) != 9) return -1;
  // The end time from the old metadata is not found in the tags, so it is carried over the reset.
  double known_end = known_end_;
  ResetTiming();
  known_end_ = known_end;
  FlvTag tag(16);
  int64 end = 13;
  while (tag.ReadHdr(io_, 2, size)) {
    // Adds the tag's own trailing size: a size field at 9 and 100 data bytes end at 9 + 15 + 100 +
    // 4 = 128.
    int64 tag_end = tag.TagPos(io_) + FlvTag::kHeader + tag.GetDataSize() + 4;
    if (tag_end > size) break;
    NoteMediaTag(tag);
    if (tag.GetType() == kTagVideo && tag.BodyRead() >= 1) {
      bool avc = (tag.GetData()[0] & 0x0F) == 7;
      // Leaves out the codec bytes in front of the picture data, 5 for AVC and 1 otherwise. The
      // sum feeds the data rate in the metadata.
      int64 payload = static_cast<int64>(tag.GetDataSize()) - (avc ? 5 : 1);
      bool frame = !avc || (tag.BodyRead() >= 2 && tag.GetData()[1] == 1);
      if (frame && payload > 0) old_video_bytes_ += payload;
    }
    end = tag_end;
    if (!tag.SkipBody(io_)) break;
  }
  return end;
}

// A recording cut off mid-tag (a crash, a full disk) ends in a partial tag; anything appended
// behind it would be unreadable, so the file is cut back to its last whole tag.
bool FLVWriter::DropPartialTail() {
  AutoLock lock(mutex_.get());
  int64 size = io_.Size();
  if (size < 9) return false;
  if (size < 13) {
    // Only the file header survived: complete it with the first previous-tag size.
    static const uint8 kZero[4] = {0, 0, 0, 0};
    return io_.Truncate(9) == 0 && io_.Seek(9, SEEK_SET) == 9 && io_.Write(kZero, 4) == 4;
  }
  int64 end = ScanWholeTags();
  if (end < 0) return false;
  if (end < size) {
    LOG(LS_WARNING) << "FLVWriter: dropping " << (size - end)
                    << " bytes of a cut-off tag at the end of " << path_;
    if (io_.Truncate(end) != 0) return false;
    for (auto it = keyframes_.begin(); it != keyframes_.end();) {
      // Drops index entries whose tag was cut away. Even an empty tag needs 15 bytes from its
      // header on, so with the end at 1000 an entry at 990 goes.
      it = it->second + FlvTag::kHeader > end ? keyframes_.erase(it) : std::next(it);
    }
  }
  return io_.Seek(0, SEEK_END) == end;
}
