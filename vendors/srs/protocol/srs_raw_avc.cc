/*
 * Turns raw H.264 and AAC data into the payloads that FLV and RTMP carry. For video, annexb_demux
 * cuts out one NAL unit per call, the parameter sets go into mux_sequence_header, other units
 * through mux_ipb_frame, and mux_avc2flv puts the five-byte header in front. For audio, adts_demux
 * fills the codec struct that the two AAC muxers read. Demuxed frames point into the stream's
 * bytes, while finished payloads are new[] arrays that the caller must delete[].
 */
#include "vendors/srs/protocol/srs_raw_avc.h"

#include <cstring>

#include "vendors/flv/FlvWrite/bitstream.h"
#include "vendors/srs/kernel/srs_kernel_codec.h"
#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/kernel/srs_kernel_stream.h"

namespace {

// Length of the start code at p (3 or 4), 0 when there is none.
int StartCodeAt(const char* p, int left) {
  if (left >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

}  // namespace

int SrsRawH264Stream::annexb_demux(SrsStream* stream, char** pframe, int* pnb_frame) {
  // Leading zeros of a longer start code are tolerated.
  while (stream->left() >= 4 && stream->current()[0] == 0 && StartCodeAt(stream->current(), stream->left()) == 0) {
    stream->skip(1);
  }
  int sc = StartCodeAt(stream->current(), stream->left());
  if (sc == 0) return ERROR_AVC_DECODE_ERROR;
  stream->skip(sc);
  char* begin = stream->current();
  char* end = begin + stream->left();
  // The scan ends on the next start code or at the end of the data. In 67 42 00 00 00 00 01 it
  // stops on the second zero, where a four-byte code begins, and the trimming below drops the
  // first, leaving 67 42. A last unit with no code after it keeps its trailing zeros.
  char* p = begin;
  while (p < end && StartCodeAt(p, static_cast<int>(end - p)) == 0) ++p;
  // Zeros right before the next start code are padding, not NAL data.
  char* unit_end = p;
  while (p < end && unit_end > begin && unit_end[-1] == 0) --unit_end;
  *pframe = begin;
  *pnb_frame = static_cast<int>(unit_end - begin);
  stream->skip(static_cast<int>(p - begin));
  return ERROR_SUCCESS;
}

bool SrsRawH264Stream::is_sps(const char* frame, int nb_frame) const {
  return nb_frame >= 1 && (frame[0] & 0x1F) == SrsAvcNaluTypeSPS;
}

bool SrsRawH264Stream::is_pps(const char* frame, int nb_frame) const {
  return nb_frame >= 1 && (frame[0] & 0x1F) == SrsAvcNaluTypePPS;
}

int SrsRawH264Stream::sps_demux(char* frame, int nb_frame, std::string& sps) {
  // Profile, compatibility and level are copied into the sequence header.
  if (nb_frame < 4) return ERROR_AVC_DECODE_ERROR;
  sps.assign(frame, nb_frame);
  return ERROR_SUCCESS;
}

int SrsRawH264Stream::pps_demux(char* frame, int nb_frame, std::string& pps) {
  if (nb_frame < 1) return ERROR_AVC_DECODE_ERROR;
  pps.assign(frame, nb_frame);
  return ERROR_SUCCESS;
}

int SrsRawH264Stream::mux_sequence_header(const std::string& sps, const std::string& pps, uint32_t, uint32_t,
                                          std::string& sh) {
  // Bytes 1 to 3 of the SPS are read below and both lengths are stored in 16 bits, hence the
  // bounds.
  if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return ERROR_AVC_DECODE_ERROR;
  sh.clear();
  sh.reserve(11 + sps.size() + pps.size());
  sh.push_back(0x01);
  sh.push_back(sps[1]);
  sh.push_back(sps[2]);
  sh.push_back(sps[3]);
  // The low two bits hold the length size minus one, 3 here, and must agree with the prefix
  // mux_ipb_frame writes.
  sh.push_back(static_cast<char>(0xFF));  // 4-byte NAL lengths
  sh.push_back(static_cast<char>(0xE1));  // one SPS
  char len[2];
  srs_put_u16(len, static_cast<uint32_t>(sps.size()));
  sh.append(len, 2);
  sh.append(sps);
  sh.push_back(0x01);  // one PPS
  srs_put_u16(len, static_cast<uint32_t>(pps.size()));
  sh.append(len, 2);
  sh.append(pps);
  return ERROR_SUCCESS;
}

int SrsRawH264Stream::mux_ipb_frame(char* frame, int nb_frame, std::string& ibp) {
  if (nb_frame < 0) return ERROR_AVC_DECODE_ERROR;
  char len[4];
  srs_put_u32(len, static_cast<uint32_t>(nb_frame));
  // assign drops what ibp held, so a picture of several NAL units takes one call for each, joined
  // by the caller.
  ibp.assign(len, 4);
  ibp.append(frame, nb_frame);
  return ERROR_SUCCESS;
}

int SrsRawH264Stream::mux_avc2flv(const char* data, int len, int8_t frame_type, int8_t avc_packet_type,
                                  uint32_t dts, uint32_t pts, char** flv, int* nb_flv) {
  if (len < 0) return ERROR_AVC_DECODE_ERROR;
  int size = len + 5;
  char* p = new char[size];
  p[0] = static_cast<char>((frame_type << 4) | SrsCodecVideoAVC);
  p[1] = static_cast<char>(avc_packet_type);
  // The offset is kept modulo 2^24: pts 120 with dts 80 gives 40, and pts 80 with dts 120 gives
  // 0xFFFFD8, which is -40 as a signed 24-bit value.
  srs_put_u24(p + 2, (pts - dts) & 0xFFFFFF);
  if (len > 0) memcpy(p + 5, data, len);
  *flv = p;
  *nb_flv = size;
  return ERROR_SUCCESS;
}

int SrsRawAacStream::adts_demux(SrsStream* stream, char** pframe, int* pnb_frame, SrsRawAacStreamCodec& codec) {
  if (!stream->require(7)) return ERROR_AAC_ADTS_HEADER;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(stream->current());
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return ERROR_AAC_REQUIRED_ADTS;
  int protection_absent = h[1] & 0x01;
  int profile = (h[2] >> 6) & 0x03;
  int sfi = (h[2] >> 2) & 0x0F;
  int channels = ((h[2] & 0x01) << 2) | (h[3] >> 6);
  // The 13-bit length includes the header. With h[3]=0x80, h[4]=0x2E and h[5]=0x7F it is 0 + 368 +
  // 3 = 371, so a seven-byte header leaves a 364-byte frame. The largest value, 8191, fits the
  // int16_t field.
  int frame_length = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
  int header = protection_absent ? 7 : 9;
  // Neither the cursor nor codec has changed yet, so a call that fails on a partial frame can be
  // repeated with more data.
  if (sfi > 12 || frame_length < header || !stream->require(frame_length)) return ERROR_AAC_ADTS_HEADER;

  codec.protection_absent = static_cast<int8_t>(protection_absent);
  codec.aac_object = static_cast<int8_t>(profile + 1);
  codec.sampling_frequency_index = static_cast<int8_t>(sfi);
  codec.channel_configuration = static_cast<int8_t>(channels);
  codec.frame_length = static_cast<int16_t>(frame_length);
  codec.sound_format = SrsCodecAudioAAC;
  int rate = GetAAcSampleRate(sfi);
  // Rates between the FLV steps round up: 16000 gives 2, and 48000 gives 3 just as 44100 does.
  codec.sound_rate = rate <= 5512 ? 0 : rate <= 11025 ? 1 : rate <= 22050 ? 2 : 3;
  codec.sound_size = 1;
  codec.sound_type = channels > 1 ? 1 : 0;

  *pframe = stream->current() + header;
  *pnb_frame = frame_length - header;
  stream->skip(frame_length);
  return ERROR_SUCCESS;
}

int SrsRawAacStream::mux_sequence_header(SrsRawAacStreamCodec* codec, std::string& sh) {
  int object = codec->aac_object;
  int sfi = codec->sampling_frequency_index;
  int channels = codec->channel_configuration;
  if (object <= 0 || object > 31 || sfi < 0 || sfi > 12 || channels < 0 || channels > 7) {
    return ERROR_AAC_DATA_INVALID;
  }
  char asc[2];
  // genAacDecInfo fills asc while the arguments are evaluated, and its return value is the length
  // that assign then copies.
  sh.assign(asc, genAacDecInfo(asc, GetAAcSampleRate(sfi), channels, object));
  return ERROR_SUCCESS;
}

int SrsRawAacStream::mux_aac2flv(const char* frame, int nb_frame, SrsRawAacStreamCodec* codec, uint32_t,
                                 char** flv, int* nb_flv) {
  if (nb_frame < 0) return ERROR_AAC_DATA_INVALID;
  bool aac = codec->sound_format == SrsCodecAudioAAC;
  int header = aac ? 2 : 1;
  int size = nb_frame + header;
  char* p = new char[size];
  // The struct's default values give 0xAF: format 10 in the high nibble, then rate 3, size 1 and
  // type 1.
  p[0] = static_cast<char>(((codec->sound_format & 0x0F) << 4) | ((codec->sound_rate & 0x03) << 2) |
                           ((codec->sound_size & 0x01) << 1) | (codec->sound_type & 0x01));
  // adts_demux does not set aac_packet_type, so the caller has to choose it before muxing.
  if (aac) p[1] = static_cast<char>(codec->aac_packet_type);
  if (nb_frame > 0) memcpy(p + header, frame, nb_frame);
  *flv = p;
  *nb_flv = size;
  return ERROR_SUCCESS;
}
