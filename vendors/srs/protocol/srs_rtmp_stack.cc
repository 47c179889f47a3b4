/*
 * Converts between whole RTMP messages and the interleaved chunks on the wire. For input, ensure
 * buffers bytes in in_, read_chunk adds one chunk to its entry in streams_, and recv_message loops
 * until a message is complete, passing control messages to on_control. Output goes through
 * send_message, which builds the chunks in out_ and writes them at once. Receiving can also send,
 * as acknowledgements and ping replies go out from inside recv_message. The handshake has to
 * finish on the transport before SrsProtocol reads from it.
 */
#include "vendors/srs/protocol/srs_rtmp_stack.h"

#include <cstring>
#include <random>

#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/kernel/srs_kernel_stream.h"
#include "vendors/srs/protocol/srs_rtmp_io.h"

namespace {

// Indexed by the chunk's fmt: 0 carries timestamp, length, type and stream id, 1 omits the stream
// id, 2 has just a timestamp delta, and 3 inherits everything.
const int kMessageHeaderSize[4] = {11, 7, 3, 0};
const size_t kReadSize = 64 * 1024;

int ReadFully(ISrsProtocolReaderWriter* io, char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = 0;
    int ret = io->read(buf + done, size - done, &n);
    if (ret != ERROR_SUCCESS) return ret;
    // Progress depends on read delivering at least one byte when it succeeds. Asking for just the
    // remainder leaves bytes after the handshake in the transport.
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

}  // namespace

SrsProtocol::SrsProtocol(ISrsProtocolReaderWriter* io) : io_(io) {}

// Makes n unread bytes available in one piece at in_pos_. It may move or reallocate the buffer, so
// pointers into in_ are stale after each call and read_chunk derives p again. Bytes from completed
// reads stay counted in in_end_ even if a later read fails.
int SrsProtocol::ensure(size_t n) {
  while (in_end_ - in_pos_ < n) {
    if (in_.size() - in_pos_ < n + kReadSize) {
      // Keep unread bytes at the front; grow only as far as one chunk needs.
      size_t pending = in_end_ - in_pos_;
      if (in_pos_ > 0 && pending > 0) memmove(in_.data(), in_.data() + in_pos_, pending);
      in_pos_ = 0;
      in_end_ = pending;
      if (in_.size() < n + kReadSize) in_.resize(n + kReadSize);
    }
    ssize_t nread = 0;
    int ret = io_->read(in_.data() + in_end_, in_.size() - in_end_, &nread);
    if (ret != ERROR_SUCCESS) return ret;
    in_end_ += static_cast<size_t>(nread);
  }
  return ERROR_SUCCESS;
}

int SrsProtocol::read_chunk(SrsCommonMessage* msg, bool* got) {
  *got = false;
  int ret = ensure(1);
  if (ret != ERROR_SUCCESS) return ret;
  const char* p = in_.data() + in_pos_;
  int fmt = (static_cast<uint8_t>(p[0]) >> 6) & 0x03;
  int csid = p[0] & 0x3F;
  size_t bh = 1;
  if (csid == 0 || csid == 1) {
    bh = csid == 0 ? 2 : 3;
    if ((ret = ensure(bh)) != ERROR_SUCCESS) return ret;
    p = in_.data() + in_pos_;
    // Ids from 64 up use one or two extra bytes, low byte first: a second byte of 10 means 74, and
    // a third byte of 1 makes it 330.
    csid = 64 + static_cast<uint8_t>(p[1]) + (bh == 3 ? static_cast<uint8_t>(p[2]) * 256 : 0);
  }
  size_t mh = static_cast<size_t>(kMessageHeaderSize[fmt]);
  if ((ret = ensure(bh + mh)) != ERROR_SUCCESS) return ret;
  p = in_.data() + in_pos_;

  ChunkStream& cs = streams_[csid];
  // The shorter headers inherit fields from an earlier chunk, so a chunk stream has to open with
  // fmt 0.
  if (!cs.has_header && fmt != 0) return ERROR_RTMP_CHUNK_START;

  // Work on a copy so that a time-out below leaves the stream's state untouched.
  ChunkStream h;
  h.extended = cs.extended;
  h.type = cs.type;
  h.timestamp = cs.timestamp;
  h.delta = cs.delta;
  h.length = cs.length;
  h.stream_id = cs.stream_id;
  const char* mp = p + bh;
  uint32_t ts_field = 0;
  if (fmt <= 2) {
    ts_field = srs_get_u24(mp);
    h.extended = ts_field == 0xFFFFFF;
  }
  if (fmt <= 1) {
    h.length = srs_get_u24(mp + 3);
    h.type = static_cast<int8_t>(mp[6]);
  }
  if (fmt == 0) {
    h.stream_id = static_cast<int32_t>(static_cast<uint8_t>(mp[7]) | (static_cast<uint8_t>(mp[8]) << 8) |
                                       (static_cast<uint8_t>(mp[9]) << 16) |
                                       (static_cast<uint32_t>(static_cast<uint8_t>(mp[10])) << 24));
  }
  // A fmt 3 chunk inherits the extended flag, so its repeated four-byte timestamp is counted here
  // and stepped over without being used. send_message repeats it in the same way.
  size_t hsize = bh + mh + (h.extended ? 4 : 0);
  if ((ret = ensure(hsize)) != ERROR_SUCCESS) return ret;
  p = in_.data() + in_pos_;
  if (h.extended && fmt <= 2) ts_field = srs_get_u32(p + bh + mh);

  // A full header in the middle of a message drops the partial payload and starts a new one; only
  // fmt 3 continues it.
  bool fresh = cs.payload.empty() || fmt != 3;
  size_t have = fresh ? 0 : cs.payload.size();
  if (h.length < have) return ERROR_RTMP_MESSAGE_DECODE;
  size_t piece = h.length - have;
  // With a chunk size of 128, a 300-byte message arrives as pieces of 128, 128 and 44.
  if (piece > static_cast<size_t>(in_chunk_size_)) piece = static_cast<size_t>(in_chunk_size_);
  if ((ret = ensure(hsize + piece)) != ERROR_SUCCESS) return ret;
  p = in_.data() + in_pos_;

  // Commit the chunk.
  if (fresh) {
    if (fmt == 0) {
      h.timestamp = ts_field;
      h.delta = 0;
    } else if (fmt <= 2) {
      h.delta = ts_field;
      h.timestamp += ts_field;
    } else {
      // A fmt 3 chunk that opens a new message repeats the last delta: after 1040 reached with a
      // delta of 40, it gives 1080.
      h.timestamp += h.delta;
    }
    cs.payload.clear();
  }
  cs.has_header = true;
  cs.extended = h.extended;
  cs.type = h.type;
  cs.timestamp = h.timestamp;
  cs.delta = h.delta;
  cs.length = h.length;
  cs.stream_id = h.stream_id;
  cs.payload.append(p + hsize, piece);
  // The input position moves here, together with the stream state and after the last call that can
  // fail, so an interrupted chunk is parsed again from its first byte.
  in_pos_ += hsize + piece;

  if (cs.payload.size() == cs.length) {
    msg->type = cs.type;
    msg->timestamp = cs.timestamp;
    msg->stream_id = cs.stream_id;
    msg->csid = csid;
    msg->payload.swap(cs.payload);
    // The swap leaves the caller's old bytes here. They must go, because an empty payload is what
    // marks the next chunk as the start of a message.
    cs.payload.clear();
    *got = true;
  }
  return ERROR_SUCCESS;
}

int SrsProtocol::recv_message(SrsCommonMessage* msg) {
  for (;;) {
    bool got = false;
    int ret = read_chunk(msg, &got);
    // Checked after each chunk and not each message, so a long message cannot hold back an
    // acknowledgement the peer is waiting for.
    if (ret == ERROR_SUCCESS) ret = ack_if_needed();
    if (ret != ERROR_SUCCESS) return ret;
    if (!got) continue;
    if (msg->type >= RTMP_MSG_SetChunkSize && msg->type <= RTMP_MSG_SetPeerBandwidth) {
      if ((ret = on_control(*msg)) != ERROR_SUCCESS) return ret;
      continue;
    }
    return ERROR_SUCCESS;
  }
}

int SrsProtocol::on_control(const SrsCommonMessage& msg) {
  const std::string& b = msg.payload;
  switch (msg.type) {
    case RTMP_MSG_SetChunkSize: {
      if (b.size() < 4) return ERROR_RTMP_MESSAGE_DECODE;
      uint32_t size = srs_get_u32(b.data()) & 0x7FFFFFFF;
      // A size of 0 would make every piece empty and a message would never complete.
      if (size < 1 || size > static_cast<uint32_t>(kMaxChunkSize)) return ERROR_RTMP_CHUNK_SIZE;
      in_chunk_size_ = static_cast<int>(size);
      return ERROR_SUCCESS;
    }
    case RTMP_MSG_AbortMessage: {
      if (b.size() < 4) return ERROR_RTMP_MESSAGE_DECODE;
      auto it = streams_.find(static_cast<int>(srs_get_u32(b.data())));
      // Just the payload is dropped; the header fields stay, so a following fmt 3 chunk can still
      // inherit them.
      if (it != streams_.end()) it->second.payload.clear();
      return ERROR_SUCCESS;
    }
    case RTMP_MSG_Acknowledgement:
      return ERROR_SUCCESS;
    case RTMP_MSG_UserControlMessage: {
      if (b.size() < 2) return ERROR_RTMP_MESSAGE_DECODE;
      uint32_t event = srs_get_u16(b.data());
      if (event == 6) {  // ping request: answer with the same time
        if (b.size() < 6) return ERROR_RTMP_MESSAGE_DECODE;
        return send_user_control(7, static_cast<int32_t>(srs_get_u32(b.data() + 2)));
      }
      return ERROR_SUCCESS;
    }
    case RTMP_MSG_WindowAcknowledgementSize:
      if (b.size() < 4) return ERROR_RTMP_MESSAGE_DECODE;
      in_ack_window_ = srs_get_u32(b.data());
      return ERROR_SUCCESS;
    case RTMP_MSG_SetPeerBandwidth: {
      if (b.size() < 4) return ERROR_RTMP_MESSAGE_DECODE;
      uint32_t window = srs_get_u32(b.data());
      // The window is announced again only when it differs from the last one handled, which starts
      // at 0.
      if (window == out_ack_window_) return ERROR_SUCCESS;
      out_ack_window_ = window;
      char data[4];
      srs_put_u32(data, window);
      return send_control(RTMP_MSG_WindowAcknowledgementSize, data, 4);
    }
    default:
      return ERROR_SUCCESS;
  }
}

int SrsProtocol::ack_if_needed() {
  if (in_ack_window_ == 0) return ERROR_SUCCESS;
  int64_t received = io_->get_recv_bytes();
  // With a window of 2500000 and 2500100 bytes received, an acknowledgement goes out and the next
  // is due at 5000100. A window of 0 turns this off.
  if (received - acked_bytes_ < static_cast<int64_t>(in_ack_window_)) return ERROR_SUCCESS;
  acked_bytes_ = received;
  char data[4];
  srs_put_u32(data, static_cast<uint32_t>(received));
  return send_control(RTMP_MSG_Acknowledgement, data, 4);
}

int SrsProtocol::send_control(int8_t type, const char* data, int size) {
  return send_message(RTMP_CID_ProtocolControl, type, 0, 0, data, size);
}

int SrsProtocol::send_user_control(int16_t event, int32_t arg) {
  char data[6];
  srs_put_u16(data, static_cast<uint16_t>(event));
  srs_put_u32(data + 2, static_cast<uint32_t>(arg));
  return send_control(RTMP_MSG_UserControlMessage, data, 6);
}

int SrsProtocol::send_set_buffer_length(int32_t stream_id, int32_t buffer_ms) {
  char data[10];
  srs_put_u16(data, 3);
  srs_put_u32(data + 2, static_cast<uint32_t>(stream_id));
  srs_put_u32(data + 6, static_cast<uint32_t>(buffer_ms));
  return send_control(RTMP_MSG_UserControlMessage, data, 10);
}

int SrsProtocol::set_out_chunk_size(int size) {
  if (size < 128 || size > kMaxChunkSize) return ERROR_RTMP_CHUNK_SIZE;
  char data[4];
  srs_put_u32(data, static_cast<uint32_t>(size));
  // The announcement itself is cut with the old size. Switching before it is written would leave
  // the peer splitting chunks at the wrong place.
  int ret = send_control(RTMP_MSG_SetChunkSize, data, 4);
  if (ret == ERROR_SUCCESS) out_chunk_size_ = size;
  return ret;
}

int SrsProtocol::send_message(int csid, int8_t type, uint32_t timestamp, int32_t stream_id, const char* data,
                              int size) {
  // Ids 0 and 1 mark the longer header forms, so 2 to 63 are what fits the single byte written
  // here; the length field has 24 bits.
  if (size < 0 || size > 0xFFFFFF || (size > 0 && !data) || csid < 2 || csid > 63) {
    return ERROR_SYSTEM_INVALID_ARGUMENT;
  }
  // 0xFFFFFF itself has to be extended, since that value in the short field is the marker.
  bool extended = timestamp >= 0xFFFFFF;
  size_t chunks = size == 0 ? 1 : (static_cast<size_t>(size) + out_chunk_size_ - 1) / out_chunk_size_;
  // An upper bound that assumes extended timestamps. 300 bytes in chunks of 128 make 3 chunks and
  // reserve 16 + 10 + 300 = 326, of which 314 are used without them, so the write below goes by p.
  out_.resize(12 + 4 + (chunks - 1) * 5 + static_cast<size_t>(size));
  char* p = out_.data();
  *p++ = static_cast<char>(csid);
  p = srs_put_u24(p, extended ? 0xFFFFFF : timestamp);
  p = srs_put_u24(p, static_cast<uint32_t>(size));
  *p++ = static_cast<char>(type);
  uint32_t sid = static_cast<uint32_t>(stream_id);
  for (int i = 0; i < 4; ++i) *p++ = static_cast<char>(sid >> (8 * i));  // little-endian
  if (extended) p = srs_put_u32(p, timestamp);
  int sent = 0;
  for (;;) {
    int piece = size - sent < out_chunk_size_ ? size - sent : out_chunk_size_;
    if (piece > 0) memcpy(p, data + sent, piece);
    p += piece;
    sent += piece;
    // Leaving before the next header means 256 bytes at size 128 end after two chunks, with no
    // empty third.
    if (sent >= size) break;
    *p++ = static_cast<char>(0xC0 | csid);
    if (extended) p = srs_put_u32(p, timestamp);
  }
  return io_->write(out_.data(), static_cast<size_t>(p - out_.data()));
}

int srs_simple_handshake(ISrsProtocolReaderWriter* io) {
  std::vector<char> c0c1(1537, 0);
  c0c1[0] = 0x03;
  std::random_device rd;
  std::mt19937 gen(rd());
  // C0 is byte 0, and bytes 1 to 8, the time and zero fields of C1, stay 0.
  for (size_t i = 9; i < c0c1.size(); ++i) c0c1[i] = static_cast<char>(gen());
  int ret = io->write(c0c1.data(), c0c1.size());
  if (ret != ERROR_SUCCESS) return ret;
  std::vector<char> s0s1s2(1 + 1536 * 2);
  if ((ret = ReadFully(io, s0s1s2.data(), s0s1s2.size())) != ERROR_SUCCESS) return ret;
  if (s0s1s2[0] != 0x03) return ERROR_RTMP_PLAIN_REQUIRED;
  // S1 starts right after the version byte and is echoed unchanged as C2.
  return io->write(s0s1s2.data() + 1, 1536);
}
