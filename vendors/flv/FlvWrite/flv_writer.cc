/*
 * Writes audio and video frames as FLV tags and keeps the metadata at the front of the file in
 * step with them. A frame goes from WriteVideo or WriteAudio through getTime, which maps the
 * caller's clock onto the file's, to WriteTag, and is then noted for the timing fields. Those
 * fields decide the stored duration and where an appended part begins. Key-frame offsets are
 * collected in keyframes_ and have to shift whenever the metadata ahead of them changes size.
 * Codec settings belong before the first frame, and Close must come last because it writes the
 * final metadata.
 */
#include "vendors/flv/FlvWrite/flv_writer.h"

#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "vendors/flv/FlvWrite/amf0.h"
#include "webrtc/base/logging.h"

using namespace Flash;

namespace {

const uint8 kTagAudio = 8;
const uint8 kTagVideo = 9;
const uint8 kTagScript = 18;
const int kCodecAvc = 7;
const int kSoundAac = 10;

// Fills 13 bytes: the 9-byte file header and the zero size field that precedes the first tag. A
// codec of 0, present but unknown, still sets its flag, so both streams together give 5.
void PutHeader(uint8* h, int video_codec, int audio_codec) {
  const uint8 header[13] = {'F', 'L', 'V', 1, 0, 0, 0, 0, 9, 0, 0, 0, 0};
  memcpy(h, header, sizeof(header));
  h[4] = static_cast<uint8>((video_codec != -1 ? 0x01 : 0) | (audio_codec != -1 ? 0x04 : 0));
}

}  // namespace

FLVWriter::FLVWriter(bool build_index) : build_index_(build_index), mutex_(new Mutex()) {
  Reset();
}

// Closing here still writes the final metadata, but the result is lost. Callers who need to know
// whether the file is complete must call Close themselves.
FLVWriter::~FLVWriter() { Close(); }

int FLVWriter::Reset() {
  video_codec_ = -1;
  audio_codec_ = -1;
  width_ = height_ = 0;
  framerate_ = 0;
  channels_ = 0;
  sample_rate_ = 0;
  aac_profile_ = 2;
  duration_ = 0;
  video_bytes_ = 0;
  video_frames_ = 0;
  keyframes_.clear();
  // Starts as true so that the first AAC frame is preceded by its configuration.
  audio_changed_ = true;
  first_video_ = true;
  time_base_ = 0;
  has_time_base_ = false;
  time_offset_ = 0;
  ResetTiming();
  return 0;
}

void FLVWriter::ResetTiming() {
  // -1 stands for "no frame yet", which keeps a real frame at time 0 distinct. It also makes
  // NextStart return 0 for an empty file.
  max_ts_ = last_video_ts_ = last_audio_ts_ = -1;
  video_step_ = audio_step_ = 0;
  known_end_ = 0;
  continuing_ = false;
  old_video_bytes_ = 0;
}

int FLVWriter::SetVideo(int codec, int width, int height, int fps) {
  // A codec already set cannot be replaced before Reset. The value 0 comes from the flags of an
  // existing file's header and may still be filled in.
  if (video_codec_ != -1 && video_codec_ != 0) return -1;
  width_ = width;
  height_ = height;
  framerate_ = fps;
  video_codec_ = codec;
  return 0;
}

int FLVWriter::SetAudio(int codec, int sample_rate, int channels, int profile) {
  if (audio_codec_ != -1 && audio_codec_ != 0) return -1;
  // A change has to reach the decoder, so it is flagged here and WriteAudio sends a new
  // configuration ahead of the next frame.
  if (codec != audio_codec_ || sample_rate != sample_rate_ || channels != channels_ ||
      profile != aac_profile_) {
    audio_changed_ = true;
  }
  audio_codec_ = codec;
  sample_rate_ = sample_rate;
  channels_ = channels;
  aac_profile_ = profile;
  return 0;
}

