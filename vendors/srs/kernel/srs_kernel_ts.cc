/*
 * Converts an FLV file to MPEG-TS. srs_flv2ts scans the tags for the streams present, then
 * ConvertTags feeds each audio or video body to SrsTsEncoder, which demuxes it, builds one
 * SrsTsMessage and passes it through SrsTSMuxer to SrsTsContext. The context writes the PAT and
 * PMT before the first message of a file, then cuts each PES into 188-byte packets. Its continuity
 * counters are kept per PID and shared by tables and media. The muxer must be opened before
 * anything is written.
 */
#include "vendors/srs/kernel/srs_kernel_ts.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "vendors/flv/FlvWrite/bitstream.h"
#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/kernel/srs_kernel_file.h"
#include "vendors/srs/libs/srs_librtmp.h"

namespace {

// Bitwise CRC used by PAT and PMT sections: most significant bit first, starting from all ones,
// with no final inversion. The common reflected CRC-32 gives different values, so it cannot be
// swapped in.
uint32_t Crc32Mpeg(const uint8_t* data, int size) {
  uint32_t crc = 0xFFFFFFFF;
  for (int i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// 5-byte PTS/DTS field with its 4-bit prefix and marker bits.
uint8_t* PutTimestamp(uint8_t* p, int prefix, int64_t ts) {
  // Keeps 33 bits, so time wraps at 2^33 ticks. They are split 3, 15 and 15, each group followed
  // by a marker bit of 1. With prefix 2, ts 90000 becomes 21 00 05 BF 21.
  uint64_t v = static_cast<uint64_t>(ts) & 0x1FFFFFFFFULL;
  p[0] = static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 0x01);
  p[1] = static_cast<uint8_t>(v >> 22);
  p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 0x01);
  p[3] = static_cast<uint8_t>(v >> 7);
  p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 0x01);
  return p + 5;
}

const int kAccessUnitDelimiterSize = 6;
const char kAccessUnitDelimiter[kAccessUnitDelimiterSize] = {0, 0, 0, 1, 0x09, static_cast<char>(0xF0)};
const char kStartCode[4] = {0, 0, 0, 1};

}  // namespace

// Sends a whole section in one packet, so it may hold at most 183 bytes: 188 less the 4-byte
// header and the pointer field. The largest section built here is 26 bytes. Bytes after the
// section keep the 0xFF fill, which readers take as stuffing.
int SrsTsContext::write_section(SrsFileWriter* writer, int pid, const uint8_t* section, int size) {
  uint8_t pkt[SRS_TS_PACKET_SIZE];
  memset(pkt, 0xFF, sizeof(pkt));
  pkt[0] = 0x47;
  pkt[1] = static_cast<uint8_t>(0x40 | ((pid >> 8) & 0x1F));
  pkt[2] = static_cast<uint8_t>(pid);
  pkt[3] = static_cast<uint8_t>(0x10 | next_cc(pid));
  pkt[4] = 0;  // pointer field
  memcpy(pkt + 5, section, size);
  return writer->write(pkt, sizeof(pkt), nullptr);
}

