/*
 * Splits H.264 and AAC payloads into units that point into the caller's buffer, without copying
 * the media bytes. In FLV payloads a sequence header updates the configuration held by the codec
 * object, while a media packet fills the sample; Annex-B buffers are cut at their start codes
 * instead. The video sequence header has to come before the frames it describes, since it sets the
 * length-prefix size used to split them.
 */
#include "vendors/srs/kernel/srs_kernel_codec.h"

#include "vendors/flv/FlvWrite/bitstream.h"
#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/kernel/srs_kernel_stream.h"

namespace {

// Position of the next 00 00 01 in [p, end), or end.
const char* FindStartCode(const char* p, const char* end) {
  for (; p + 3 <= end; ++p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
  }
  return end;
}

}  // namespace

bool srs_aac_startswith_adts(SrsStream* stream) {
  if (!stream || !stream->require(2)) return false;
  // The unsigned view matters: a signed char holding FF would compare as -1. FF F1 passes, FF E1
  // does not.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(stream->current());
  return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0;
}

void SrsCodecSample::clear() {
  units.clear();
  is_video = false;
  cts = 0;
  frame_type = 0;
  avc_packet_type = 0;
  has_idr = false;
  aac_packet_type = 0;
}

// Empty units are dropped without an error, so a zero-length NAL unit does not fail its frame.
// is_video must be set before the call, or an IDR unit goes unnoticed: 0x65 & 0x1F is 5.
int SrsCodecSample::add_sample_unit(char* bytes, int size) {
  if (!bytes || size <= 0) return ERROR_SUCCESS;
  units.push_back({bytes, size});
  if (is_video && (bytes[0] & 0x1F) == SrsAvcNaluTypeIDR) has_idr = true;
  return ERROR_SUCCESS;
}

// Bytes before the first start code are ignored. The sample is not cleared here, so units are
// added to those it already holds. For 00 00 00 01 67 AA 00 00 00 01 68 the units are 67 AA and
// 68.
int SrsAvcAacCodec::avc_demux_annexb_format(SrsStream* stream, SrsCodecSample* sample) {
  const char* begin = stream->current();
  const char* end = begin + stream->left();
  const char* sc = FindStartCode(begin, end);
  if (sc == end) return ERROR_AVC_DECODE_ERROR;
  sample->is_video = true;
  const char* p = sc + 3;
  while (p < end) {
    const char* next = FindStartCode(p, end);
    const char* unit_end = next;
    // A 4-byte start code (and trailing zeros) belongs to the next unit, not to this one.
    while (unit_end > p && unit_end != end && unit_end[-1] == 0) --unit_end;
    sample->add_sample_unit(const_cast<char*>(p), static_cast<int>(unit_end - p));
    p = next == end ? end : next + 3;
  }
  stream->skip(stream->left());
  return ERROR_SUCCESS;
}

int SrsAvcAacCodec::avc_demux_sequence_header(char* data, int size) {
  // AVCDecoderConfigurationRecord: version, profile, compat, level, length size, SPS list, PPS list.
  SrsStream s;
  // Six bytes cover the four skipped ones, the length-size byte and the SPS count.
  if (s.initialize(data, size) != ERROR_SUCCESS || !s.require(6)) return ERROR_AVC_DECODE_ERROR;
  s.skip(4);
  // The low two bits hold the size minus one, so FF gives 4. A size of 3 is not allowed by the
  // format.
  nalu_length_size = (s.read_1bytes() & 0x03) + 1;
  if (nalu_length_size == 3) return ERROR_AVC_DECODE_ERROR;
  // Each list: a count, then u16-length-prefixed units; the first unit of each is kept.
  auto read_list = [&s](int count, std::string* first) {
    for (int i = 0; i < count; ++i) {
      if (!s.require(2)) return false;
      int len = static_cast<uint16_t>(s.read_2bytes());
      if (!s.require(len)) return false;
      std::string one = s.read_string(len);
      if (i == 0) *first = one;
    }
    return true;
  };
  std::string new_sps, new_pps;
  if (!read_list(s.read_1bytes() & 0x1F, &new_sps) || !s.require(1)) return ERROR_AVC_DECODE_ERROR;
  if (!read_list(static_cast<uint8_t>(s.read_1bytes()), &new_pps)) return ERROR_AVC_DECODE_ERROR;
  // The stored pair is replaced only when both new units are present, so SPS and PPS come from the
  // same record.
  if (new_sps.empty() || new_pps.empty()) return ERROR_AVC_DECODE_ERROR;
  sps = new_sps;
  pps = new_pps;
  avc_ready = true;
  return ERROR_SUCCESS;
}