// Makes the same header test as CheckHeader, but on its own file handle and without touching the
// writer's state.
bool FLVWriter::IsFlvFile(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8 h[9];
  bool ok = fread(h, 1, 9, f) == 9 && memcmp(h, "FLV", 3) == 0 && BytesToUI32(h + 5) == 9;
  fclose(f);
  return ok;
}

// Reading stops at the first tag, appending repairs the tail and continues the old timeline, and a
// new file gets its opening bytes. With an index those are just the file header, and the metadata
// waits for Close; without one a metadata tag is written at once.
bool FLVWriter::Open(const char* path, FLVIO::Mode mode) {
  if (!path) return false;
  if (mode == FLVIO::kAppend) {
    // Appending onto some other kind of file would corrupt it; only empty files or FLV files.
    struct stat st;
    if (stat(path, &st) == 0 && st.st_size > 0 && !IsFlvFile(path)) {
      LOG(LS_ERROR) << "FLVWriter: refusing to append to a file that is not FLV: " << path;
      return false;
    }
  }
  if (!io_.Open(path, mode)) {
    LOG(LS_ERROR) << "FLVWriter: cannot open " << path;
    return false;
  }
  path_ = path;
  // Timing starts over, but codec settings are left alone, so SetVideo and SetAudio may be called
  // before Open.
  has_time_base_ = false;
  time_base_ = 0;
  duration_ = 0;
  time_offset_ = 0;
  ResetTiming();
  mode_ = mode;
  write_failed_ = false;
  started_ = false;
  if (mode == FLVIO::kRead) {
    if (Check(true) != 0) {
      io_.Close();
      return false;
    }
    io_.Seek(9, SEEK_SET);
    return true;
  }
  // Check fails on an empty file because there is no header to read; control then falls through to
  // the new-file path.
  if (mode == FLVIO::kAppend && Check(true) == 0) {
    // The old metadata's duration is where the old media ends, unless the tags say later.
    known_end_ = duration_;
    // Must follow the assignment of known_end_, which the scan inside carries over. That scan also
    // fills max_ts_, used just below for the duration.
    if (!DropPartialTail()) {
      LOG(LS_ERROR) << "FLVWriter: cannot repair " << path_ << " for appending";
      io_.Close();
      return false;
    }
    // Files whose metadata had no usable index get one from a walk over their tags.
    if (build_index_ && keyframes_.empty()) buildKeyFrame();
    duration_ = max_ts_ > 0 ? static_cast<unsigned>(max_ts_) : 0;
    // The new part starts after the end of the old one, never on a time it already used
    // (players and muxers reject a decode time that does not increase).
    time_offset_ = NextStart();
    continuing_ = max_ts_ >= 0;
    io_.Seek(0, SEEK_END);
    return true;
  }
  // A new file (or an empty one to append to).
  bool ok = build_index_ ? WriteHeader() : WriteMetaData();
  if (!ok) {
    io_.Close();
    return false;
  }
  return true;
}

bool FLVWriter::Close() {
  AutoLock lock(mutex_.get());
  if (!io_.isOpen()) {
    Reset();
    return false;
  }
  bool ok = !write_failed_;
  // Metadata is written before the file is closed, since it needs the final timing and key-frame
  // list. Files opened for reading are skipped.
  if (mode_ != FLVIO::kRead && io_.writable() && io_.Size() > 9) ok = WriteMetaData() && ok;
  // The close comes first in the expression so that it also runs after a failed metadata write.
  ok = io_.Close() && ok;
  if (!ok) LOG(LS_ERROR) << "FLVWriter: " << path_ << " was not written completely";
  Reset();
  return ok;
}

