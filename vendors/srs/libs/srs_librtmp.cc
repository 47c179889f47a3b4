/*
 * Implements a C-style API for an RTMP client and for FLV files, where opaque handles are really
 * Context or FlvContext objects. An RTMP handle is resolved, connected, handshaken, attached to an
 * app and then set to play or publish, and each stage checks state left by the one before. Raw
 * H.264 and AAC input goes through a RawContext, which remembers parameter sets and audio
 * configuration so that sequence headers precede the frames that need them. Finished payloads pass
 * through GotFrame to the owning handle, which sends them as RTMP messages or writes them as FLV
 * tags. Reading drains the pending queue before it touches the socket.
 */
#include "vendors/srs/libs/srs_librtmp.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "vendors/srs/kernel/srs_kernel_codec.h"

namespace {

// The void* must have been made from a Context*, not from a RawListener*, because static_cast from
// void* adjusts nothing. Null stays null, so callers test either form.
Context* AsContext(srs_rtmp_t rtmp) { return static_cast<Context*>(rtmp); }
FlvContext* AsFlv(srs_flv_t flv) { return static_cast<FlvContext*>(flv); }

// Codes that report a unit as skipped while the stream itself can go on. srs_raw_write_h264_nalus
// keeps going after a duplicated set and only reports it at the end.
bool IsHarmlessH264Error(int ret) {
  return ret == ERROR_H264_DROP_BEFORE_SPS_PPS || ret == ERROR_H264_DUPLICATED_SPS ||
         ret == ERROR_H264_DUPLICATED_PPS;
}

// Splits rtmp://host[:port]/app[/more]/stream[?query] into the context's fields.
bool ParseUrl(Context* ctx, bool whole_path_is_app) {
  const std::string& url = ctx->url;
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return false;
  ctx->schema = url.substr(0, scheme_end);
  if (ctx->schema != "rtmp") return false;
  size_t host_begin = scheme_end + 3;
  size_t path_begin = url.find('/', host_begin);
  if (path_begin == std::string::npos) return false;
  std::string authority = url.substr(host_begin, path_begin - host_begin);
  size_t colon = authority.rfind(':');
  // Stays in force when the authority names no port.
  ctx->port = 1935;
  // A bracketed IPv6 address has colons of its own, so an authority containing ']' is not split at
  // a colon.
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    std::string port = authority.substr(colon + 1);
    authority.resize(colon);
    // At most five digits reach std::stoi, so it can neither throw nor overflow; 99999 still fits
    // an int and is turned down by the range check after it.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    ctx->port = std::stoi(port);
    if (ctx->port <= 0 || ctx->port > 65535) return false;
  }
  // The brackets belong to URL syntax only: [::1] is stored as ::1 for the resolver.
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']') {
    authority = authority.substr(1, authority.size() - 2);
  }
  if (authority.empty()) return false;
  ctx->host = authority;

  std::string path = url.substr(path_begin + 1);
  std::string query;
  size_t q = path.find('?');
  if (q != std::string::npos) {
    // The query keeps its '?' so that it can be appended to the stream name unchanged.
    query = path.substr(q);
    path.resize(q);
  }
  if (whole_path_is_app) {
    ctx->app = path;
    ctx->stream = query;
  } else {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      ctx->app = path;
      ctx->stream.clear();
    } else {
      ctx->app = path.substr(0, slash);
      ctx->stream = path.substr(slash + 1);
    }
    ctx->stream += query;
  }
  if (ctx->app.empty()) return false;
  // Uses the authority as written in the URL, with any port and brackets, rather than the parsed
  // host. The query is left out because app never contains it.
  ctx->tc_url = "rtmp://" + url.substr(host_begin, path_begin - host_begin) + "/" + ctx->app;
  return true;
}

// A malformed URL still gives a handle; url_ok records the failure and srs_rtmp_dns_resolve
// reports it as ERROR_RTMP_URL. Only a null url gives a null handle.
srs_rtmp_t CreateContext(const char* url, bool whole_path_is_app) {
  if (!url) return nullptr;
  Context* ctx = new Context();
  ctx->url = url;
  ctx->url_ok = ParseUrl(ctx, whole_path_is_app);
  return ctx;
}

