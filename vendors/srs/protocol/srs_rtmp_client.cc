/*
 * Runs the client side of the RTMP command exchange as blocking request and reply steps. Each
 * request is built as a list of AMF0 values, serialised by srs_amf0_encode and sent, after which a
 * loop reads messages until the matching answer, a refusal or a transport error. connect_app and
 * create_stream match replies by transaction id, while publish and play wait for an onStatus code.
 * The calls build on each other: connect first, then create a stream, then publish or play with
 * the id it returned.
 */
#include "vendors/srs/protocol/srs_rtmp_client.h"

#include "vendors/srs/kernel/srs_kernel_error.h"

using Flash::AS_Bytestream;
using Flash::AS_Double;
using Flash::AS_NullType;
using Flash::AS_Object;
using Flash::AS_String;
using Flash::AS_UInt8;
using Flash::AS_Value;

namespace {

bool IsCommand(const SrsCommonMessage& msg) {
  return msg.type == RTMP_MSG_AMF0CommandMessage || msg.type == RTMP_MSG_AMF3CommandMessage;
}

bool IsMedia(const SrsCommonMessage& msg) {
  return msg.type == RTMP_MSG_AudioMessage || msg.type == RTMP_MSG_VideoMessage ||
         msg.type == RTMP_MSG_AMF0DataMessage || msg.type == RTMP_MSG_AMF3DataMessage ||
         msg.type == RTMP_MSG_AggregateMessage;
}

// AMF3 command messages carry AMF0 after a leading format byte.
int DecodeCommand(const SrsCommonMessage& msg, SrsAmf0Command* cmd) {
  const char* data = msg.payload.data();
  int size = static_cast<int>(msg.payload.size());
  // The size check keeps an empty payload from becoming length -1; a payload of just the format
  // byte ends up empty and is rejected by decode.
  if (msg.type == RTMP_MSG_AMF3CommandMessage && size > 0) {
    ++data;
    --size;
  }
  return cmd->decode(data, size);
}

}  // namespace

int SrsAmf0Command::decode(const char* data, int size) {
  // expect_result reuses one reply object for many messages, so values of an earlier one must not
  // remain.
  values_.clear();
  if (!data || size <= 0) return ERROR_RTMP_AMF0_DECODE;
  AS_Bytestream bs(reinterpret_cast<uint8_t*>(const_cast<char*>(data)), static_cast<size_t>(size));
  Flash::AS_Value factory;
  while (bs.Remaining() > 0) {
    uint8_t marker = 0;
    AS_Value* v = nullptr;
    if (!bs.Peek(marker) || factory.CreateType(marker, &v) != 0 || !v) break;
    // Ownership is taken before Read, so a value that fails halfway is freed while those decoded
    // before it are kept.
    std::unique_ptr<AS_Value> held(v);
    if (held->Read(bs) != 0) break;
    values_.push_back(std::move(held));
  }
  if (values_.empty() || values_[0]->marker() != Flash::kAmfString) return ERROR_RTMP_AMF0_DECODE;
  return ERROR_SUCCESS;
}

std::string SrsAmf0Command::name() const { return values_.empty() ? std::string() : values_[0]->AsString(); }

// A missing id reads as 0, which cannot match a request awaited by expect_result, because those
// ids start at 1.
double SrsAmf0Command::transaction_id() const { return values_.size() > 1 ? values_[1]->AsDouble() : 0; }

std::string SrsAmf0Command::info(const std::string& key) const {
  // In onStatus, 0, null, {level, code} the object sits at index 3, so the null is stepped over.
  // An object without the key does not end the search; a later one may still hold it.
  for (size_t i = 2; i < values_.size(); ++i) {
    if (values_[i]->marker() != Flash::kAmfObject) continue;
    AS_Value* entry = values_[i]->Find(key);
    if (entry) return entry->AsString();
  }
  return std::string();
}

int srs_amf0_encode(const std::vector<AS_Value*>& values, std::string* out) {
  // Taking ownership first frees the values on every return path, so callers must pass distinct
  // heap pointers and not touch them afterwards.
  std::vector<std::unique_ptr<AS_Value>> owned(values.begin(), values.end());
  size_t size = 0;
  // The stream writes into a buffer of fixed size, so the total has to be known before the first
  // Write.
  for (auto& v : owned) size += static_cast<size_t>(v->Size());
  out->assign(size, '\0');
  AS_Bytestream bs(reinterpret_cast<uint8_t*>(&(*out)[0]), size);
  for (auto& v : owned) {
    if (v->Write(bs) != 0) return ERROR_RTMP_AMF0_ENCODE;
  }
  return ERROR_SUCCESS;
}

int SrsRtmpClient::send_command(int csid, int32_t stream_id, const std::vector<AS_Value*>& values) {
  std::string payload;
  int ret = srs_amf0_encode(values, &payload);
  if (ret != ERROR_SUCCESS) return ret;
  return protocol_->send_message(csid, RTMP_MSG_AMF0CommandMessage, 0, stream_id, payload.data(),
                                 static_cast<int>(payload.size()));
}