// Audio and video share one base, which keeps them in step. With time_offset_ at 5000 and a first
// timestamp of 90000, the base is 85000, so 90040 becomes 5040.
unsigned FLVWriter::getTime(unsigned ts) {
  AutoLock lock(mutex_.get());
  // A continued file's new part starts where the old media ends, measured once the caller's
  // SetVideo/SetAudio have told the frame lengths.
  if (!has_time_base_ && continuing_) time_offset_ = NextStart();
  // A zero timestamp maps to the start of this part and does not fix the base; the first nonzero
  // one does.
  if (ts == 0) return static_cast<unsigned>(time_offset_);
  if (!has_time_base_) {
    time_base_ = static_cast<int64>(ts) - time_offset_;
    has_time_base_ = true;
  }
  int64 t = static_cast<int64>(ts) - time_base_;
  // A timestamp from before the first one stays in this part, never inside an older one.
  if (t < time_offset_) t = time_offset_;
  duration_ = static_cast<unsigned>(t);
  return duration_;
}

// Frame lengths are what a reader adds to the last frame's time to find the end of the media.
double FLVWriter::FrameMs(uint8 type) const {
  // AAC frames last 1024 samples, 23.22 ms at 44100 Hz. For other codecs the last distance seen
  // between two frames has to serve.
  if (type == kTagAudio) {
    if (audio_codec_ == kSoundAac && sample_rate_ > 0) return 1024000.0 / sample_rate_;
    return static_cast<double>(audio_step_);
  }
  // The declared frame rate goes first, so 25 gives 40 ms; without one the observed step is used.
  return framerate_ > 0 ? 1000.0 / framerate_ : static_cast<double>(video_step_);
}

void FLVWriter::NoteMedia(uint8 type, int64 t) {
  if (t > max_ts_) max_ts_ = t;
  int64& last = type == kTagVideo ? last_video_ts_ : last_audio_ts_;
  int64& step = type == kTagVideo ? video_step_ : audio_step_;
  // The step is updated on forward movement between two real frames. Frames at 40 and 80 give 40,
  // and a repeated or earlier time leaves both step and last time alone.
  if (last >= 0 && t > last) step = t - last;
  if (t > last) last = t;
}

// The latest of three ends. Video at 10000 with 25 frames a second ends at 10040, audio at 10010
// with 44100 Hz AAC at about 10033, so the result is 10040.
double FLVWriter::MediaEnd() const {
  double end = known_end_;
  if (last_video_ts_ >= 0) end = std::max(end, last_video_ts_ + FrameMs(kTagVideo));
  if (last_audio_ts_ >= 0) end = std::max(end, last_audio_ts_ + FrameMs(kTagAudio));
  return end;
}

// Sequence headers carry no media time of their own.
void FLVWriter::NoteMediaTag(FlvTag& tag) {
  uint8 type = tag.GetType();
  if ((type != kTagAudio && type != kTagVideo) || tag.BodyRead() < 1) return;
  const uint8* body = tag.GetData();
  bool avc = type == kTagVideo && (body[0] & 0x0F) == kCodecAvc;
  bool aac = type == kTagAudio && (body[0] >> 4) == kSoundAac;
  // AVC and AAC tags need their second body byte to tell frames from headers, so tags passed in
  // must have at least two body bytes read.
  if ((avc || aac) && (tag.BodyRead() < 2 || body[1] != 1)) return;
  NoteMedia(type, tag.GetTimeStamp());
}

// Rounds up to whole milliseconds, and stays at least 1 ms past the last timestamp even when no
// frame length is known.
int64 FLVWriter::NextStart() const {
  int64 end = static_cast<int64>(ceil(MediaEnd()));
  return end > max_ts_ + 1 ? end : max_ts_ + 1;
}

bool FLVWriter::WriteAll(const void* p, int n) {
  // An empty piece counts as written, which lets WriteTag pass its optional parts without testing
  // them.
  if (n <= 0) return true;
  if (io_.Write(p, n) == n) return true;
  // Stays set until the next Open, so one failed write makes Close report the file as incomplete.
  write_failed_ = true;
  return false;
}

