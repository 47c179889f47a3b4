#ifndef SRS_KERNEL_CODEC_H_
#define SRS_KERNEL_CODEC_H_

#include <cstdint>
#include <string>
#include <vector>

class SrsStream;

// FLV codec ids.
enum SrsCodecVideo {
  SrsCodecVideoReserved = 0,
  SrsCodecVideoAVC = 7,
};
enum SrsCodecAudio {
  SrsCodecAudioLinearPCMPlatformEndian = 0,
  SrsCodecAudioMP3 = 2,
  SrsCodecAudioAAC = 10,
  SrsCodecAudioReserved1 = 16,
};

enum SrsCodecVideoAVCFrame {
  SrsCodecVideoAVCFrameKeyFrame = 1,
  SrsCodecVideoAVCFrameInterFrame = 2,
};
enum SrsCodecVideoAVCType {
  SrsCodecVideoAVCTypeSequenceHeader = 0,
  SrsCodecVideoAVCTypeNALU = 1,
};
enum SrsCodecAudioType {
  SrsCodecAudioTypeSequenceHeader = 0,
  SrsCodecAudioTypeRawData = 1,
};

// H.264 NAL unit types the muxers look at.
enum SrsAvcNaluType {
  SrsAvcNaluTypeNonIDR = 1,
  SrsAvcNaluTypeIDR = 5,
  SrsAvcNaluTypeSEI = 6,
  SrsAvcNaluTypeSPS = 7,
  SrsAvcNaluTypePPS = 8,
  SrsAvcNaluTypeAccessUnitDelimiter = 9,
};

// Whether an ADTS sync word (12 bits of 1) is at the cursor; the cursor does not move.
bool srs_aac_startswith_adts(SrsStream* stream);

struct SrsCodecSampleUnit {
  char* bytes;
  int size;
};

// One demuxed frame: pointers into the caller's buffer, valid while it lives.
class SrsCodecSample {
 public:
  void clear();
  int add_sample_unit(char* bytes, int size);

  std::vector<SrsCodecSampleUnit> units;
  bool is_video = false;
  int32_t cts = 0;
  int frame_type = 0;
  int avc_packet_type = 0;
  bool has_idr = false;
  int aac_packet_type = 0;
};

// Parses FLV audio/video payloads and Annex-B buffers; keeps the codec configuration
// (SPS/PPS, AudioSpecificConfig) seen so far. One thread at a time.
class SrsAvcAacCodec {
 public:
  // Splits the Annex-B buffer under the cursor into NAL units.
  int avc_demux_annexb_format(SrsStream* stream, SrsCodecSample* sample);
  // An FLV video payload (AVC only); sequence headers update sps/pps.
  int video_avc_demux(char* data, int size, SrsCodecSample* sample);
  // An FLV audio payload (AAC only); sequence headers update the AAC fields.
  int audio_aac_demux(char* data, int size, SrsCodecSample* sample);

  std::string sps;
  std::string pps;
  int nalu_length_size = 4;
  bool avc_ready = false;
  int aac_object = 0;
  int aac_sample_rate_index = 0;
  int aac_channels = 0;
  bool aac_ready = false;

 private:
  int avc_demux_sequence_header(char* data, int size);
};

#endif  // SRS_KERNEL_CODEC_H_
