#ifndef SRS_PROTOCOL_RAW_AVC_H_
#define SRS_PROTOCOL_RAW_AVC_H_

#include <cstdint>
#include <string>

class SrsStream;

// Muxes H.264 Annex-B NAL units into FLV video payloads. Stateless; any thread.
class SrsRawH264Stream {
 public:
  // Takes the NAL unit at the cursor: skips its start code, stops before the next one.
  int annexb_demux(SrsStream* stream, char** pframe, int* pnb_frame);
  bool is_sps(const char* frame, int nb_frame) const;
  bool is_pps(const char* frame, int nb_frame) const;
  int sps_demux(char* frame, int nb_frame, std::string& sps);
  int pps_demux(char* frame, int nb_frame, std::string& pps);
  // AVCDecoderConfigurationRecord of one SPS and one PPS.
  int mux_sequence_header(const std::string& sps, const std::string& pps, uint32_t dts, uint32_t pts,
                          std::string& sh);
  // A NAL unit prefixed with its 4-byte length.
  int mux_ipb_frame(char* frame, int nb_frame, std::string& ibp);
  // A new[] payload: frame/codec byte, packet type, 24-bit composition time, then the data.
  int mux_avc2flv(const char* data, int len, int8_t frame_type, int8_t avc_packet_type, uint32_t dts,
                  uint32_t pts, char** flv, int* nb_flv);
  int mux_avc2flv(const std::string& video, int8_t frame_type, int8_t avc_packet_type, uint32_t dts,
                  uint32_t pts, char** flv, int* nb_flv) {
    return mux_avc2flv(video.data(), static_cast<int>(video.size()), frame_type, avc_packet_type, dts, pts,
                       flv, nb_flv);
  }
};

// Audio settings of one frame, from its ADTS header or from the caller.
struct SrsRawAacStreamCodec {
  int8_t protection_absent = 1;
  int8_t aac_object = 2;  // MPEG-4 audio object type (2 = AAC LC)
  int8_t sampling_frequency_index = 4;
  int8_t channel_configuration = 2;
  int16_t frame_length = 0;
  char sound_format = 10;
  char sound_rate = 3;
  char sound_size = 1;
  char sound_type = 1;
  int8_t aac_packet_type = 0;
};

// Muxes ADTS AAC frames into FLV audio payloads. Stateless; any thread.
class SrsRawAacStream {
 public:
  // Takes the ADTS frame at the cursor; *pframe is the raw frame after the header.
  int adts_demux(SrsStream* stream, char** pframe, int* pnb_frame, SrsRawAacStreamCodec& codec);
  // The 2-byte AudioSpecificConfig of the codec.
  int mux_sequence_header(SrsRawAacStreamCodec* codec, std::string& sh);
  // A new[] payload: the audio attribute byte, the AAC packet type for AAC, then the frame.
  int mux_aac2flv(const char* frame, int nb_frame, SrsRawAacStreamCodec* codec, uint32_t dts, char** flv,
                  int* nb_flv);
};

#endif  // SRS_PROTOCOL_RAW_AVC_H_