// Queues the parts of an aggregate message as messages of their own.
int SplitAggregate(Context* ctx, const SrsCommonMessage& msg) {
  SrsStream s;
  std::string payload = msg.payload;
  if (s.initialize(payload.empty() ? nullptr : &payload[0], static_cast<int>(payload.size())) != ERROR_SUCCESS) {
    return ERROR_RTMP_AGGREGATE;
  }
  bool first = true;
  uint32_t base = 0;
  while (!s.empty()) {
    // Each part starts with 11 bytes: type (1), size (3), time stamp (3), time stamp high byte (1)
    // and stream id (3).
    if (!s.require(11)) return ERROR_RTMP_AGGREGATE;
    SrsCommonMessage part;
    part.type = s.read_1bytes();
    int32_t size = s.read_3bytes();
    uint32_t ts = static_cast<uint32_t>(s.read_3bytes());
    // The fourth time stamp byte holds bits 24 to 31. Going through uint8_t stops a byte of 0x80
    // or more from being sign-extended over the lower bits.
    ts |= static_cast<uint32_t>(static_cast<uint8_t>(s.read_1bytes())) << 24;
    s.read_3bytes();  // stream id: the aggregate's own applies
    // Checks the body together with the 4 bytes that follow it, which are skipped below once the
    // body has been read.
    if (!s.require(size + 4)) return ERROR_RTMP_AGGREGATE;
    if (first) {
      base = ts;
      first = false;
    }
    // Part times count relative to the first part. With an aggregate at 1000 and parts stamped 40
    // and 60, the results are 1000 and 1020. The arithmetic is unsigned, so it wraps instead of
    // overflowing.
    part.timestamp = msg.timestamp + (ts - base);
    part.stream_id = msg.stream_id;
    part.payload = s.read_string(size);
    s.skip(4);
    // A nested aggregate is dropped, so the reader never has to split the output of a split.
    if (part.type != RTMP_MSG_AggregateMessage) ctx->pending.push_back(std::move(part));
  }
  return ERROR_SUCCESS;
}

}  // namespace

int srs_version_major() { return 2; }
int srs_version_minor() { return 0; }
int srs_version_revision() { return 209; }

// The muxing state reports back to this object, so frames written through raw leave on this
// connection.
Context::Context() : raw(this) {}
Context::~Context() = default;

// No delete[] here, since srs_rtmp_write_packet takes the buffer whatever its result; a second
// release would be a double free.
int Context::OnGotFrame(char type, uint32_t timestamp, char* data, int size) {
  return srs_rtmp_write_packet(this, type, timestamp, data, size);
}

// srs_flv_write_tag leaves the buffer with its caller, so it is released here on success and on
// failure alike. The time stamp passes through int32_t and is cast back to uint32_t there.
int FlvContext::OnGotFrame(char type, uint32_t timestamp, char* data, int size) {
  int ret = srs_flv_write_tag(this, type, static_cast<int32_t>(timestamp), data, size);
  delete[] data;
  return ret;
}

int RawContext::GotFrame(int type, uint32_t timestamp, char* data, int size) {
  // Without a listener the payload is still owned here, so it must be freed before reporting
  // success.
  if (!listener_) {
    delete[] data;
    return ERROR_SUCCESS;
  }
  return listener_->OnGotFrame(static_cast<char>(type), timestamp, data, size);
}

srs_rtmp_t srs_rtmp_create(const char* url) { return CreateContext(url, false); }
srs_rtmp_t srs_rtmp_create2(const char* url) { return CreateContext(url, true); }

// Members are destroyed in reverse order of declaration: client, then rtmp, then skt. Each is
// built on a pointer to the next, so that order in the class matters. A null handle is a no-op.
void srs_rtmp_destroy(srs_rtmp_t rtmp) { delete AsContext(rtmp); }

int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recv_timeout_ms, int send_timeout_ms) {
  // Zero and negative values are refused rather than read as "wait forever".
  if (!rtmp || recv_timeout_ms <= 0 || send_timeout_ms <= 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  AsContext(rtmp)->skt.set_recv_timeout(recv_timeout_ms);
  AsContext(rtmp)->skt.set_send_timeout(send_timeout_ms);
  return ERROR_SUCCESS;
}

int srs_rtmp_dns_resolve(srs_rtmp_t rtmp) {
  Context* ctx = AsContext(rtmp);
  if (!ctx) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!ctx->url_ok) return ERROR_RTMP_URL;
  // The stored ip is what srs_rtmp_connect_server requires, so this call has to come first. A
  // failed lookup leaves it empty and thereby blocks connecting.
  ctx->ip = srs_dns_resolve(ctx->host);
  return ctx->ip.empty() ? ERROR_SYSTEM_DNS_RESOLVE : ERROR_SUCCESS;
}

int srs_rtmp_connect_server(srs_rtmp_t rtmp) {
  Context* ctx = AsContext(rtmp);
  if (!ctx) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (ctx->ip.empty()) return ERROR_SYSTEM_DNS_RESOLVE;
  // Makes the handle reusable for a new connection. The client goes first because it was built on
  // a raw pointer to rtmp. Clearing pending keeps messages of the old connection from being read
  // as new ones, and connected must be earned again through srs_rtmp_connect_app.
  ctx->client.reset();
  ctx->rtmp.reset();
  ctx->pending.clear();
  ctx->connected = false;
  int ret = ctx->skt.connect(ctx->ip, ctx->port);
  // On failure rtmp and client stay null, so later steps answer ERROR_RTMP_STATE instead of using
  // a dead socket.
  if (ret != ERROR_SUCCESS) return ret;
  ctx->rtmp.reset(new SrsProtocol(&ctx->skt));
  ctx->client.reset(new SrsRtmpClient(ctx->rtmp.get()));
  return ERROR_SUCCESS;
}