int SrsTsContext::encode_pat_pmt(SrsFileWriter* writer, SrsCodecVideo vc, SrsCodecAudio ac) {
  // The length byte 0x0D counts what follows it: 9 more bytes here plus the 4-byte CRC. It is
  // fixed by hand, so adding a program entry means changing it, the array size and the CRC offset
  // together.
  uint8_t pat[16] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                     static_cast<uint8_t>(0xE0 | (SRS_TS_PID_PMT >> 8)), static_cast<uint8_t>(SRS_TS_PID_PMT)};
  uint32_t crc = Crc32Mpeg(pat, 12);
  srs_put_u32(reinterpret_cast<char*>(pat + 12), crc);
  int ret = write_section(writer, SRS_TS_PID_PAT, pat, 16);
  if (ret != ERROR_SUCCESS) return ret;

  // Set before the media is encoded because encode() reads it when it decides which PID carries
  // the PCR; it must agree with pcr_pid in the PMT.
  has_video_ = vc == SrsCodecVideoAVC;
  int pcr_pid = has_video_ ? SRS_TS_PID_VIDEO : SRS_TS_PID_AUDIO;
  uint8_t pmt[64];
  int n = 0;
  pmt[n++] = 0x02;
  n += 2;  // section length below
  pmt[n++] = 0x00;
  pmt[n++] = 0x01;  // program number
  pmt[n++] = 0xC1;
  pmt[n++] = 0x00;
  pmt[n++] = 0x00;
  pmt[n++] = static_cast<uint8_t>(0xE0 | (pcr_pid >> 8));
  pmt[n++] = static_cast<uint8_t>(pcr_pid);
  pmt[n++] = 0xF0;
  pmt[n++] = 0x00;  // no program info
  if (has_video_) {
    uint8_t es[5] = {SRS_TS_STREAM_VIDEO_H264, static_cast<uint8_t>(0xE0 | (SRS_TS_PID_VIDEO >> 8)),
                     static_cast<uint8_t>(SRS_TS_PID_VIDEO), 0xF0, 0x00};
    memcpy(pmt + n, es, 5);
    n += 5;
  }
  if (ac == SrsCodecAudioAAC) {
    uint8_t es[5] = {SRS_TS_STREAM_AUDIO_AAC, static_cast<uint8_t>(0xE0 | (SRS_TS_PID_AUDIO >> 8)),
                     static_cast<uint8_t>(SRS_TS_PID_AUDIO), 0xF0, 0x00};
    memcpy(pmt + n, es, 5);
    n += 5;
  }
  // Counts the bytes after the length field, CRC included. With both streams n is 22, giving 23;
  // with one stream n is 17, giving 18.
  int section_length = n - 3 + 4;
  pmt[1] = static_cast<uint8_t>(0xB0 | (section_length >> 8));
  pmt[2] = static_cast<uint8_t>(section_length);
  // The CRC covers the length bytes, so it can be computed only once they are filled in.
  crc = Crc32Mpeg(pmt, n);
  srs_put_u32(reinterpret_cast<char*>(pmt + n), crc);
  n += 4;
  return write_section(writer, SRS_TS_PID_PMT, pmt, n);
}

int SrsTsContext::encode(SrsFileWriter* writer, SrsTsMessage* msg, SrsCodecVideo vc, SrsCodecAudio ac) {
  if (!writer || !msg) return ERROR_SYSTEM_INVALID_ARGUMENT;
  // The codecs matter only on the first call after reset(), when the tables are built. ready_ is
  // set after both tables are written, so a failure makes the next call send them again.
  if (!ready_) {
    int ret = encode_pat_pmt(writer, vc, ac);
    if (ret != ERROR_SUCCESS) return ret;
    ready_ = true;
  }
  bool video = msg->sid == SRS_TS_PES_VIDEO;
  // A message whose sid is not the video one goes out on the audio PID.
  int pid = video ? SRS_TS_PID_VIDEO : SRS_TS_PID_AUDIO;
  // The PCR rides on the video PID when there is video, else on audio.
  bool pcr = video ? msg->write_pcr : (!has_video_ && msg->write_pcr);
  return encode_pes(writer, msg, pid, pcr);
}