// Writes an 11-byte header, a body in two pieces and the trailing size. The two pieces let callers
// put codec bytes before a payload without copying it.
int FLVWriter::WriteTag(uint8 type, unsigned ts, const void* hdr, int hdr_len, const void* data,
                        int data_len) {
  AutoLock lock(mutex_.get());
  if (!io_.writable()) return -1;
  if (!hdr) hdr_len = 0;
  if (!data) data_len = 0;
  // The sum is taken in 64 bits because two large int lengths could overflow.
  if (hdr_len < 0 || data_len < 0 || hdr_len + static_cast<int64>(data_len) > FlvTag::kMaxBody) {
    return -1;
  }
  uint32 size = static_cast<uint32>(hdr_len + data_len);
  uint8 h[11];
  h[0] = type;
  UI24ToBytes(h + 1, size);
  // The low 24 bits go first and the top byte follows separately: 0x01020304 is stored as 02 03 04
  // 01.
  UI24ToBytes(h + 4, ts & 0xFFFFFF);
  h[7] = static_cast<uint8>(ts >> 24);
  UI24ToBytes(h + 8, 0);
  uint8 prev[4];
  // The trailing size counts header and body, not itself; backward seeks rely on it.
  UI32ToBytes(prev, size + 11);
  // Remembered so that a full disk is logged once rather than for each later tag.
  bool failed_before = write_failed_;
  if (!WriteAll(h, 11) || !WriteAll(hdr, hdr_len) || !WriteAll(data, data_len) ||
      !WriteAll(prev, 4)) {
    if (!failed_before) LOG(LS_ERROR) << "FLVWriter: write failed on " << path_;
    return -1;
  }
  return 0;
}

// Packs the stored SPS and PPS, each behind a 16-bit length, into the form the other overload
// reads. That length field is the reason for the size check.
int FLVWriter::MakeAVCc(char* out, int out_len) {
  std::string both;
  uint8 n[2];
  if (sps_.size() > 0xFFFF || pps_.size() > 0xFFFF) return -1;
  UI16ToBytes(n, static_cast<uint16>(sps_.size()));
  both.append(reinterpret_cast<char*>(n), 2).append(sps_);
  UI16ToBytes(n, static_cast<uint16>(pps_.size()));
  both.append(reinterpret_cast<char*>(n), 2).append(pps_);
  return MakeAVCc(&both[0], static_cast<int>(both.size()), out, out_len);
}

int FLVWriter::MakeAVCc(char* sps_pps, int len, char* out, int out_len) {
  if (!sps_pps || len < 4 || !out) return -1;
  const uint8* in = reinterpret_cast<const uint8*>(sps_pps);
  int sps_len = BytesToUI16(in);
  // The SPS needs at least 4 bytes because its bytes 1 to 3 are copied into the record as profile,
  // compatibility and level.
  if (sps_len < 4 || 2 + sps_len + 2 > len) return -1;
  int pps_len = BytesToUI16(in + 2 + sps_len);
  if (pps_len < 1 || 4 + sps_len + pps_len > len) return -1;
  // The 11 extra bytes are 6 fixed ones, the SPS length (2), the PPS count (1) and the PPS length
  // (2).
  if (out_len < sps_len + pps_len + 11) return -1;
  uint8* o = reinterpret_cast<uint8*>(out);
  const uint8* sps = in + 2;
  const uint8* pps = in + 4 + sps_len;
  o[0] = 1;
  o[1] = sps[1];
  o[2] = sps[2];
  o[3] = sps[3];
  // The low two bits hold the length size minus one, so 0xFF announces 4-byte unit lengths. 0xE1
  // in the next byte announces one SPS.
  o[4] = 0xFF;
  o[5] = 0xE1;
  UI16ToBytes(o + 6, static_cast<uint16>(sps_len));
  memcpy(o + 8, sps, sps_len);
  o[8 + sps_len] = 1;
  UI16ToBytes(o + 9 + sps_len, static_cast<uint16>(pps_len));
  memcpy(o + 11 + sps_len, pps, pps_len);
  return sps_len + pps_len + 11;
}

