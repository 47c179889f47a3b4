#ifndef SRS_PROTOCOL_RTMP_STACK_H_
#define SRS_PROTOCOL_RTMP_STACK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ISrsProtocolReaderWriter;

// RTMP message types.
enum SrsRtmpMessageType {
  RTMP_MSG_SetChunkSize = 1,
  RTMP_MSG_AbortMessage = 2,
  RTMP_MSG_Acknowledgement = 3,
  RTMP_MSG_UserControlMessage = 4,
  RTMP_MSG_WindowAcknowledgementSize = 5,
  RTMP_MSG_SetPeerBandwidth = 6,
  RTMP_MSG_AudioMessage = 8,
  RTMP_MSG_VideoMessage = 9,
  RTMP_MSG_AMF3DataMessage = 15,
  RTMP_MSG_AMF3CommandMessage = 17,
  RTMP_MSG_AMF0DataMessage = 18,
  RTMP_MSG_AMF0CommandMessage = 20,
  RTMP_MSG_AggregateMessage = 22,
};

// Chunk stream ids used when sending.
enum SrsRtmpChunkStream {
  RTMP_CID_ProtocolControl = 2,
  RTMP_CID_OverConnection = 3,
  RTMP_CID_Audio = 4,
  RTMP_CID_OverStream = 5,
  RTMP_CID_Video = 6,
};

// One whole RTMP message.
struct SrsCommonMessage {
  int8_t type = 0;
  uint32_t timestamp = 0;
  int32_t stream_id = 0;
  int csid = 0;
  std::string payload;
};

// The chunk-stream layer in both directions over one transport (not owned). Protocol control
// messages (chunk size, abort, acknowledgement window, peer bandwidth, ping) are answered
// here and never returned. A receive time-out keeps every byte and chunk read so far, so the
// next call resumes where it stopped. One thread at a time.
class SrsProtocol {
 public:
  static const int kMaxChunkSize = 0xFFFFFF;

  explicit SrsProtocol(ISrsProtocolReaderWriter* io);

  // The next message that is not protocol control.
  int recv_message(SrsCommonMessage* msg);
  int send_message(int csid, int8_t type, uint32_t timestamp, int32_t stream_id, const char* data, int size);
  // Announces and then uses a larger outgoing chunk size.
  int set_out_chunk_size(int size);
  // User control event with a 4-byte argument (stream begin, buffer length needs 8, see below).
  int send_user_control(int16_t event, int32_t arg);
  int send_set_buffer_length(int32_t stream_id, int32_t buffer_ms);

  int in_chunk_size() const { return in_chunk_size_; }
  int out_chunk_size() const { return out_chunk_size_; }
  uint32_t in_ack_window() const { return in_ack_window_; }

 private:
  struct ChunkStream {
    bool has_header = false;
    bool extended = false;
    int8_t type = 0;
    uint32_t timestamp = 0;
    uint32_t delta = 0;
    uint32_t length = 0;
    int32_t stream_id = 0;
    std::string payload;
  };

  int ensure(size_t n);
  int read_chunk(SrsCommonMessage* msg, bool* got);
  int on_control(const SrsCommonMessage& msg);
  int send_control(int8_t type, const char* data, int size);
  int ack_if_needed();

  ISrsProtocolReaderWriter* io_;
  std::vector<char> in_;
  size_t in_pos_ = 0;
  size_t in_end_ = 0;
  std::map<int, ChunkStream> streams_;
  int in_chunk_size_ = 128;
  int out_chunk_size_ = 128;
  uint32_t in_ack_window_ = 0;
  int64_t acked_bytes_ = 0;
  uint32_t out_ack_window_ = 0;
  std::vector<char> out_;
};

// The simple (plain) handshake: C0/C1 out, S0/S1/S2 in, C2 = S1 out.
int srs_simple_handshake(ISrsProtocolReaderWriter* io);

#endif  // SRS_PROTOCOL_RTMP_STACK_H_
