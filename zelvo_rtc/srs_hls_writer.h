#ifndef ZELVO_RTC_SRS_HLS_WRITER_H_
#define ZELVO_RTC_SRS_HLS_WRITER_H_

#include <stdint.h>

#include <list>
#include <memory>
#include <string>

#include "vendors/srs/kernel/srs_kernel_ts.h"
#include "webrtc/base/criticalsection.h"

// One finished segment as listed in the playlist.
struct HlsSegment {
  double duration;  // seconds
  int index;
  std::string description;
  bool discontinuity;
};

// MPEG-TS muxer that takes raw H.264 access units (Annex-B) and ADTS frames with millisecond
// times; owns its file writer and context. One thread at a time (SrsHlsWriter's lock).
class SrsTsWriter : public SrsTSMuxer {
 public:
  SrsTsWriter(SrsCodecAudio audio, SrsCodecVideo video);
  ~SrsTsWriter() override;

  using SrsTSMuxer::write_audio;
  using SrsTSMuxer::write_video;
  int write_video(int64_t ts_ms, const char* data, int len, bool keyframe);
  int write_audio(int64_t ts_ms, const char* data, int len);
  // ms since the first timestamp at ts_ms; a negative ts_ms gives last - first.
  int64_t duration(int64_t ts_ms) const;
  // ms from the first timestamp to where the written media ends: the newest frame of each
  // stream plus the spacing seen before it.
  int64_t media_duration() const;
  int video_count() const { return video_count_; }
  int audio_count() const { return audio_count_; }

 private:
  void Stamp(int64_t ts_ms);
  struct Track {
    int64_t last = -1;
    int64_t step = 0;
    void Add(int64_t ts);
  };

  int audio_count_ = 0;
  int video_count_ = 0;
  // A stream may well start at 0 ms, so "no timestamp yet" is a flag of its own.
  bool started_ = false;
  int64_t first_ts_ = 0;
  int64_t last_ts_ = 0;
  Track video_, audio_;
};

// Cuts H.264 access units and ADTS AAC frames into numbered .ts segments with an M3U8 playlist
// beside them. Every public call takes lock_, so audio and video may come from different threads.
class SrsHlsWriter {
 public:
  SrsHlsWriter() = default;
  ~SrsHlsWriter();
  SrsHlsWriter(const SrsHlsWriter&) = delete;
  SrsHlsWriter& operator=(const SrsHlsWriter&) = delete;

  // segment_length is in milliseconds.
  bool Open(const char* dir, const char* name, int window, int segment_length);
  // 0 written, 1 written into a segment that is due to end (or dropped before a key frame),
  // -1 no segment open.
  int WriteVideo(char* data, int len, unsigned ts, bool keyframe);
  int WriteAudio(char* data, int len, unsigned ts);
  bool SwitchTs(bool discontinuity, const char* description);
  // Lists the last segment and writes the final playlist.
  void Close();
  bool InitTs(int index);
  bool InitTs(const char* path);

 private:
  // end_ms: where the segment's media ends (the next segment's first frame), -1 when unknown.
  void EndSegment(bool discontinuity, int64_t end_ms);
  bool SwitchAt(bool discontinuity, const char* description, int64_t end_ms);
  void WritePlaylist(bool ended);
  std::string PlaylistPath() const;

  rtc::CriticalSection lock_;
  std::unique_ptr<SrsTsWriter> writer_;
  int index_ = 1;
  std::string dir_;
  std::string name_;
  std::string description_;
  std::list<HlsSegment> segments_;
  int window_ = -1;
  int segment_length_ = 0;
};

#endif  // ZELVO_RTC_SRS_HLS_WRITER_H_