// Returns -1 when a write fails and 0 otherwise, including when the input is skipped and nothing
// is written. For AVC the order is sequence header, then AAC configuration if due, then the
// picture.
int FLVWriter::WriteVideo(uint8* data, int len, unsigned ts, bool keyframe, int cts) {
  if (!io_.writable() || !data || len <= 0) return 0;
  unsigned t = getTime(ts);
  const uint8* payload = data;
  int payload_len = len;
  bool key = keyframe;
  if (video_codec_ == kCodecAvc) {
    // Converted units can be larger than the input (3-byte start codes become 4-byte lengths).
    size_t need = static_cast<size_t>(AVCParsedSizeBound(len));
    if (frame_buf_.size() < need) frame_buf_.assign(need, 0);
    int out_len = static_cast<int>(frame_buf_.size());
    std::string sps, pps;
    bool idr = false;
    if (!ParseH264Frame(reinterpret_cast<const char*>(data), len,
                        reinterpret_cast<char*>(frame_buf_.data()), out_len, &sps, &pps, idr)) {
      return 0;
    }
    bool changed = false;
    // Frames often come without parameter sets, so an empty result keeps the stored ones, and an
    // identical set does not trigger a new sequence header.
    if (!sps.empty() && sps != sps_) {
      sps_ = sps;
      changed = true;
    }
    if (!pps.empty() && pps != pps_) {
      pps_ = pps;
      changed = true;
    }
    // Until both parameter sets are known a decoder could not use the picture, so it is dropped.
    if (!hasSeqVideo()) return 0;
    if (changed) {
      std::vector<char> record(sps_.size() + pps_.size() + 11);
      int n = MakeAVCc(record.data(), static_cast<int>(record.size()));
      if (n < 0) return 0;
      const uint8 hdr[5] = {0x17, 0, 0, 0, 0};
      if (WriteTag(kTagVideo, t, hdr, 5, record.data(), n) != 0) return -1;
    }
    // For AVC the stream's own content decides, not the caller's flag.
    key = idr;
    payload = frame_buf_.data();
    payload_len = out_len;
  }
  // Puts the AAC configuration ahead of the first picture when audio is already set up, instead of
  // waiting for the first audio frame.
  if (first_video_) {
    if (audio_codec_ == kSoundAac && channels_ > 0 && audio_changed_ && !WriteAacSeqInfo(t)) {
      return -1;
    }
    first_video_ = false;
  }
  // Recorded after any headers and before the picture itself, so the position is exactly the
  // picture tag's header.
  if (key) keyframes_[t] = io_.Pos();
  uint8 hdr[5];
  int hdr_len = 1;
  // Frame type in the high half, codec in the low half: an AVC key frame gives 0x17, another AVC
  // frame 0x27.
  hdr[0] = static_cast<uint8>((key ? 0x10 : 0x20) | (video_codec_ & 0x0F));
  if (video_codec_ == kCodecAvc) {
    hdr[1] = 1;
    // The field is a signed 24-bit number. Negative offsets become 0, and the mask keeps the sign
    // bit clear.
    UI24ToBytes(hdr + 2, cts > 0 ? static_cast<uint32>(cts) & 0x7FFFFF : 0);
    hdr_len = 5;
  } else if (video_codec_ == 4) {
    hdr[1] = 0;
    hdr_len = 2;
  }
  if (WriteTag(kTagVideo, t, hdr, hdr_len, payload, payload_len) != 0) return -1;
  NoteMedia(kTagVideo, t);
  video_bytes_ += payload_len;
  video_frames_ += 1;
  return 0;
}