int srs_rtmp_do_simple_handshake(srs_rtmp_t rtmp) {
  Context* ctx = AsContext(rtmp);
  if (!ctx) return ERROR_SYSTEM_INVALID_ARGUMENT;
  // The handshake runs directly on the socket; rtmp is tested only as the sign that connecting
  // succeeded.
  if (!ctx->rtmp) return ERROR_RTMP_STATE;
  return srs_simple_handshake(&ctx->skt);
}

int srs_rtmp_handshake(srs_rtmp_t rtmp) {
  // Each step runs only if the one before succeeded, and the first failing code is returned. A
  // null handle is caught by the first step.
  int ret = srs_rtmp_dns_resolve(rtmp);
  if (ret == ERROR_SUCCESS) ret = srs_rtmp_connect_server(rtmp);
  if (ret == ERROR_SUCCESS) ret = srs_rtmp_do_simple_handshake(rtmp);
  return ret;
}

int srs_rtmp_connect_app(srs_rtmp_t rtmp) {
  Context* ctx = AsContext(rtmp);
  if (!ctx) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!ctx->client) return ERROR_RTMP_STATE;
  // Large outgoing chunks keep the per-chunk overhead of video frames small.
  int ret = ctx->rtmp->set_out_chunk_size(60000);
  if (ret == ERROR_SUCCESS) ret = ctx->client->connect_app(ctx->app, ctx->tc_url);
  // Set only after the server accepted the app; OpenStream refuses to run without it.
  if (ret == ERROR_SUCCESS) ctx->connected = true;
  return ret;
}

// createStream, then publish or play on the new stream.
static int OpenStream(srs_rtmp_t rtmp, bool publish) {
  Context* ctx = AsContext(rtmp);
  if (!ctx) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!ctx->connected) return ERROR_RTMP_STATE;
  // The id is kept in the context because srs_rtmp_write_packet addresses every message to it.
  int ret = ctx->client->create_stream(&ctx->stream_id);
  if (ret != ERROR_SUCCESS) return ret;
  // play also gets the pending queue, so media that arrives before the play is accepted is kept
  // for srs_rtmp_read_packet.
  return publish ? ctx->client->publish(ctx->stream, ctx->stream_id)
                 : ctx->client->play(ctx->stream, ctx->stream_id, &ctx->pending);
}

int srs_rtmp_play_stream(srs_rtmp_t rtmp) { return OpenStream(rtmp, false); }
int srs_rtmp_publish_stream(srs_rtmp_t rtmp) { return OpenStream(rtmp, true); }

int srs_rtmp_read_packet(srs_rtmp_t rtmp, char* type, uint32_t* timestamp, char** data, int* size) {
  Context* ctx = AsContext(rtmp);
  if (!ctx || !type || !timestamp || !data || !size) return ERROR_SYSTEM_INVALID_ARGUMENT;
  *data = nullptr;
  *size = 0;
  if (!ctx->rtmp) return ERROR_RTMP_STATE;
  // Loops until a message of interest turns up: queued ones first, then the socket. One call may
  // therefore consume several messages.
  for (;;) {
    SrsCommonMessage msg;
    if (!ctx->pending.empty()) {
      msg = std::move(ctx->pending.front());
      ctx->pending.pop_front();
    } else {
      int ret = ctx->rtmp->recv_message(&msg);
      if (ret != ERROR_SUCCESS) return ret;
    }
    // The parts go to pending and the next turn picks them up; an aggregate without usable parts
    // simply leads on to the next message.
    if (msg.type == RTMP_MSG_AggregateMessage) {
      int ret = SplitAggregate(ctx, msg);
      if (ret != ERROR_SUCCESS) return ret;
      continue;
    }
    const char* body = msg.payload.data();
    int len = static_cast<int>(msg.payload.size());
    char out_type;
    if (msg.type == RTMP_MSG_AudioMessage || msg.type == RTMP_MSG_VideoMessage) {
      out_type = msg.type;
    } else if (msg.type == RTMP_MSG_AMF0DataMessage) {
      out_type = SrsFrameTypeScript;
    } else if (msg.type == RTMP_MSG_AMF3DataMessage && len > 0) {
      out_type = SrsFrameTypeScript;  // AMF0 after the format byte
      ++body;
      --len;
    } else {
      // Other types, and an AMF3 data message with no body, are dropped without telling the
      // caller.
      continue;
    }
    // The message dies with this loop turn, so the caller gets a copy. An empty body still yields
    // a buffer to delete[], with *size set to 0.
    char* copy = new char[len > 0 ? len : 1];
    if (len > 0) memcpy(copy, body, len);
    *type = out_type;
    *timestamp = msg.timestamp;
    *data = copy;
    *size = len;
    return ERROR_SUCCESS;
  }
}