// Builds the PES header, then packs header and payload into packets gathered in out_, and hands
// them to the writer in one call. An empty payload is refused before any continuity counter moves.
int SrsTsContext::encode_pes(SrsFileWriter* writer, SrsTsMessage* msg, int pid, bool pcr) {
  int payload_size = msg->payload.length();
  if (payload_size <= 0) return ERROR_TS_MESSAGE;
  const uint8_t* payload = reinterpret_cast<const uint8_t*>(msg->payload.bytes());

  uint8_t pes[19];
  // DTS is left out when it equals PTS, which shortens the header from 19 bytes to 14. The flags
  // in pes[7], the length in pes[8] and the timestamp prefixes (2 for a lone PTS, 3 then 1 for a
  // pair) all have to follow this choice.
  bool with_dts = msg->dts != msg->pts;
  int header_data = with_dts ? 10 : 5;
  int pes_header = 9 + header_data;
  pes[0] = 0;
  pes[1] = 0;
  pes[2] = 1;
  pes[3] = static_cast<uint8_t>(msg->sid);
  // Counts the bytes after the length field: 3 fixed header bytes, the timestamps and the payload.
  // A 200-byte audio payload with only a PTS gives 208.
  int pes_len = payload_size + 3 + header_data;
  // Video PES may exceed 16 bits; 0 means unbounded there.
  if (pes_len > 0xFFFF || msg->sid == SRS_TS_PES_VIDEO) pes_len = 0;
  pes[4] = static_cast<uint8_t>(pes_len >> 8);
  pes[5] = static_cast<uint8_t>(pes_len);
  pes[6] = 0x80;
  pes[7] = with_dts ? 0xC0 : 0x80;
  pes[8] = static_cast<uint8_t>(header_data);
  uint8_t* p = PutTimestamp(pes + 9, with_dts ? 3 : 2, msg->pts);
  if (with_dts) PutTimestamp(p, 1, msg->dts);

  int total = pes_header + payload_size;
  out_.clear();
  // Two spare packets cover the rounded-down division and the 8 bytes a PCR takes, so the appends
  // below do not reallocate.
  out_.reserve((static_cast<size_t>(total) / 184 + 2) * SRS_TS_PACKET_SIZE);
  int written = 0;  // bytes of PES header + payload emitted
  bool first = true;
  while (written < total) {
    uint8_t pkt[SRS_TS_PACKET_SIZE];
    pkt[0] = 0x47;
    pkt[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    pkt[2] = static_cast<uint8_t>(pid);
    int left = total - written;
    int adaptation = 0;  // bytes of adaptation field including its length byte
    bool write_pcr = first && pcr;
    if (write_pcr) adaptation = 8;
    int room = 184 - adaptation;
    // TS packets have a fixed size, so a short tail is padded through the adaptation field, not
    // after the payload. With 100 bytes left and no PCR, adaptation is 84. With a PCR, room is 176
    // and adaptation grows from 8 to the same 84.
    if (left < room) adaptation += room - left;  // stuffing in the last packet
    // Each packet carries at least one payload byte, so the counter advances for each one. Readers
    // take a gap in the 4-bit sequence as packet loss.
    pkt[3] = static_cast<uint8_t>((adaptation > 0 ? 0x30 : 0x10) | next_cc(pid));
    uint8_t* q = pkt + 4;
    if (adaptation > 0) {
      // The length byte does not count itself. When exactly 183 bytes are left, adaptation is 1:
      // this byte is 0 and there is no flags byte to write.
      q[0] = static_cast<uint8_t>(adaptation - 1);
      if (adaptation > 1) {
        q[1] = write_pcr ? 0x10 : 0x00;
        int fill_from = 2;
        if (write_pcr) {
          // The PCR base is the frame's DTS in the same 90 kHz clock, cut to 33 bits. The low bit
          // shares q[6] with reserved ones, and the 27 MHz extension stays 0.
          uint64_t base = static_cast<uint64_t>(msg->dts) & 0x1FFFFFFFFULL;
          q[2] = static_cast<uint8_t>(base >> 25);
          q[3] = static_cast<uint8_t>(base >> 17);
          q[4] = static_cast<uint8_t>(base >> 9);
          q[5] = static_cast<uint8_t>(base >> 1);
          q[6] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
          q[7] = 0x00;
          fill_from = 8;
        }
        memset(q + fill_from, 0xFF, adaptation - fill_from);
      }
      q += adaptation;
    }
    int n = 184 - adaptation;
    // Treats header and payload as one run of bytes. The header is at most 19 bytes, so it ends
    // inside the first packet even when a PCR leaves room for only 176.
    for (int i = 0; i < n; ++i, ++written) {
      *q++ = written < pes_header ? pes[written] : payload[written - pes_header];
    }
    out_.append(reinterpret_cast<char*>(pkt), sizeof(pkt));
    first = false;
  }
  return writer->write(out_.data(), out_.size(), nullptr);
}

SrsTSMuxer::SrsTSMuxer(SrsFileWriter* writer, SrsTsContext* context, SrsCodecAudio ac, SrsCodecVideo vc)
    : writer_(writer), context_(context), acodec_(ac), vcodec_(vc) {}

// Closes the writer but does not delete it, so the writer must outlive the muxer.
SrsTSMuxer::~SrsTSMuxer() { close(); }

int SrsTSMuxer::open(const std::string& path) {
  if (!writer_ || !context_) return ERROR_SYSTEM_INVALID_ARGUMENT;
  path_ = path;
  // The writer may still hold an earlier file, so it is closed before the next is opened. The
  // reset makes the new file begin with its own PAT and PMT; the continuity counters carry on from
  // their last values.
  close();
  context_->reset();
  return writer_->open(path);
}

int SrsTSMuxer::update_acodec(SrsCodecAudio ac) {
  // Only stored. It reaches the output through the PMT, so a change made after the first message
  // does not alter the tables already written.
  acodec_ = ac;
  return ERROR_SUCCESS;
}

int SrsTSMuxer::write_audio(SrsTsMessage* audio) {
  if (!writer_ || !writer_->is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  return context_->encode(writer_, audio, vcodec_, acodec_);
}

int SrsTSMuxer::write_video(SrsTsMessage* video) {
  if (!writer_ || !writer_->is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  return context_->encode(writer_, video, vcodec_, acodec_);
}

void SrsTSMuxer::close() {
  if (writer_) writer_->close();
}

SrsTsEncoder::~SrsTsEncoder() { delete muxer_; }

int SrsTsEncoder::initialize(SrsFileWriter* writer, const char* path) {
  return initialize(writer, path, SrsCodecAudioAAC, SrsCodecVideoAVC);
}

int SrsTsEncoder::initialize(SrsFileWriter* writer, const char* path, SrsCodecAudio ac, SrsCodecVideo vc) {
  if (!writer || !path) return ERROR_SYSTEM_INVALID_ARGUMENT;
  writer_ = writer;
  // Deleting the old muxer closes the writer it was given, so on a repeated call that earlier
  // writer must still exist. If the open below fails, the new muxer stays in place and later
  // writes depend on its is_open() check.
  delete muxer_;
  muxer_ = new SrsTSMuxer(writer_, &context_, ac, vc);
  return muxer_->open(path);
}

// Wraps each raw AAC unit of the tag in a 7-byte ADTS header and sends them all as one PES with a
// single timestamp. Sequence headers produce no output.
int SrsTsEncoder::write_audio(int64_t timestamp, char* data, int size) {
  if (!muxer_) return ERROR_SYSTEM_FILE_NOT_OPEN;
  int ret = codec_.audio_aac_demux(data, size, &sample_);
  if (ret != ERROR_SUCCESS) return ret;
  if (sample_.aac_packet_type == SrsCodecAudioTypeSequenceHeader) return ERROR_SUCCESS;
  if (!codec_.aac_ready) return ERROR_SUCCESS;  // raw audio before its configuration cannot be framed
  SrsTsMessage msg;
  msg.sid = SRS_TS_PES_AUDIO;
  // FLV milliseconds become 90 kHz ticks: 1000 ms is 90000. Audio is not reordered, so DTS equals
  // PTS and the PES carries only the PTS.
  msg.dts = msg.pts = msg.start_pts = timestamp * 90;
  for (const SrsCodecSampleUnit& unit : sample_.units) {
    int frame_length = unit.size + 7;
    // The ADTS length field has 13 bits and includes the header, so a unit may have at most 8184
    // bytes. Failing here drops the whole tag, since nothing has reached the muxer yet.
    if (frame_length > 0x1FFF) return ERROR_AAC_DATA_INVALID;
    uint8 adts[7];
    genAdtsHeader(adts, unit.size, GetAAcSampleRate(codec_.aac_sample_rate_index), codec_.aac_channels,
                  codec_.aac_object);
    msg.payload.append(reinterpret_cast<char*>(adts), 7);
    msg.payload.append(unit.bytes, unit.size);
  }
  if (msg.payload.length() == 0) return ERROR_SUCCESS;
  return muxer_->write_audio(&msg);
}

int SrsTsEncoder::write_video(int64_t timestamp, char* data, int size) {
  if (!muxer_) return ERROR_SYSTEM_FILE_NOT_OPEN;
  int ret = codec_.video_avc_demux(data, size, &sample_);
  if (ret != ERROR_SUCCESS) return ret;
  // Command frames (type 5) and sequence headers carry no picture.
  if (sample_.frame_type == 5 || sample_.avc_packet_type != SrsCodecVideoAVCTypeNALU) return ERROR_SUCCESS;
  if (sample_.units.empty()) return ERROR_SUCCESS;
  SrsTsMessage msg;
  msg.sid = SRS_TS_PES_VIDEO;
  // The tag time is the decode time, and cts shifts it to the presentation time. A tag at 40 ms
  // with cts 80 gets DTS 3600 and PTS 10800.
  msg.dts = timestamp * 90;
  msg.pts = msg.start_pts = (timestamp + sample_.cts) * 90;
  msg.write_pcr = sample_.frame_type == SrsCodecVideoAVCFrameKeyFrame;
  msg.payload.append(kAccessUnitDelimiter, kAccessUnitDelimiterSize);
  // A separate pass is needed because stored parameter sets must go ahead of the picture's units,
  // and they are added only if the tag brings no SPS of its own.
  bool has_sps = false;
  for (const SrsCodecSampleUnit& unit : sample_.units) {
    if ((unit.bytes[0] & 0x1F) == SrsAvcNaluTypeSPS) has_sps = true;
  }
  // Decoders joining at a key frame need the parameter sets in-band.
  if (sample_.has_idr && !has_sps && codec_.avc_ready) {
    msg.payload.append(kStartCode, 4);
    msg.payload.append(codec_.sps.data(), static_cast<int>(codec_.sps.size()));
    msg.payload.append(kStartCode, 4);
    msg.payload.append(codec_.pps.data(), static_cast<int>(codec_.pps.size()));
  }
  for (const SrsCodecSampleUnit& unit : sample_.units) {
    // The low five bits of the first byte are the NAL unit type: 0x65 gives 5. Delimiters from the
    // input are dropped because the payload already starts with one.
    int type = unit.bytes[0] & 0x1F;
    if (type == SrsAvcNaluTypeAccessUnitDelimiter) continue;
    msg.payload.append(kStartCode, 4);
    msg.payload.append(unit.bytes, unit.size);
  }
  return muxer_->write_video(&msg);
}

namespace {

void PrintLine(const char* text) { printf("[%s] %s\n", srs_human_format_time(), text); }

int ConvertTags(srs_flv_t flv, SrsTsEncoder* enc) {
  std::vector<char> body;
  char line[128];
  for (;;) {
    char type = 0;
    int32_t size = 0;
    uint32_t time = 0;
    int ret = srs_flv_read_tag_header(flv, &type, &size, &time);
    // End of file is a normal finish only here, between tags. Inside a tag body it is reported as
    // a failed read.
    if (srs_flv_is_eof(ret)) {
      PrintLine("parse completed.");
      return ERROR_SUCCESS;
    }
    if (ret != ERROR_SUCCESS) {
      snprintf(line, sizeof(line), "flv get packet failed. ret=%d", ret);
      PrintLine(line);
      return ret;
    }
    if (size <= 0) {
      // An empty tag holds nothing to convert; its previous-tag size follows and the file goes on.
      snprintf(line, sizeof(line), "invalid size=%d", size);
      PrintLine(line);
      char pts[4];
      ret = srs_flv_read_tag_data(flv, pts, 0);
      if (srs_flv_is_eof(ret)) {
        PrintLine("parse completed.");
        return ERROR_SUCCESS;
      }
      if (ret != ERROR_SUCCESS) return ret;
      continue;
    }
    body.resize(static_cast<size_t>(size));
    if ((ret = srs_flv_read_tag_data(flv, body.data(), size)) != ERROR_SUCCESS) {
      snprintf(line, sizeof(line), "read flv failed. ret=%d", ret);
      PrintLine(line);
      snprintf(line, sizeof(line), "parse failed, ret=%d", ret);
      PrintLine(line);
      return ret;
    }
    // Other tag types leave ret at the success of the read, so script data is consumed and
    // dropped.
    if (type == SrsFrameTypeVideo) {
      ret = enc->write_video(time, body.data(), size);
    } else if (type == SrsFrameTypeAudio) {
      ret = enc->write_audio(time, body.data(), size);
    }
    // A tag the codecs cannot read is skipped; only output failures end the conversion.
    if (ret == ERROR_AVC_DECODE_ERROR || ret == ERROR_AAC_DECODE_ERROR || ret == ERROR_AAC_DATA_INVALID) continue;
    if (ret != ERROR_SUCCESS) {
      snprintf(line, sizeof(line), "parse failed, ret=%d", ret);
      PrintLine(line);
      return ret;
    }
  }
}

// Which streams the file holds, from its tags (a header's flags may promise a stream that never
// comes; a program that declares it leaves readers waiting for its codec parameters). Leaves
// the reader where it was.
void FindStreams(srs_flv_t flv, SrsCodecAudio* ac, SrsCodecVideo* vc) {
  *ac = SrsCodecAudioReserved1;
  *vc = SrsCodecVideoReserved;
  // The scan shares the reader with the conversion, so the position is saved here and restored at
  // the end; otherwise ConvertTags would miss the tags scanned.
  int64_t start = srs_flv_tellg(flv);
  for (;;) {
    char type = 0;
    int32_t size = 0;
    uint32_t time = 0;
    if (srs_flv_read_tag_header(flv, &type, &size, &time) != ERROR_SUCCESS || size < 0) break;
    if (type == SrsFrameTypeAudio) *ac = SrsCodecAudioAAC;
    if (type == SrsFrameTypeVideo) *vc = SrsCodecVideoAVC;
    if (*ac == SrsCodecAudioAAC && *vc == SrsCodecVideoAVC) break;
    // The reader stands at the body after a tag header, so this skips the body and the 4-byte
    // previous-tag size. A first body at offset 24 with size 100 puts the next header at 128.
    srs_flv_lseek(flv, srs_flv_tellg(flv) + size + 4);
  }
  srs_flv_lseek(flv, start);
}

}  // namespace

int srs_flv2ts(const char* flv_path, const char* ts_path) {
  if (!flv_path || !ts_path) return ERROR_SYSTEM_INVALID_ARGUMENT;
  srs_flv_t flv = srs_flv_open_read(flv_path);
  if (!flv) return ERROR_SYSTEM_FILE_OPENE;
  char header[9];
  int ret = srs_flv_read_header(flv, header);
  if (ret != ERROR_SUCCESS) {
    srs_flv_close(flv);
    return ret;
  }
  SrsCodecAudio ac;
  SrsCodecVideo vc;
  // Must run before the encoder is initialized, because the PMT is built from these two values. It
  // sets both, even when no stream is found.
  FindStreams(flv, &ac, &vc);
  // Declared before enc so that it is destroyed after it: the encoder's destructor deletes the
  // muxer, which still calls close() on this writer.
  SrsFileWriter writer;
  SrsTsEncoder enc;
  if ((ret = enc.initialize(&writer, ts_path, ac, vc)) != ERROR_SUCCESS) {
    srs_flv_close(flv);
    return ret;
  }
  PrintLine("start parse flv");
  ret = ConvertTags(flv, &enc);
  srs_flv_close(flv);
  writer.close();
  return ret;
}