int SrsRtmpClient::expect_result(double transaction_id, SrsAmf0Command* reply) {
  for (;;) {
    SrsCommonMessage msg;
    int ret = protocol_->recv_message(&msg);
    if (ret != ERROR_SUCCESS) return ret;
    if (!IsCommand(msg) || DecodeCommand(msg, reply) != ERROR_SUCCESS) continue;
    // Replies to other requests are dropped: while waiting for id 2, a late _result for id 1 is
    // passed over. Media arriving here is dropped too.
    if (reply->transaction_id() != transaction_id) continue;
    if (reply->name() == "_result") return ERROR_SUCCESS;
    if (reply->name() == "_error") return ERROR_RTMP_COMMAND_REFUSED;
  }
}

int SrsRtmpClient::expect_status(const std::string& code, std::deque<SrsCommonMessage>* early) {
  for (;;) {
    SrsCommonMessage msg;
    int ret = protocol_->recv_message(&msg);
    if (ret != ERROR_SUCCESS) return ret;
    // Media is set aside before any decoding. With early null it falls through and is discarded by
    // the command check below.
    if (early && IsMedia(msg)) {
      early->push_back(std::move(msg));
      continue;
    }
    SrsAmf0Command cmd;
    if (!IsCommand(msg) || DecodeCommand(msg, &cmd) != ERROR_SUCCESS) continue;
    if (cmd.name() == "_error") return ERROR_RTMP_COMMAND_REFUSED;
    // Other statuses, such as a NetStream.Play.Reset sent ahead of NetStream.Play.Start, just keep
    // the loop going unless their level is error.
    if (cmd.name() != "onStatus") continue;
    if (cmd.info("level") == "error") return ERROR_RTMP_COMMAND_REFUSED;
    if (cmd.info("code") == code) return ERROR_SUCCESS;
  }
}

int SrsRtmpClient::connect_app(const std::string& app, const std::string& tc_url) {
  AS_Object* args = new AS_Object();
  args->UpdateVar("app", new AS_String(app));
  args->UpdateVar("flashVer", new AS_String("WIN 15,0,0,239"));
  args->UpdateVar("tcUrl", new AS_String(tc_url));
  args->UpdateVar("fpad", new AS_UInt8(0));
  args->UpdateVar("capabilities", new AS_Double(239));
  args->UpdateVar("audioCodecs", new AS_Double(3575));
  args->UpdateVar("videoCodecs", new AS_Double(252));
  args->UpdateVar("videoFunction", new AS_Double(1));
  // Zero announces AMF0, the encoding send_command uses.
  args->UpdateVar("objectEncoding", new AS_Double(0));
  double tid = next_transaction_++;
  int ret = send_command(RTMP_CID_OverConnection, 0, {new AS_String("connect"), new AS_Double(tid), args});
  if (ret != ERROR_SUCCESS) return ret;
  SrsAmf0Command reply;
  return expect_result(tid, &reply);
}

int SrsRtmpClient::create_stream(int* stream_id) {
  double tid = next_transaction_++;
  int ret = send_command(RTMP_CID_OverConnection, 0,
                         {new AS_String("createStream"), new AS_Double(tid), new AS_NullType()});
  if (ret != ERROR_SUCCESS) return ret;
  SrsAmf0Command reply;
  if ((ret = expect_result(tid, &reply)) != ERROR_SUCCESS) return ret;
  // The reply holds _result, the transaction id, a command object or null, and then the stream id,
  // hence index 3.
  AS_Value* id = reply.arg(3);
  if (!id || id->marker() != Flash::kAmfNumber) return ERROR_RTMP_MESSAGE_DECODE;
  // The id comes from the server: only a whole number that fits the 32-bit message field is one.
  double value = id->AsDouble();
  // The range test is written as a negation so that NaN, which fails every comparison, is refused
  // too. It also runs before the cast, which is undefined for values outside int. A value such as
  // 1.5 is caught because it casts to 1.
  if (!(value >= 0 && value <= 2147483647.0) || value != static_cast<double>(static_cast<int>(value))) {
    return ERROR_RTMP_MESSAGE_DECODE;
  }
  *stream_id = static_cast<int>(value);
  return ERROR_SUCCESS;
}

int SrsRtmpClient::publish(const std::string& stream, int stream_id) {
  int ret = send_command(RTMP_CID_OverStream, stream_id,
                         {new AS_String("publish"), new AS_Double(0), new AS_NullType(), new AS_String(stream),
                          new AS_String("live")});
  if (ret != ERROR_SUCCESS) return ret;
  // publish uses transaction id 0, so success is recognised by the status code and not by a
  // _result.
  return expect_status("NetStream.Publish.Start", nullptr);
}

int SrsRtmpClient::play(const std::string& stream, int stream_id, std::deque<SrsCommonMessage>* early) {
  int ret = send_command(RTMP_CID_OverStream, stream_id,
                         {new AS_String("play"), new AS_Double(0), new AS_NullType(), new AS_String(stream),
                          new AS_Double(-2)});
  // The buffer length goes out before the wait, since expect_status does not return until the
  // server has answered.
  if (ret == ERROR_SUCCESS) ret = protocol_->send_set_buffer_length(stream_id, 1000);
  if (ret != ERROR_SUCCESS) return ret;
  return expect_status("NetStream.Play.Start", early);
}