int srs_rtmp_write_packet(srs_rtmp_t rtmp, char type, uint32_t timestamp, char* data, int size) {
  // Taken over before any check, so early returns for a null handle, a missing connection or an
  // unknown type free the buffer too. Callers must not touch data afterwards.
  std::unique_ptr<char[]> owned(data);
  Context* ctx = AsContext(rtmp);
  if (!ctx) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!ctx->rtmp) return ERROR_RTMP_STATE;
  // Audio, video and script data each get their own chunk stream; any other type is rejected.
  int csid;
  if (type == SrsFrameTypeAudio) {
    csid = RTMP_CID_Audio;
  } else if (type == SrsFrameTypeVideo) {
    csid = RTMP_CID_Video;
  } else if (type == SrsFrameTypeScript) {
    csid = RTMP_CID_OverStream;
  } else {
    return ERROR_SYSTEM_INVALID_ARGUMENT;
  }
  return ctx->rtmp->send_message(csid, type, timestamp, ctx->stream_id, data, size);
}

int64_t srs_utils_send_bytes(srs_rtmp_t rtmp) { return rtmp ? AsContext(rtmp)->skt.get_send_bytes() : 0; }
int64_t srs_utils_recv_bytes(srs_rtmp_t rtmp) { return rtmp ? AsContext(rtmp)->skt.get_recv_bytes() : 0; }

// ---- H.264 ----

int srs_write_h264_sps_pps(RawContext* ctx, uint32_t dts, uint32_t pts) {
  // Sends the sequence header only when a set has changed since the last one, so it can be called
  // before every picture.
  if (!ctx->h264_sps_changed && !ctx->h264_pps_changed) return ERROR_SUCCESS;
  // Both sets are needed to build the header. If only the SPS has come, this succeeds without
  // output and the changed flag stays set, so the header goes out once the PPS is there as well.
  if (ctx->h264_sps.empty() || ctx->h264_pps.empty()) return ERROR_SUCCESS;
  std::string sh;
  int ret = ctx->avc_raw.mux_sequence_header(ctx->h264_sps, ctx->h264_pps, dts, pts, sh);
  if (ret != ERROR_SUCCESS) return ret;
  char* flv = nullptr;
  int nb_flv = 0;
  ret = ctx->avc_raw.mux_avc2flv(sh, SrsCodecVideoAVCFrameKeyFrame, SrsCodecVideoAVCTypeSequenceHeader, dts, pts,
                                 &flv, &nb_flv);
  if (ret != ERROR_SUCCESS) return ret;
  // Cleared only after muxing worked, so a failure there leaves the header due and the next
  // picture tries again.
  ctx->h264_sps_changed = false;
  ctx->h264_pps_changed = false;
  ctx->h264_sps_pps_sent = true;
  return ctx->GotFrame(SrsFrameTypeVideo, dts, flv, nb_flv);
}

namespace {

// Sends the NAL units of one picture (each already behind its 4-byte length) as one message.
int WriteH264Picture(RawContext* ctx, const std::string& units, bool idr, uint32_t dts, uint32_t pts) {
  // A decoder can do nothing with a picture before the sequence header, so it is dropped with a
  // code the caller can recognise.
  if (!ctx->h264_sps_pps_sent) return ERROR_H264_DROP_BEFORE_SPS_PPS;
  int8_t frame_type = idr ? SrsCodecVideoAVCFrameKeyFrame : SrsCodecVideoAVCFrameInterFrame;
  char* flv = nullptr;
  int nb_flv = 0;
  int ret = ctx->avc_raw.mux_avc2flv(units, frame_type, SrsCodecVideoAVCTypeNALU, dts, pts, &flv, &nb_flv);
  if (ret != ERROR_SUCCESS) return ret;
  return ctx->GotFrame(SrsFrameTypeVideo, dts, flv, nb_flv);
}

}  // namespace

int srs_write_h264_ipb_frame(RawContext* ctx, char* nal, int len, uint32_t dts, uint32_t pts) {
  // Tested before muxing so that no work is spent on a unit that would be dropped anyway.
  if (!ctx->h264_sps_pps_sent) return ERROR_H264_DROP_BEFORE_SPS_PPS;
  std::string ibp;
  int ret = ctx->avc_raw.mux_ipb_frame(nal, len, ibp);
  if (ret != ERROR_SUCCESS) return ret;
  // The low five bits of the first byte are the NAL unit type: 0x65 & 0x1F is 5, an IDR slice,
  // which makes this a key frame.
  return WriteH264Picture(ctx, ibp, (nal[0] & 0x1F) == SrsAvcNaluTypeIDR, dts, pts);
}

