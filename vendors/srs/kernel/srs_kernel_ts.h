#ifndef SRS_KERNEL_TS_H_
#define SRS_KERNEL_TS_H_

#include <cstdint>
#include <map>
#include <string>

#include "vendors/srs/kernel/srs_kernel_codec.h"
#include "vendors/srs/kernel/srs_kernel_stream.h"

class SrsFileWriter;

// Transport-stream constants.
enum {
  SRS_TS_PACKET_SIZE = 188,
  SRS_TS_PID_PAT = 0x0000,
  SRS_TS_PID_PMT = 0x1001,
  SRS_TS_PID_VIDEO = 0x0100,
  SRS_TS_PID_AUDIO = 0x0101,
  SRS_TS_STREAM_VIDEO_H264 = 0x1B,
  SRS_TS_STREAM_AUDIO_AAC = 0x0F,
  SRS_TS_PES_VIDEO = 0xE0,
  SRS_TS_PES_AUDIO = 0xC0,
};

// One PES to be written: times in the 90 kHz clock, the elementary-stream payload.
class SrsTsMessage {
 public:
  bool write_pcr = false;
  int64_t dts = 0;
  int64_t pts = 0;
  int64_t start_pts = 0;
  int sid = 0;
  SrsSimpleBuffer payload;
};

// Per-output state: continuity counters and whether PAT/PMT went out. One thread at a time.
class SrsTsContext {
 public:
  // Writes PAT/PMT first when needed, then the PES as 188-byte packets.
  int encode(SrsFileWriter* writer, SrsTsMessage* msg, SrsCodecVideo vc, SrsCodecAudio ac);
  // A new file needs PAT/PMT again.
  void reset() { ready_ = false; }

 private:
  int encode_pat_pmt(SrsFileWriter* writer, SrsCodecVideo vc, SrsCodecAudio ac);
  int encode_pes(SrsFileWriter* writer, SrsTsMessage* msg, int pid, bool video_pcr);
  int write_section(SrsFileWriter* writer, int pid, const uint8_t* section, int size);
  uint8_t next_cc(int pid) { return static_cast<uint8_t>(cc_[pid]++ & 0x0F); }

  bool ready_ = false;
  bool has_video_ = false;
  std::map<int, unsigned> cc_;
  std::string out_;
};

// Writes H.264 and AAC PES messages into one MPEG-TS file. The writer and context are not owned.
// One thread at a time.
class SrsTSMuxer {
 public:
  SrsTSMuxer(SrsFileWriter* writer, SrsTsContext* context, SrsCodecAudio ac, SrsCodecVideo vc);
  virtual ~SrsTSMuxer();
  virtual int open(const std::string& path);
  virtual int update_acodec(SrsCodecAudio ac);
  virtual int write_audio(SrsTsMessage* audio);
  virtual int write_video(SrsTsMessage* video);
  virtual void close();
  virtual SrsCodecVideo video_codec() { return vcodec_; }
  virtual SrsCodecAudio audio_codec() { return acodec_; }

 protected:
  SrsFileWriter* writer_;
  SrsTsContext* context_;
  SrsCodecAudio acodec_;
  SrsCodecVideo vcodec_;
  std::string path_;
};

// Turns FLV audio/video tag payloads (AAC, AVC) into MPEG-TS through a muxer it owns.
// One thread at a time.
class SrsTsEncoder {
 public:
  SrsTsEncoder() = default;
  ~SrsTsEncoder();
  SrsTsEncoder(const SrsTsEncoder&) = delete;
  SrsTsEncoder& operator=(const SrsTsEncoder&) = delete;

  // Opens a new muxer (AAC, H.264) on `path` through `writer` (not owned; must not be null).
  int initialize(SrsFileWriter* writer, const char* path);
  // The same for the streams given; a codec other than AAC or H.264 declares no such stream.
  int initialize(SrsFileWriter* writer, const char* path, SrsCodecAudio ac, SrsCodecVideo vc);
  int write_audio(int64_t timestamp, char* data, int size);
  int write_video(int64_t timestamp, char* data, int size);

 private:
  SrsFileWriter* writer_ = nullptr;
  SrsTSMuxer* muxer_ = nullptr;
  SrsTsContext context_;
  SrsAvcAacCodec codec_;
  SrsCodecSample sample_;
};

#endif  // SRS_KERNEL_TS_H_