// Packs format, rate, sample size and channels into one byte: AAC at 44100 Hz in stereo gives 0xA0
// + 0x0C + 0x02 + 1 = 0xAF. Rates other than the three listed leave the rate bits at 0.
uint8 FLVWriter::AudioType() const {
  uint8 rate = 0;
  if (sample_rate_ == 44100) rate = 0x0C;
  else if (sample_rate_ == 22050) rate = 0x08;
  else if (sample_rate_ == 11025) rate = 0x04;
  int format = audio_codec_ < 0 ? 0 : audio_codec_;
  return static_cast<uint8>((format & 0x0F) << 4 | rate | 0x02 | (channels_ > 1 ? 1 : 0));
}

int FLVWriter::genAdtsHeader(uint8* out, int frame_len) {
  // The leading :: is needed, because plain name lookup would find this member instead of the free
  // function.
  return ::genAdtsHeader(out, frame_len, sample_rate_, channels_, aac_profile_);
}

bool FLVWriter::WriteAacSeqInfo(unsigned ts) {
  audio_changed_ = false;
  if (audio_codec_ != kSoundAac) return true;
  uint8 body[4];
  // The packet type 0 in the second byte marks a configuration, which is followed by two bytes
  // describing rate, channels and profile.
  body[0] = AudioType();
  body[1] = 0;
  genAacDecInfo(reinterpret_cast<char*>(body + 2), sample_rate_, channels_, aac_profile_);
  return WriteTag(kTagAudio, ts, body, 4, nullptr, 0) == 0;
}

int FLVWriter::WriteAudio(uint8* data, int len, unsigned ts) {
  if (!io_.writable() || !data || len <= 0) return 0;
  unsigned t = getTime(ts);
  if (audio_codec_ == kSoundAac) {
    int rate = sample_rate_, channels = channels_, profile = 2;
    // FLV stores AAC without ADTS headers, so the 7 bytes are removed. Their values replace the
    // configured ones and, if different, request a new configuration.
    if (parseAdtsHeader(data, len, &rate, &channels, &profile)) {
      data += 7;
      len -= 7;
      if (rate != sample_rate_ || channels != channels_ || profile != aac_profile_) {
        sample_rate_ = rate;
        channels_ = channels;
        aac_profile_ = profile;
        audio_changed_ = true;
      }
    }
  }
  // The configuration must come before the frame that depends on it.
  if (audio_changed_ && !WriteAacSeqInfo(t)) return -1;
  uint8 hdr[2] = {AudioType(), 1};
  int hdr_len = audio_codec_ == kSoundAac ? 2 : 1;
  if (WriteTag(kTagAudio, t, hdr, hdr_len, data, len) != 0) return -1;
  NoteMedia(kTagAudio, t);
  return 0;
}

// Leaves the position at 13, where the first tag goes. The flags reflect the codecs known at the
// moment of the call.
bool FLVWriter::WriteHeader() {
  AutoLock lock(mutex_.get());
  if (!io_.writable()) return false;
  uint8 h[13];
  PutHeader(h, video_codec_, audio_codec_);
  return io_.Seek(0, SEEK_SET) == 0 && WriteAll(h, 13);
}

void FLVWriter::UpdateMetaArray(AS_ECMA_Array& arr) {
  // The end of the media, not the last frame's start: readers take it as the playing time.
  double end = MediaEnd();
  arr.UpdateVar("duration", new AS_Double(end / 1000.0));
  arr.UpdateVar("hasVideo", new AS_UInt8(video_codec_ != -1));
  arr.UpdateVar("width", new AS_Double(width_));
  arr.UpdateVar("height", new AS_Double(height_));
  arr.UpdateVar("framerate", new AS_Double(framerate_));
  arr.UpdateVar("videocodecid", new AS_Double(video_codec_));
  // kbit/s of 1024 bits, the unit FLV readers multiply back by.
  double video_bits = (video_bytes_ + old_video_bytes_) * 8.0;
  // 1,250,000 bytes over 10 s are 10,000,000 bits, or 976.56 in this unit. Bytes from the older
  // part of a continued file are included, and an end of 0 avoids the division.
  arr.UpdateVar("videodatarate",
                new AS_Double(end > 0 ? video_bits / 1024.0 / (end / 1000.0) : 0));
  arr.UpdateVar("hasAudio", new AS_UInt8(audio_codec_ != -1));
  arr.UpdateVar("audiocodecid", new AS_Double(audio_codec_));
  arr.UpdateVar("audiosamplerate", new AS_Double(sample_rate_));
  arr.UpdateVar("audiosamplesize", new AS_Double(16));
  arr.UpdateVar("stereo", new AS_UInt8(channels_ > 1));
  if (!build_index_) {
    arr.UpdateVar("hasKeyframes", new AS_UInt8(0));
    return;
  }
  AS_Value* entry = arr.Find("keyframes");
  AS_Object* index = entry ? dynamic_cast<AS_Object*>(entry->ASValue()) : nullptr;
  if (!index) {
    index = new AS_Object();
    arr.UpdateVar("keyframes", index);
  }
  // Fresh empty lists replace the old ones. WriteMetaData measures the array in this state and
  // then fills them.
  index->UpdateVar("filepositions", new AS_Strict_Array());
  index->UpdateVar("times", new AS_Strict_Array());
}