namespace {

// Keeps an SPS or PPS NAL unit; false for any other unit. A repeated one is reported as
// duplicated, a new one marks the sequence header as due.
bool StoreParameterSet(RawContext* ctx, char* nal, int len, int* ret) {
  // The return value only says whether the unit was a parameter set; whether storing it worked is
  // in *ret, which is left untouched when the result is false.
  bool sps = ctx->avc_raw.is_sps(nal, len);
  if (!sps && !ctx->avc_raw.is_pps(nal, len)) return false;
  std::string set;
  *ret = sps ? ctx->avc_raw.sps_demux(nal, len, set) : ctx->avc_raw.pps_demux(nal, len, set);
  // Still true on a demux error, so that the caller reports the error instead of sending the
  // broken set as a picture.
  if (*ret != ERROR_SUCCESS) return true;
  std::string& stored = sps ? ctx->h264_sps : ctx->h264_pps;
  // Compared with the stored set so that encoders repeating SPS and PPS before every key frame do
  // not trigger a new sequence header each time.
  if (stored == set) {
    *ret = sps ? ERROR_H264_DUPLICATED_SPS : ERROR_H264_DUPLICATED_PPS;
    return true;
  }
  stored = set;
  (sps ? ctx->h264_sps_changed : ctx->h264_pps_changed) = true;
  return true;
}

}  // namespace

int srs_write_h264_raw_frame(RawContext* ctx, char* nal, int len, uint32_t dts, uint32_t pts) {
  // Handles a single NAL unit without start code. A parameter set is only stored; the sequence
  // header goes out just ahead of the next picture unit. An empty unit is ignored, which also
  // protects the later read of nal[0].
  if (len <= 0) return ERROR_SUCCESS;
  int ret = ERROR_SUCCESS;
  if (StoreParameterSet(ctx, nal, len, &ret)) return ret;
  ret = srs_write_h264_sps_pps(ctx, dts, pts);
  if (ret != ERROR_SUCCESS) return ret;
  return srs_write_h264_ipb_frame(ctx, nal, len, dts, pts);
}