int SrsAvcAacCodec::video_avc_demux(char* data, int size, SrsCodecSample* sample) {
  sample->clear();
  sample->is_video = true;
  if (!data || size < 5) return ERROR_AVC_DECODE_ERROR;
  // One byte carries both fields: 0x17 is frame type 1 with codec 7.
  sample->frame_type = (static_cast<uint8_t>(data[0]) >> 4) & 0x0F;
  if ((data[0] & 0x0F) != SrsCodecVideoAVC) return ERROR_AVC_DECODE_ERROR;
  sample->avc_packet_type = static_cast<uint8_t>(data[1]);
  uint32_t cts = srs_get_u24(data + 2);
  // The offset is a signed 24-bit number, so bit 23 is extended upwards: FFFFD8 becomes FFFFFFD8,
  // which is -40.
  sample->cts = (cts & 0x800000) ? static_cast<int32_t>(cts | 0xFF000000u) : static_cast<int32_t>(cts);
  if (sample->avc_packet_type == SrsCodecVideoAVCTypeSequenceHeader) {
    return avc_demux_sequence_header(data + 5, size - 5);
  }
  // Other packet types, such as end of sequence, succeed with no units.
  if (sample->avc_packet_type != SrsCodecVideoAVCTypeNALU) return ERROR_SUCCESS;
  SrsStream s;
  s.initialize(data + 5, size - 5);
  while (!s.empty()) {
    if (!s.require(nalu_length_size)) return ERROR_AVC_DECODE_ERROR;
    uint32_t len = 0;
    for (int i = 0; i < nalu_length_size; ++i) len = (len << 8) | static_cast<uint8_t>(s.read_1bytes());
    // Comparing as unsigned keeps a length of 80000000 or more from turning negative and passing.
    // Units found before a failure stay in the sample.
    if (len > static_cast<uint32_t>(s.left())) return ERROR_AVC_DECODE_ERROR;
    sample->add_sample_unit(s.current(), static_cast<int>(len));
    s.skip(static_cast<int>(len));
  }
  return ERROR_SUCCESS;
}

int SrsAvcAacCodec::audio_aac_demux(char* data, int size, SrsCodecSample* sample) {
  sample->clear();
  if (!data || size < 2) return ERROR_AAC_DECODE_ERROR;
  if (((static_cast<uint8_t>(data[0]) >> 4) & 0x0F) != SrsCodecAudioAAC) return ERROR_AAC_DECODE_ERROR;
  sample->aac_packet_type = static_cast<uint8_t>(data[1]);
  if (sample->aac_packet_type == SrsCodecAudioTypeSequenceHeader) {
    int rate = 0, channels = 0, object = 0;
    if (getAacDecInfo(reinterpret_cast<uint8*>(data + 2), size - 2, &rate, &channels, &object) != 2) {
      return ERROR_AAC_DECODE_ERROR;
    }
    int index = GetSoundSampleIndex(rate);
    // The AAC fields change only after this check, so a refused header leaves the earlier
    // configuration in place.
    if (object == 0 || object > 4 || rate <= 0 || channels == 0 || channels > 7) return ERROR_AAC_DECODE_ERROR;
    aac_object = object;
    aac_sample_rate_index = index;
    aac_channels = channels;
    aac_ready = true;
    return ERROR_SUCCESS;
  }
  return sample->add_sample_unit(data + 2, size - 2);
}