// Builds the metadata anew from the old entries plus current values, then either overwrites it in
// place or rewrites the file around it. The position ends up at the end of the file, ready for
// more tags.
bool FLVWriter::WriteMetaData() {
  AutoLock lock(mutex_.get());
  if (!io_.writable()) return false;
  int64 file_size = io_.Size();
  AS_String name("onMetaData");
  AS_ECMA_Array arr;
  int64 old = 0;
  FlvTag first;
  if (io_.Seek(9, SEEK_SET) == 9 && first.ReadHdr(io_, 0, file_size) &&
      first.GetType() == kTagScript) {
    // The whole old tag is 11 header bytes, the body and 4 trailing bytes, so 300 data bytes
    // occupy 315.
    old = first.GetDataSize() + 15;
    if (first.ReadBody(io_, 0)) ParseMetaBody(first, name, arr);
    name.text_ = "onMetaData";
  }
  UpdateMetaArray(arr);
  // Each key frame will add two 9-byte numbers, so the final size is known before the positions
  // that depend on it are stored.
  int64 size = name.Size() + static_cast<int64>(arr.Size()) + 18 * static_cast<int64>(keyframes_.size());
  int64 delta = size + 15 - old;
  if (build_index_) {
    AS_Value* index = arr.Find("keyframes")->ASValue();
    auto* positions = static_cast<AS_Strict_Array*>(index->Find("filepositions")->ASValue());
    auto* times = static_cast<AS_Strict_Array*>(index->Find("times")->ASValue());
    for (const auto& kf : keyframes_) {
      times->Add(new AS_Double(kf.first / 1000.0));
      // With no old metadata and a new size of 485, delta is 500, and a key frame at 13 is listed
      // at 513.
      positions->Add(new AS_Double(static_cast<double>(kf.second + delta)));
    }
  }
  if (size <= 0 || size > FlvTag::kMaxBody) return false;
  std::vector<uint8> body(static_cast<size_t>(size) + 32);
  AS_Bytestream bs(body.data(), body.size());
  if (name.Write(bs) != 0 || arr.Write(bs) != 0) return false;
  body.resize(bs.Position());

  bool ok;
  bool metadata_ends_file = file_size <= 13 + old;
  if (delta == 0 || metadata_ends_file) {
    // Nothing after the metadata moves: rewriting in place cannot lose data. Only a shrunk
    // metadata tag at the very end leaves stale bytes to cut; every tag after it stays.
    ok = WriteHeader() && io_.Seek(13, SEEK_SET) == 13 && WriteMetaTag(body);
    // The position is now just past the new tag, so whatever remains is left over from a longer
    // old one.
    if (ok && metadata_ends_file && file_size > io_.Pos()) ok = io_.Truncate(io_.Pos()) == 0;
  } else {
    ok = RewriteWithMetaData(body, old);
  }
  if (!ok) {
    write_failed_ = true;
    LOG(LS_ERROR) << "FLVWriter: metadata of " << path_ << " not written";
    return false;
  }
  std::map<uint64, int64> moved;
  // Done after the write succeeded, so the offsets match the file as it now stands and a later
  // call can start from them.
  for (const auto& kf : keyframes_) moved[kf.first] = kf.second + delta;
  keyframes_.swap(moved);
  io_.Seek(0, SEEK_END);
  return true;
}