// One message per call: the NAL units of a picture share one time stamp, and receivers take a
// message per time stamp (a picture of several slices sent as several messages has them repeat
// decode times). Parameter sets go out as the sequence header only.
int srs_raw_write_h264_nalus(RawContext* ctx, char* frames, int size, uint32_t dts, uint32_t pts) {
  if (!ctx || !frames || size <= 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  int ret = ctx->h264_stream.initialize(frames, size);
  if (ret != ERROR_SUCCESS) return ret;
  // Remembers the latest duplicate code while the loop goes on, so a repeated SPS does not cost
  // the picture behind it.
  int harmless = ERROR_SUCCESS;
  std::string units;
  bool idr = false;
  while (!ctx->h264_stream.empty()) {
    char* nal = nullptr;
    int nb = 0;
    if ((ret = ctx->avc_raw.annexb_demux(&ctx->h264_stream, &nal, &nb)) != ERROR_SUCCESS) return ret;
    // Two start codes in a row give an empty unit, which has no type byte to look at.
    if (nb <= 0) continue;
    if (StoreParameterSet(ctx, nal, nb, &ret)) {
      if (IsHarmlessH264Error(ret)) {
        harmless = ret;
      } else if (ret != ERROR_SUCCESS) {
        return ret;
      }
      continue;
    }
    std::string ibp;
    if ((ret = ctx->avc_raw.mux_ipb_frame(nal, nb, ibp)) != ERROR_SUCCESS) return ret;
    // SPS, PPS and two IDR slices in one buffer end up as a sequence header followed by one key
    // frame message holding both slices.
    units += ibp;
    idr = idr || (nal[0] & 0x1F) == SrsAvcNaluTypeIDR;
  }
  // The buffer held parameter sets only. They stay marked as changed, and the header waits for the
  // next picture.
  if (units.empty()) return harmless;
  // Done after the loop, when both sets of the buffer are stored, so a new SPS and a new PPS share
  // one header that precedes the picture.
  if ((ret = srs_write_h264_sps_pps(ctx, dts, pts)) != ERROR_SUCCESS) return ret;
  ret = WriteH264Picture(ctx, units, idr, dts, pts);
  if (IsHarmlessH264Error(ret)) return ret;
  // A real failure wins over a remembered duplicate. A duplicate code therefore means that any
  // picture in the buffer was sent.
  return ret != ERROR_SUCCESS ? ret : harmless;
}

int srs_raw_write_h264_frames(RawContext* ctx, char* frames, int size, uint32_t dts, uint32_t pts) {
  if (!ctx || !frames || size <= 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  int ret = ctx->h264_stream.initialize(frames, size);
  if (ret != ERROR_SUCCESS) return ret;
  SrsAvcAacCodec codec;
  SrsCodecSample sample;
  // Splits the whole buffer before anything is stored or written, so a demux error here leaves the
  // parameter sets as they were.
  if ((ret = codec.avc_demux_annexb_format(&ctx->h264_stream, &sample)) != ERROR_SUCCESS) return ret;
  std::string au;
  bool idr = false;
  for (const SrsCodecSampleUnit& unit : sample.units) {
    if (ctx->avc_raw.is_pps(unit.bytes, unit.size)) {
      std::string pps;
      if ((ret = ctx->avc_raw.pps_demux(unit.bytes, unit.size, pps)) != ERROR_SUCCESS) return ret;
      // Unlike StoreParameterSet, a repeated set is passed over silently and no duplicate code is
      // returned.
      if (pps != ctx->h264_pps) {
        ctx->h264_pps = pps;
        ctx->h264_pps_changed = true;
      }
    } else if (ctx->avc_raw.is_sps(unit.bytes, unit.size)) {
      std::string sps;
      if ((ret = ctx->avc_raw.sps_demux(unit.bytes, unit.size, sps)) != ERROR_SUCCESS) return ret;
      if (sps != ctx->h264_sps) {
        ctx->h264_sps = sps;
        ctx->h264_sps_changed = true;
      }
    } else if ((unit.bytes[0] & 0x1F) == SrsAvcNaluTypeIDR) {
      // One IDR unit is enough to mark the whole tag as a key frame.
      idr = true;
    }
    // A 4-byte length takes the place of the Annex B start code. This applies to every unit, so
    // parameter sets also stay inside the tag besides feeding the sequence header.
    char len[4];
    srs_put_u32(len, static_cast<uint32_t>(unit.size));
    au.append(len, 4);
    au.append(unit.bytes, unit.size);
  }
  // Must come before the tag, which depends on the header, and before the sent check, which this
  // call may satisfy.
  if ((ret = srs_write_h264_sps_pps(ctx, dts, pts)) != ERROR_SUCCESS) return ret;
  if (au.empty()) return ERROR_SUCCESS;
  if (!ctx->h264_sps_pps_sent) return ERROR_H264_DROP_BEFORE_SPS_PPS;
  char* flv = nullptr;
  int nb_flv = 0;
  ret = ctx->avc_raw.mux_avc2flv(au, idr ? SrsCodecVideoAVCFrameKeyFrame : SrsCodecVideoAVCFrameInterFrame,
                                 SrsCodecVideoAVCTypeNALU, dts, pts, &flv, &nb_flv);
  if (ret != ERROR_SUCCESS) return ret;
  return ctx->GotFrame(SrsFrameTypeVideo, dts, flv, nb_flv);
}

int srs_h264_write_raw_frames(srs_rtmp_t rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts) {
  if (!rtmp) return ERROR_SYSTEM_INVALID_ARGUMENT;
  // The muxed messages come back through Context::OnGotFrame and leave on the stream opened by
  // srs_rtmp_publish_stream.
  return srs_raw_write_h264_nalus(&AsContext(rtmp)->raw, frames, frames_size, dts, pts);
}

// These three tests cover the codes IsHarmlessH264Error accepts, so a caller can keep feeding
// frames after them and stop on others.
int srs_h264_is_dvbsp_error(int error_code) { return error_code == ERROR_H264_DROP_BEFORE_SPS_PPS; }
int srs_h264_is_duplicated_sps_error(int error_code) { return error_code == ERROR_H264_DUPLICATED_SPS; }
int srs_h264_is_duplicated_pps_error(int error_code) { return error_code == ERROR_H264_DUPLICATED_PPS; }

// ---- audio ----

int srs_write_audio_raw_frame(RawContext* ctx, char* data, int len, SrsRawAacStreamCodec* codec, uint32_t timestamp) {
  char* flv = nullptr;
  int nb_flv = 0;
  // codec->aac_packet_type must already be set: it tells the muxer whether data is a sequence
  // header or raw AAC. The listener receives the newly built payload, while data stays with the
  // caller.
  int ret = ctx->aac_raw.mux_aac2flv(data, len, codec, timestamp, &flv, &nb_flv);
  if (ret != ERROR_SUCCESS) return ret;
  return ctx->GotFrame(SrsFrameTypeAudio, timestamp, flv, nb_flv);
}

int srs_write_aac_adts_frame(RawContext* ctx, SrsRawAacStreamCodec* codec, char* frame, int len, uint32_t timestamp) {
  std::string sh;
  // Built for each frame, because comparing it with the last one sent is how a changed
  // configuration is noticed. The stored one starts empty, so the first frame brings its header
  // along.
  int ret = ctx->aac_raw.mux_sequence_header(codec, sh);
  if (ret != ERROR_SUCCESS) return ret;
  // A new configuration (rate, channels, profile) needs a new sequence header before its frames.
  if (sh != ctx->aac_specific_config) {
    codec->aac_packet_type = SrsCodecAudioTypeSequenceHeader;
    ret = srs_write_audio_raw_frame(ctx, &sh[0], static_cast<int>(sh.size()), codec, timestamp);
    if (ret != ERROR_SUCCESS) return ret;
    // Stored only after a successful send, so a failed header is tried again with the next frame.
    ctx->aac_specific_config = sh;
  }
  // Has to be set on every call, as the header branch may just have changed it.
  codec->aac_packet_type = SrsCodecAudioTypeRawData;
  return srs_write_audio_raw_frame(ctx, frame, len, codec, timestamp);
}

// Sends every ADTS frame of the buffer; `attrs` (format, rate, size, type) override each frame's
// own settings when given.
static int WriteAdtsFrames(RawContext* ctx, char* data, int len, uint32_t timestamp, const SrsRawAacStreamCodec* attrs) {
  int ret = ctx->aac_stream.initialize(data, len);
  if (ret != ERROR_SUCCESS) return ret;
  // All frames of the buffer get the same time stamp. An error ends the loop, but frames before it
  // have already gone out.
  while (!ctx->aac_stream.empty()) {
    char* frame = nullptr;
    int nb = 0;
    SrsRawAacStreamCodec codec;
    if ((ret = ctx->aac_raw.adts_demux(&ctx->aac_stream, &frame, &nb, codec)) != ERROR_SUCCESS) return ret;
    // Only these four fields are replaced; the rest of codec remains as adts_demux filled it from
    // the frame.
    if (attrs) {
      codec.sound_format = attrs->sound_format;
      codec.sound_rate = attrs->sound_rate;
      codec.sound_size = attrs->sound_size;
      codec.sound_type = attrs->sound_type;
    }
    if ((ret = srs_write_aac_adts_frame(ctx, &codec, frame, nb, timestamp)) != ERROR_SUCCESS) return ret;
  }
  return ERROR_SUCCESS;
}

int srs_write_aac_adts_frames(RawContext* ctx, char format, char rate, char size, char type, char* data, int len,
                              uint32_t timestamp) {
  SrsRawAacStreamCodec attrs;
  attrs.sound_format = format;
  attrs.sound_rate = rate;
  attrs.sound_size = size;
  attrs.sound_type = type;
  return WriteAdtsFrames(ctx, data, len, timestamp, &attrs);
}

int srs_raw_write_audio_frame(RawContext* ctx, char format, char rate, char size, char type, char* data, int len,
                              uint32_t timestamp) {
  if (!ctx || !data || len <= 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (format == SrsCodecAudioAAC) {
    // AAC without ADTS headers is refused because the sequence header is derived from what those
    // headers say.
    if (!srs_aac_is_adts(data, len)) return ERROR_AAC_REQUIRED_ADTS;
    return srs_write_aac_adts_frames(ctx, format, rate, size, type, data, len, timestamp);
  }
  SrsRawAacStreamCodec codec;
  codec.sound_format = format;
  codec.sound_rate = rate;
  codec.sound_size = size;
  codec.sound_type = type;
  // The packet type exists only in AAC tags, so other formats get a plain 0.
  codec.aac_packet_type = 0;
  return srs_write_audio_raw_frame(ctx, data, len, &codec, timestamp);
}

int srs_audio_write_raw_frame(srs_rtmp_t rtmp, char sound_format, char sound_rate, char sound_size, char sound_type,
                              char* frame, int frame_size, uint32_t timestamp) {
  if (!rtmp) return ERROR_SYSTEM_INVALID_ARGUMENT;
  return srs_raw_write_audio_frame(&AsContext(rtmp)->raw, sound_format, sound_rate, sound_size, sound_type, frame,
                                   frame_size, timestamp);
}

int srs_audio_write_adts_frame(srs_rtmp_t rtmp, char* data, int size, uint32_t timestamp) {
  if (!rtmp || !data || size <= 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!srs_aac_is_adts(data, size)) return ERROR_AAC_REQUIRED_ADTS;
  // With no overrides, format, rate, size and type come from each frame's own ADTS header.
  return WriteAdtsFrames(&AsContext(rtmp)->raw, data, size, timestamp, nullptr);
}

int srs_aac_is_adts(char* aac_raw_data, int ac_raw_size) {
  SrsStream stream;
  // A buffer the stream cannot be set up on counts as not ADTS rather than as an error.
  return stream.initialize(aac_raw_data, ac_raw_size) == ERROR_SUCCESS && srs_aac_startswith_adts(&stream);
}

int srs_aac_adts_frame_size(char* aac_raw_data, int ac_raw_size) {
  // Seven bytes are just the fixed ADTS header, so a buffer must be longer than that to hold any
  // audio.
  if (!srs_aac_is_adts(aac_raw_data, ac_raw_size) || ac_raw_size <= 7) return -1;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(aac_raw_data);
  // The frame length is 13 bits spread over three bytes: 2 from p[3], 8 from p[4] and 3 from p[5].
  // With 0x80, 0x2E and 0x7F that is 0 + 368 + 3 = 371, header included.
  return ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
}

// ---- FLV files ----

srs_flv_t srs_flv_open_read(const char* file) {
  if (!file) return nullptr;
  FlvContext* flv = new FlvContext();
  // The decoder is set up only if the file opened. Either failure frees the context and returns
  // null, so the caller has nothing to close.
  if (flv->reader.open(file) != ERROR_SUCCESS || flv->dec.initialize(&flv->reader) != ERROR_SUCCESS) {
    delete flv;
    return nullptr;
  }
  return flv;
}

srs_flv_t srs_flv_open_write(const char* file) {
  if (!file) return nullptr;
  // Only the writer is opened. The is_open checks rely on this: read calls on this handle return
  // ERROR_SYSTEM_FILE_NOT_OPEN, as write calls do on a read handle.
  FlvContext* flv = new FlvContext();
  if (flv->writer.open(file) != ERROR_SUCCESS || flv->enc.initialize(&flv->writer) != ERROR_SUCCESS) {
    delete flv;
    return nullptr;
  }
  return flv;
}

void srs_flv_close(srs_flv_t flv) { delete AsFlv(flv); }

int srs_flv_read_header(srs_flv_t flv, char header[9]) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!AsFlv(flv)->reader.is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  return AsFlv(flv)->dec.read_header(header);
}

int srs_flv_read_tag_header(srs_flv_t flv, char* ptype, int32_t* pdata_size, uint32_t* ptime) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!AsFlv(flv)->reader.is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  return AsFlv(flv)->dec.read_tag_header(ptype, pdata_size, ptime);
}

int srs_flv_read_tag_data(srs_flv_t flv, char* data, int32_t size) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!AsFlv(flv)->reader.is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  // Size should be the value srs_flv_read_tag_header just returned, and data must have room for
  // that many bytes.
  return AsFlv(flv)->dec.read_tag_data(data, size);
}

