#ifndef SRS_LIBS_SRS_LIBRTMP_H_
#define SRS_LIBS_SRS_LIBRTMP_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>

#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/kernel/srs_kernel_file.h"
#include "vendors/srs/kernel/srs_kernel_flv.h"
#include "vendors/srs/kernel/srs_kernel_stream.h"
#include "vendors/srs/libs/srs_lib_socket.h"
#include "vendors/srs/protocol/srs_raw_avc.h"
#include "vendors/srs/protocol/srs_rtmp_client.h"
#include "vendors/srs/protocol/srs_rtmp_stack.h"

typedef void* srs_rtmp_t;
typedef void* srs_flv_t;

int srs_version_major();
int srs_version_minor();
int srs_version_revision();

// ---- RTMP connection ----
// A connection for rtmp://host[:port]/app/stream[?query]; create2 takes the whole path as the app.
srs_rtmp_t srs_rtmp_create(const char* url);
srs_rtmp_t srs_rtmp_create2(const char* url);
void srs_rtmp_destroy(srs_rtmp_t rtmp);
// Receive and send time-outs (ms) of every later call, connecting included.
int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recv_timeout_ms, int send_timeout_ms);
// Resolve, connect and the simple handshake.
int srs_rtmp_handshake(srs_rtmp_t rtmp);
int srs_rtmp_dns_resolve(srs_rtmp_t rtmp);
int srs_rtmp_connect_server(srs_rtmp_t rtmp);
int srs_rtmp_do_simple_handshake(srs_rtmp_t rtmp);
int srs_rtmp_connect_app(srs_rtmp_t rtmp);
int srs_rtmp_play_stream(srs_rtmp_t rtmp);
int srs_rtmp_publish_stream(srs_rtmp_t rtmp);
// The next audio (8), video (9) or script (18) message; *data is new[] and the caller's.
// ERROR_SOCKET_TIMEOUT when nothing whole arrived within the receive time-out.
int srs_rtmp_read_packet(srs_rtmp_t rtmp, char* type, uint32_t* timestamp, char** data, int* size);
// Sends one message; takes `data` (new[]) in every case.
int srs_rtmp_write_packet(srs_rtmp_t rtmp, char type, uint32_t timestamp, char* data, int size);
int64_t srs_utils_send_bytes(srs_rtmp_t rtmp);
int64_t srs_utils_recv_bytes(srs_rtmp_t rtmp);

// ---- raw H.264 / AAC over RTMP ----
int srs_h264_write_raw_frames(srs_rtmp_t rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts);
int srs_h264_is_dvbsp_error(int error_code);
int srs_h264_is_duplicated_sps_error(int error_code);
int srs_h264_is_duplicated_pps_error(int error_code);
int srs_audio_write_raw_frame(srs_rtmp_t rtmp, char sound_format, char sound_rate, char sound_size, char sound_type,
                              char* frame, int frame_size, uint32_t timestamp);
int srs_audio_write_adts_frame(srs_rtmp_t rtmp, char* data, int size, uint32_t timestamp);
int srs_aac_is_adts(char* aac_raw_data, int ac_raw_size);
int srs_aac_adts_frame_size(char* aac_raw_data, int ac_raw_size);

// ---- FLV files ----
srs_flv_t srs_flv_open_read(const char* file);
srs_flv_t srs_flv_open_write(const char* file);
void srs_flv_close(srs_flv_t flv);
int srs_flv_read_header(srs_flv_t flv, char header[9]);
int srs_flv_read_tag_header(srs_flv_t flv, char* ptype, int32_t* pdata_size, uint32_t* ptime);
int srs_flv_read_tag_data(srs_flv_t flv, char* data, int32_t size);
int srs_flv_write_header(srs_flv_t flv, char header[9]);
int srs_flv_write_header2(srs_flv_t flv, char has_audio, char has_video);
int srs_flv_write_tag(srs_flv_t flv, char type, int32_t time, char* data, int size);
int srs_flv_size_tag(int data_size);
int64_t srs_flv_tellg(srs_flv_t flv);
void srs_flv_lseek(srs_flv_t flv, int64_t offset);
int srs_flv_is_eof(int error_code);
int srs_flv_audio_write_raw_frame(srs_flv_t flv, char sound_format, char sound_rate, char sound_size, char sound_type,
                                  char* frame, int frame_size, uint32_t timestamp);