bool FLVWriter::WriteMetaTag(const std::vector<uint8>& body) {
  return WriteTag(kTagScript, 0, nullptr, 0, body.data(), static_cast<int>(body.size())) == 0;
}

// Writes header, metadata and the old tags into a sibling file and renames it over the
// original, so an interruption leaves either the old file or the new one, never half of each.
bool FLVWriter::RewriteWithMetaData(const std::vector<uint8>& body, int64 old_size) {
  // An attached stream has no path and cannot be replaced this way. Flushing first gets pending
  // tags into the file before it is copied.
  if (path_.empty() || !io_.Flush()) return false;
  std::string tmp = path_ + ".meta-tmp";
  FILE* out = fopen(tmp.c_str(), "wb");
  if (!out) return false;
  struct stat st;
  // A newly created file gets default permissions, so the original's are copied before the rename
  // puts it in place.
  if (fstat(fileno(io_.file()), &st) == 0) fchmod(fileno(out), st.st_mode & 07777);
  uint8 h[13];
  PutHeader(h, video_codec_, audio_codec_);
  uint8 tag[11];
  tag[0] = kTagScript;
  UI24ToBytes(tag + 1, static_cast<uint32>(body.size()));
  // Clears timestamp, timestamp extension and stream id, 7 bytes in all.
  memset(tag + 4, 0, 7);
  uint8 prev[4];
  UI32ToBytes(prev, static_cast<uint32>(body.size() + 11));
  bool ok = fwrite(h, 1, 13, out) == 13 && fwrite(tag, 1, 11, out) == 11 &&
            fwrite(body.data(), 1, body.size(), out) == body.size() && fwrite(prev, 1, 4, out) == 4;
  // Copying starts after the old metadata tag; with none, old_size is 0 and every tag from 13 on
  // is copied.
  if (ok) ok = io_.Seek(13 + old_size, SEEK_SET) == 13 + old_size;
  std::vector<uint8> block(1 << 16);
  while (ok) {
    int n = io_.Read(block.data(), static_cast<int>(block.size()));
    if (n <= 0) break;
    ok = fwrite(block.data(), 1, n, out) == static_cast<size_t>(n);
  }
  // The read loop ends the same way for end of file and for an error, so ferror tells them apart.
  // The data is synced before the rename so that the new name cannot point to contents not yet on
  // disk.
  ok = ok && !ferror(io_.file()) && fflush(out) == 0 && fsync(fileno(out)) == 0;
  ok = fclose(out) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // The open handle still refers to the replaced file, so later tags would be lost without
  // reopening by path.
  io_.Close();
  return io_.Open(path_.c_str(), FLVIO::kAppend);
}

void FLVWriter::buildKeyFrame() {
  AutoLock lock(mutex_.get());
  keyframes_.clear();
  // The walk moves the file position, so it is saved here and restored at the end.
  int64 here = io_.Pos();
  int64 limit = FileLimit();
  FlvTag tag(16);
  if (io_.Seek(9, SEEK_SET) == 9) {
    while (tag.ReadHdr(io_, 2, limit)) {
      if (IsKeyPicture(tag)) {
        // Stores the tag header's offset, 4 past the size field, as WriteVideo does. If two key
        // pictures share a timestamp, the later one stays.
        keyframes_[tag.GetTimeStamp()] = tag.TagPos(io_) + 4;
      }
      if (!tag.SkipBody(io_)) break;
    }
  }
  if (here >= 0) io_.Seek(here, SEEK_SET);
}