int srs_flv_write_header(srs_flv_t flv, char header[9]) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!AsFlv(flv)->writer.is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  return AsFlv(flv)->enc.write_header(header);
}

int srs_flv_write_header2(srs_flv_t flv, char has_audio, char has_video) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!AsFlv(flv)->writer.is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  // The order flips here: this function takes audio first, the encoder video first. Any non-zero
  // char counts as present.
  return AsFlv(flv)->enc.write_header(has_video != 0, has_audio != 0);
}

int srs_flv_write_tag(srs_flv_t flv, char type, int32_t time, char* data, int size) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  if (!AsFlv(flv)->writer.is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  // The buffer remains the caller's, unlike with srs_rtmp_write_packet.
  return AsFlv(flv)->enc.write_tag(type, static_cast<uint32_t>(time), data, size);
}

int srs_flv_size_tag(int data_size) { return SrsFlvEncoder::size_tag(data_size); }

int64_t srs_flv_tellg(srs_flv_t flv) {
  if (!flv) return -1;
  FlvContext* f = AsFlv(flv);
  // A handle has either its reader or its writer open, so this reports the position of the one in
  // use.
  return f->reader.is_open() ? f->reader.tellg() : f->writer.tellg();
}

void srs_flv_lseek(srs_flv_t flv, int64_t offset) {
  // Moves the read position only; a null handle is ignored.
  if (flv) AsFlv(flv)->reader.lseek(offset);
}