int srs_flv_h264_write_raw_frames(srs_flv_t flv, char* frames, int frames_size, uint32_t dts, uint32_t pts);

// "YYYY-MM-DD HH:MM:SS.mmm" local time; per-thread buffer.
const char* srs_human_format_time();
// Converts an FLV file (H.264/AAC) into one MPEG-TS file.
int srs_flv2ts(const char* flv_path, const char* ts_path);

// ---- the raw-frame layer ----

// Receives each finished FLV tag payload of a RawContext and takes `data` (new[]).
class RawListener {
 public:
  virtual int OnGotFrame(char type, uint32_t timestamp, char* data, int size) = 0;

 protected:
  ~RawListener() = default;
};

// Muxing state of one output (connection or file): parameter sets, AAC configuration.
// Used by one thread at a time.
class RawContext {
 public:
  explicit RawContext(RawListener* listener) : listener_(listener) {}
  // Hands the payload to the listener and returns its result.
  int GotFrame(int type, uint32_t timestamp, char* data, int size);

  RawListener* listener_;
  SrsRawH264Stream avc_raw;
  SrsRawAacStream aac_raw;
  SrsStream h264_stream;
  std::string h264_sps;
  std::string h264_pps;
  bool h264_sps_pps_sent = false;
  bool h264_sps_changed = false;
  bool h264_pps_changed = false;
  SrsStream aac_stream;
  std::string aac_specific_config;
};

int srs_raw_write_audio_frame(RawContext* ctx, char format, char rate, char size, char type, char* data, int len,
                              uint32_t timestamp);
int srs_write_aac_adts_frames(RawContext* ctx, char format, char rate, char size, char type, char* data, int len,
                              uint32_t timestamp);
int srs_write_aac_adts_frame(RawContext* ctx, SrsRawAacStreamCodec* codec, char* frame, int len, uint32_t timestamp);
int srs_write_audio_raw_frame(RawContext* ctx, char* data, int len, SrsRawAacStreamCodec* codec, uint32_t timestamp);
int srs_write_h264_raw_frame(RawContext* ctx, char* nal, int len, uint32_t dts, uint32_t pts);
int srs_write_h264_sps_pps(RawContext* ctx, uint32_t dts, uint32_t pts);
int srs_write_h264_ipb_frame(RawContext* ctx, char* nal, int len, uint32_t dts, uint32_t pts);
// RTMP form: one message per NAL unit. FLV form: one tag per access unit.
int srs_raw_write_h264_nalus(RawContext* ctx, char* frames, int size, uint32_t dts, uint32_t pts);
int srs_raw_write_h264_frames(RawContext* ctx, char* frames, int size, uint32_t dts, uint32_t pts);

// One RTMP client connection. Used by one thread at a time.
class Context : public RawListener {
 public:
  Context();
  virtual ~Context();
  int OnGotFrame(char type, uint32_t timestamp, char* data, int size) override;

  std::string url;
  bool url_ok = false;
  std::string schema;
  std::string host;
  std::string ip;
  int port = 1935;
  std::string app;
  std::string stream;
  std::string tc_url;
  SimpleSocketStream skt;
  std::unique_ptr<SrsProtocol> rtmp;
  std::unique_ptr<SrsRtmpClient> client;
  int stream_id = 0;
  bool connected = false;
  // Messages received ahead of the caller (before a play was accepted, aggregate parts).
  std::deque<SrsCommonMessage> pending;
  RawContext raw;
};

// An FLV file opened for reading or writing.
class FlvContext final : public RawListener {
 public:
  FlvContext() : raw(this) {}
  int OnGotFrame(char type, uint32_t timestamp, char* data, int size) override;

  SrsFileReader reader;
  SrsFileWriter writer;
  SrsFlvEncoder enc;
  SrsFlvDecoder dec;
  RawContext raw;
};

#endif  // SRS_LIBS_SRS_LIBRTMP_H_
