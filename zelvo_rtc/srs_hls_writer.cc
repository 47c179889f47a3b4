/*
 * Packs H.264 and ADTS AAC into numbered MPEG-TS segments and keeps an M3U8 playlist of the
 * finished ones. Open starts segment 1; WriteVideo and WriteAudio check before writing a frame
 * whether the segment is due, and SwitchAt then ends it, which rewrites the playlist, and opens
 * the next. Close lists the last segment and adds the end mark. The methods call each other while
 * lock_ is held, which works because rtc::CriticalSection may be entered again by the same thread.
 */
#include "zelvo_rtc/srs_hls_writer.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/kernel/srs_kernel_file.h"
#include "webrtc/base/logging.h"

namespace {

const size_t kPathBufferSize = 264;

bool HasControlChars(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Playlist lines end at LF; nothing inside a line may break it.
std::string SafeLine(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

SrsTsWriter::SrsTsWriter(SrsCodecAudio audio, SrsCodecVideo video)
    : SrsTSMuxer(new SrsFileWriter(), new SrsTsContext(), audio, video) {}

SrsTsWriter::~SrsTsWriter() {
  // The file is closed while its writer still exists. Both objects were created in the constructor
  // and are owned here; the pointers are cleared so the base class is left none that dangle.
  close();
  delete writer_;
  delete context_;
  writer_ = nullptr;
  context_ = nullptr;
}

void SrsTsWriter::Stamp(int64_t ts_ms) {
  if (!started_) {
    started_ = true;
    first_ts_ = ts_ms;
  }
  last_ts_ = ts_ms;
}

int64_t SrsTsWriter::duration(int64_t ts_ms) const {
  if (!started_) return 0;
  return ts_ms < 0 ? last_ts_ - first_ts_ : ts_ms - first_ts_;
}

void SrsTsWriter::Track::Add(int64_t ts) {
  // After stamps 0, 40 and 80, last is 80 and step 40. A repeated or older stamp changes nothing.
  if (last >= 0 && ts > last) step = ts - last;
  if (ts > last) last = ts;
}

int64_t SrsTsWriter::media_duration() const {
  if (!started_) return 0;
  int64_t end = last_ts_;
  for (const Track* t : {&video_, &audio_}) {
    // Video at 0, 40, 80 ends at 120 and sound at 0, 64 ends at 128, so the media lasts 128 ms,
    // though the last stamp may be 80.
    if (t->last >= 0) end = std::max(end, t->last + t->step);
  }
  return end - first_ts_;
}

int SrsTsWriter::write_video(int64_t ts_ms, const char* data, int len, bool keyframe) {
  if (!data || len <= 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  Stamp(ts_ms);
  video_.Add(ts_ms);
  SrsTsMessage msg;
  msg.sid = SRS_TS_PES_VIDEO;
  // MPEG-TS counts time at 90 kHz: 40 ms become 3600 ticks.
  msg.dts = msg.pts = msg.start_pts = ts_ms * 90;
  msg.write_pcr = keyframe;
  msg.payload.append(data, len);
  ++video_count_;
  return SrsTSMuxer::write_video(&msg);
}

int SrsTsWriter::write_audio(int64_t ts_ms, const char* data, int len) {
  if (!data || len <= 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  Stamp(ts_ms);
  audio_.Add(ts_ms);
  update_acodec(SrsCodecAudioAAC);
  SrsTsMessage msg;
  msg.sid = SRS_TS_PES_AUDIO;
  msg.dts = msg.pts = msg.start_pts = ts_ms * 90;
  msg.payload.append(data, len);
  ++audio_count_;
  return SrsTSMuxer::write_audio(&msg);
}

SrsHlsWriter::~SrsHlsWriter() {
  rtc::CritScope cs(&lock_);
  writer_.reset();
}

bool SrsHlsWriter::Open(const char* dir, const char* name, int window, int segment_length) {
  rtc::CritScope cs(&lock_);
  if (!dir || !name || HasControlChars(dir) || HasControlChars(name)) {
    LOG(LS_ERROR) << "Open" << ": " << "args error";
    return false;
  }
  dir_ = dir;
  name_ = name;
  window_ = window;
  segment_length_ = segment_length;
  index_ = 1;
  segments_.clear();
  LOG(LS_INFO) << "Open" << ": " << dir_ << " " << name_ << " window=" << window << " segment=" << segment_length;
  return InitTs(1);
}

bool SrsHlsWriter::InitTs(int index) {
  rtc::CritScope cs(&lock_);
  char path[kPathBufferSize];
  int n = snprintf(path, sizeof(path), "%s%c%s-%d.ts", dir_.c_str(), '/', name_.c_str(), index);
  // snprintf returns the length it wanted, so 264 or more means a cut path that would name another
  // file. No segment is open then and writes return -1.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    LOG(LS_WARNING) << "InitTs " << dir_ << " path too long";
    writer_.reset();
    return false;
  }
  return InitTs(path);
}

bool SrsHlsWriter::InitTs(const char* path) {
  rtc::CritScope cs(&lock_);
  writer_.reset();
  if (!path) return false;
  std::unique_ptr<SrsTsWriter> writer(new SrsTsWriter(SrsCodecAudioAAC, SrsCodecVideoAVC));
  if (writer->open(path) != ERROR_SUCCESS) {
    LOG(LS_WARNING) << "InitTs " << path << " error";
    return false;
  }
  writer_ = std::move(writer);
  return true;
}

int SrsHlsWriter::WriteVideo(char* data, int len, unsigned ts, bool keyframe) {
  rtc::CritScope cs(&lock_);
  if (!writer_) {
    LOG(LS_WARNING) << "WriteVideo without tsWriter, skip it. " << len;
    return -1;
  }
  // With 10000 ms segments, one that began at 0 is due at 10000. Only a key frame cuts there; it
  // goes into the new segment and its time ends the old one. Other pictures are still added to the
  // old one.
  bool due = writer_->duration(ts) >= segment_length_;
  if (due && keyframe) {
    SwitchAt(false, nullptr, ts);
    if (!writer_) return -1;
    writer_->write_video(ts, data, len, true);
    return 0;
  }
  if (writer_->video_count() > 0 || keyframe) {
    writer_->write_video(ts, data, len, keyframe);
    return due ? 1 : 0;
  }
  // A segment that holds video starts with a key frame, also when it is already due.
  LOG(LS_WARNING) << "WriteVideo wait for first keyFrame, skip " << len;
  return 1;
}

int SrsHlsWriter::WriteAudio(char* data, int len, unsigned ts) {
  rtc::CritScope cs(&lock_);
  if (!writer_) {
    LOG(LS_WARNING) << "WriteAudio without tsWriter, skip it. " << len;
    return -1;
  }
  // Sound cuts a segment only while it holds no video; otherwise the cut waits for a key frame in
  // WriteVideo.
  if (writer_->video_count() == 0 && writer_->duration(ts) >= segment_length_) {
    SwitchAt(false, nullptr, ts);
    if (!writer_) return -1;
  }
  writer_->write_audio(ts, data, len);
  return 0;
}

// A segment lasts until the next one begins, or until its last frames end: the time of its
// last frame alone falls a frame short, and the playlist's total short of the media.
void SrsHlsWriter::EndSegment(bool discontinuity, int64_t end_ms) {
  if (!writer_) return;
  if (writer_->video_count() + writer_->audio_count() > 0) {
    int64_t ms = end_ms >= 0 ? writer_->duration(end_ms) : writer_->media_duration();
    // If the next frame's stamp lies before the last one written, the end it gives is too short,
    // so the written media decides.
    if (ms < writer_->duration(-1)) ms = writer_->media_duration();
    segments_.push_back({ms / 1000.0, index_, description_, discontinuity});
  }
  writer_.reset();
  // A window of 0 or less keeps every segment listed. Dropped entries leave only the list; their
  // files stay on disk.
  if (window_ > 0) {
    while (segments_.size() > static_cast<size_t>(window_)) segments_.pop_front();
  }
  if (!segments_.empty()) WritePlaylist(false);
}

bool SrsHlsWriter::SwitchTs(bool discontinuity, const char* description) {
  return SwitchAt(discontinuity, description, -1);
}

bool SrsHlsWriter::SwitchAt(bool discontinuity, const char* description, int64_t end_ms) {
  rtc::CritScope cs(&lock_);
  EndSegment(discontinuity, end_ms);
  // Set after EndSegment, so the text belongs to the segment that starts now.
  if (description) description_ = description;
  ++index_;
  return InitTs(index_);
}

void SrsHlsWriter::Close() {
  rtc::CritScope cs(&lock_);
  LOG(LS_INFO) << "Close" << ": " << name_;
  EndSegment(false, -1);
  if (!segments_.empty()) WritePlaylist(true);
}

std::string SrsHlsWriter::PlaylistPath() const { return dir_ + '/' + name_ + ".m3u8"; }

void SrsHlsWriter::WritePlaylist(bool ended) {
  // No listed duration may exceed the target: with 10000 ms segments it is 10, but one of 10.24 s
  // raises it to 11.
  int target = static_cast<int>(std::ceil(segment_length_ / 1000.0));
  for (const HlsSegment& s : segments_) {
    int whole = static_cast<int>(std::ceil(s.duration));
    if (whole > target) target = whole;
  }
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-ALLOW-CACHE:YES\n";
  // The first listed index: a window of 3 after segment 7 lists 5 to 7 and gives 5. Callers make
  // sure the list is not empty.
  text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(segments_.front().index) + "\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string(target) + "\n";
  for (const HlsSegment& s : segments_) {
    if (s.discontinuity) text += "#EXT-X-DISCONTINUITY\n";
    char extinf[64];
    snprintf(extinf, sizeof(extinf), "#EXTINF:%.3f, ", s.duration);
    text += extinf;
    text += s.description.empty() ? std::string("no desc") : SafeLine(s.description);
    text += "\n";
    text += name_ + "-" + std::to_string(s.index) + ".ts\n";
  }
  if (ended) text += "#EXT-X-ENDLIST\n";

  // Readers polling the playlist must never see it half written.
  std::string path = PlaylistPath();
  std::string temp = path + ".tmp";
  SrsFileWriter file;
  int ret = file.open(temp);
  if (ret != ERROR_SUCCESS) {
    LOG(LS_ERROR) << "open m3u8 file " << temp << " failed. ret=" << ret;
    return;
  }
  ret = file.write(text.data(), text.size(), nullptr);
  file.close();
  if (ret != ERROR_SUCCESS) {
    LOG(LS_ERROR) << "write m3u8 failed. ret=" << ret;
    remove(temp.c_str());
    return;
  }
  // The temporary file lies in the same directory, so rename swaps the playlist in one step.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    LOG(LS_ERROR) << "write m3u8 failed. ret=" << ERROR_SYSTEM_FILE_WRITE;
    remove(temp.c_str());
  }
}