// Lets a read loop tell the normal end of the file from a real error.
int srs_flv_is_eof(int error_code) { return error_code == ERROR_SYSTEM_FILE_EOF; }

int srs_flv_audio_write_raw_frame(srs_flv_t flv, char sound_format, char sound_rate, char sound_size, char sound_type,
                                  char* frame, int frame_size, uint32_t timestamp) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  return srs_raw_write_audio_frame(&AsFlv(flv)->raw, sound_format, sound_rate, sound_size, sound_type, frame,
                                   frame_size, timestamp);
}

int srs_flv_h264_write_raw_frames(srs_flv_t flv, char* frames, int frames_size, uint32_t dts, uint32_t pts) {
  if (!flv) return ERROR_SYSTEM_INVALID_ARGUMENT;
  // Takes the form that writes one tag per call and does not report repeated parameter sets,
  // unlike the RTMP counterpart.
  return srs_raw_write_h264_frames(&AsFlv(flv)->raw, frames, frames_size, dts, pts);
}

const char* srs_human_format_time() {
  // The result stays valid until the same thread calls again, so copy it to keep it.
  static thread_local char buf[64];
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Microseconds are cut to
  // milliseconds, not rounded: 123999 prints as 123.
  snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d.%03d", 1900 + tm.tm_year, 1 + tm.tm_mon, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return buf;
}
