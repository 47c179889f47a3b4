/*
 * Runs one speech assessment over a WebSocket, from checking the recording to reporting the
 * verdict. Reconize validates the input, signs the request and opens the socket on the work
 * thread; from there socket events drive the rest. An open socket leads to DoRequest, which sends
 * the request, the audio and the end marker, and incoming bytes gather in recv_buffer_ until
 * HandleReply can read a whole reply. Results go through NotifyResult, which stores them, wakes
 * waiters and posts the callback, while the time-out calls the host directly. recorded_ keeps a
 * later reply, close or time-out from being reported as well.
 */
#include "zelvo_rtc/LlsRecognizer.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <vector>

#include <json/json.h>

#include "vendors/speex/voice.h"
#include "webrtc/base/base64.h"
#include "webrtc/base/helpers.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/md5.h"
#include "webrtc/base/messagequeue.h"
#include "webrtc/base/stream.h"
#include "webrtc/base/thread.h"
#include "webrtc/common_audio/wav_file.h"
#include "zelvo_rtc/Ini.h"
#include "zelvo_rtc/janus_device_api.h"

namespace {

const int kSpeechRate = 16000;
const int kDefaultTimeoutMs = 16000;
const int kMinTimeoutMs = 5000;
const int kDefaultSpeexLevel = 8;
// 20 ms at 16 kHz, and the room its Speex records get.
const size_t kBlockSamples = 320;
// Equals the raw size of a block: 320 samples of 2 bytes.
const int kBlockOutBytes = 640;
const char kEndMarker[] = "EOS";

// Process-wide service settings; empty texts are taken from "config.ini" when used.
struct Settings {
  std::mutex lock;
  std::string app_id;
  std::string app_secret;
  std::string url;
  int timeout_ms = kDefaultTimeoutMs;
  int speex_level = kDefaultSpeexLevel;
  int audience = 0;
};

Settings& settings() {
  // Never freed, so it stays usable while other statics are destroyed at exit.
  static Settings* s = new Settings();
  return *s;
}

std::string IniText(const char* key) {
  const char* value = GetIniStr("App", key, "");
  return value ? value : "";
}

rtc::Thread* WorkThread() {
  return zelvo_rtc::JanusDevice::Instance()->work_thread();
}

// The MD5 of the text as 32 lowercase hex digits, high half of each byte first: 0xAF becomes "af".
std::string HexDigest(const std::string& text) {
  rtc::MD5Context context;
  rtc::MD5Init(&context);
  rtc::MD5Update(&context, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint8_t digest[16];
  rtc::MD5Final(&context, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string WriteCompact(const Json::Value& value) {
  Json::FastWriter writer;
  std::string text = writer.write(value);
  // FastWriter ends its output with a line break, which must not become part of the signed text.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// Most significant byte first: 300 becomes 00 00 01 2C.
void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t* in) {
  // Widened before shifting: a byte of 0x80 or more would otherwise be shifted into the sign bit
  // of an int.
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

// The WAV file of an assessment when it is 16 kHz with samples; null (and the reason in
// `why`) otherwise.
std::unique_ptr<webrtc::WavReader> OpenSpeech(const std::string& path, std::string* why) {
  std::unique_ptr<webrtc::WavReader> wav(new webrtc::WavReader(path));
  if (!wav->is_open()) {
    *why = "not a readable WAV file";
    return nullptr;
  }
  // The reason reads as rate x channels x samples, for example "8000x1x4000".
  if (wav->sample_rate() != kSpeechRate || wav->num_samples() == 0) {
    *why = std::to_string(wav->sample_rate()) + "x" + std::to_string(wav->num_channels()) + "x" +
           std::to_string(wav->num_samples());
    return nullptr;
  }
  return wav;
}

}  // namespace

// Manual reset, initially unset: once a result is in, each wait succeeds until OpenWsSocket resets
// the event.
LlsRecognizer::LlsRecognizer() : result_event_(true, false) {}

LlsRecognizer::~LlsRecognizer() {
  rtc::Thread* work = WorkThread();
  auto release = [this, work] {
    // Drops queued results and time-outs, which would otherwise be delivered to a destroyed
    // object.
    work->Clear(this);
    CloseSocket();
    socket_ = nullptr;
  };
  // The socket belongs to "ZVWork": it is let go there, between two of its events. A stopped
  // "ZVWork" runs nothing, and delivers no event any more either.
  if (work->IsCurrent())
    release();
  else
    work->Invoke<void>(release);
}

// Call this before Reconize: OnMessage reads both fields on the work thread without a lock.
void LlsRecognizer::SetCallBack(LlsResultCallback callback, void* user) {
  callback_ = callback;
  user_ = user;
}

bool LlsRecognizer::Init(const char* app_id, const char* app_secret, const char* url,
                         int timeout_ms, int speex_level, int audience) {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.lock);
  // An empty text, unlike null, replaces the stored one and so sends Reconize back to
  // "config.ini".
  if (app_id)
    s.app_id = app_id;
  if (app_secret)
    s.app_secret = app_secret;
  if (url)
    s.url = url;
  s.timeout_ms = timeout_ms > 0 && timeout_ms < kMinTimeoutMs ? kMinTimeoutMs : timeout_ms;
  s.speex_level = speex_level;
  s.audience = audience;
  LOG(LS_INFO) << "Init" << ", url " << s.url << ", timeout " << s.timeout_ms << ", speex level "
               << s.speex_level << ", audience=" << s.audience;
  return true;
}

int LlsRecognizer::Reconize(const char* reftext, const char* wav_path) {
  std::string path = wav_path ? wav_path : "";
  std::string why;
  // Opened only to check it. DoRequest opens the path again later on the work thread, so the file
  // must still be there then.
  if (!OpenSpeech(path, &why)) {
    LOG(LS_WARNING) << "audio file " << path << " error: " << why;
    return -1;
  }
  std::string app_id, app_secret, url;
  int timeout_ms, quality, audience;
  {
    Settings& s = settings();
    // Everything is copied under the lock, so signing and opening the socket run without it.
    std::lock_guard<std::mutex> lock(s.lock);
    app_id = s.app_id.empty() ? IniText("SpeechAppId") : s.app_id;
    app_secret = s.app_secret.empty() ? IniText("SpeechAppSecret") : s.app_secret;
    url = s.url.empty() ? IniText("SpeechUrl") : s.url;
    timeout_ms = s.timeout_ms;
    quality = s.speex_level;
    audience = s.audience;
  }
  if (app_id.empty() || app_secret.empty() || url.empty()) {
    LOG(LS_WARNING) << "Reconize" << ": " << "no app id, app secret or service url set";
    return -1;
  }

  std::string salt;
  rtc::CreateRandomString(8, "0123456789abcdef", &salt);
  // The time in seconds, a colon and eight random hex digits, so that requests made within the
  // same second get different salts.
  salt = std::to_string(static_cast<long long>(time(nullptr))) + ":" + salt;
  Json::Value meta;
  meta["appID"] = app_id;
  meta["item"]["quality"] = quality;
  meta["item"]["reftext"] = reftext ? reftext : "";
  meta["item"]["targetAudience"] = audience;
  meta["item"]["type"] = "readaloud";
  meta["salt"] = salt;
  std::string meta_text = WriteCompact(meta);
  // The signature covers the very bytes of meta_text that are sent, so the JSON is written once
  // and used for both. The secret enters only the digest, not the request.
  std::string signature = HexDigest(app_id + "+" + meta_text + "+" + salt + "+" + app_secret);
  std::string request = rtc::Base64::Encode(meta_text + ";hash=" + signature);

  rtc::Thread* work = WorkThread();
  // Invoke returns after the lambda has run, so capturing locals by reference holds. The fields
  // are set on the thread where DoRequest reads them.
  work->Invoke<void>([&] {
    request_ = request;
    wav_path_ = path;
    OpenWsSocket(url);
  });
  // Must come after OpenWsSocket, which clears pending time-outs and would remove this one too.
  if (timeout_ms > 0)
    work->PostDelayed(timeout_ms, this, kMsgTimeout);
  return 0;
}

bool LlsRecognizer::WaitResult(int ms) {
  return result_event_.Wait(ms);
}

void LlsRecognizer::SendEof() {
  // Sends the three letters without the terminating null.
  SendMessage(kEndMarker, sizeof(kEndMarker) - 1);
}

bool LlsRecognizer::OpenWsSocket(const std::string& url) {
  recv_buffer_.Clear();
  result_event_.Reset();
  result_text_.clear();
  result_code_ = 0;
  // Reset even when no socket gets opened below, because OnMessage reports a time-out only while
  // this is false.
  recorded_ = false;
  // The time-out of an earlier request is not this one's.
  WorkThread()->Clear(this, kMsgTimeout);
  // One object, one assessment: a later request opens nothing and ends in its time-out.
  if (socket_)
    return false;
  rtc::WebSocketClient* client = new rtc::WebSocketClient(WorkThread());
  socket_ = client;
  client->Release();  // made holding one reference, now the scoped one's
  // Both slots are connected before Open, so no early event is missed.
  socket_->SignalStateChange.connect(this, &LlsRecognizer::OnWsState);
  socket_->SignalMessage.connect(this, &LlsRecognizer::OnWsMessage);
  socket_->Open(url.c_str());
  return true;
}

void LlsRecognizer::OnWsState(rtc::WebSocketClient* client, int state, int code) {
  (void)client;
  if (state == rtc::SS_OPEN) {
    DoRequest();
  } else if (state == rtc::SS_CLOSED && !recorded_) {
    char text[64];
    snprintf(text, sizeof(text), "socket error %d", code);
    NotifyResult(kSocketError, text);
  }
}

void LlsRecognizer::DoRequest() {
  if (!socket_ || socket_->state() != rtc::SS_OPEN) {
    NotifyResult(kSocketError, "without socket");
    return;
  }
  std::unique_ptr<webrtc::WavReader> wav(new webrtc::WavReader(wav_path_));
  if (!wav->is_open() || wav->num_samples() == 0) {
    CloseSocket();
    NotifyResult(kFileError, ("unable to open file " + wav_path_).c_str());
    return;
  }
  // The request goes out behind its length in four big-endian bytes: 300 bytes of text make a
  // message of 304.
  std::vector<uint8_t> message(4 + request_.size());
  PutBigEndian32(message.data(), static_cast<uint32_t>(request_.size()));
  memcpy(message.data() + 4, request_.data(), request_.size());
  SendMessage(message.data(), message.size());
  int quality;
  {
    // Held only to copy the value, not while the file is encoded and sent.
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.lock);
    quality = s.speex_level;
  }
  if (quality < 0) {
    SendRaw(wav.get());
  } else if (!SendSpeex(wav.get(), quality)) {
    NotifyResult(kEncoderError, "voice_encode_init error");
    return;
  }
  SendEof();
}

// Sends the whole recording as one message. DoRequest has already ruled out a file without
// samples.
void LlsRecognizer::SendRaw(webrtc::WavReader* wav) {
  LOG(LS_INFO) << "send " << wav->num_samples() << " samples";
  std::vector<int16_t> samples(wav->num_samples());
  size_t got = wav->ReadSamples(samples.size(), samples.data());
  // Only the samples really read are sent, at two bytes each.
  if (got > 0)
    SendMessage(samples.data(), got * sizeof(int16_t));
}

bool LlsRecognizer::SendSpeex(webrtc::WavReader* wav, int quality) {
  void* encoder = voice_encode_init(quality);
  // The only failure the caller hears of. A block that gives no bytes or is not written is just
  // left out of the logged size.
  if (!encoder)
    return false;
  const int frame_size = get_enc_frame_size(encoder);
  int16_t block[kBlockSamples];
  char out[kBlockOutBytes];
  size_t total = 0;
  size_t sent = 0;
  size_t got;
  // The last block may be short: 1000 samples come as 320, 320, 320 and 40, and the encoder is
  // told the count.
  while ((got = wav->ReadSamples(kBlockSamples, block)) > 0) {
    total += got;
    int bytes = voice_encode(encoder, frame_size, block, static_cast<int>(got), out, sizeof(out));
    if (bytes > 0 && SendMessage(out, static_cast<size_t>(bytes)))
      sent += static_cast<size_t>(bytes);
  }
  LOG(LS_INFO) << "send " << total << " samples, compact size " << sent;
  voice_encode_release(encoder);
  return true;
}

bool LlsRecognizer::SendMessage(const void* data, size_t length) {
  // Write takes a non-const pointer, hence the cast. Without a socket the result is false.
  return socket_ && socket_->Write(const_cast<void*>(data), static_cast<int>(length));
}

void LlsRecognizer::OnWsMessage(rtc::WebSocketClient* client, char* data, int length,
                                bool binary) {
  (void)client;
  (void)binary;
  // One reply per assessment: whatever follows the first is not read.
  if (recorded_ || length <= 0)
    return;
  // A reply may arrive in several messages, so the bytes are gathered until the announced length
  // is there.
  recv_buffer_.AppendData(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
  std::string text;
  int found = getRawResult(&text);
  if (found < 0) {
    LOG(LS_WARNING) << "result too long, refused";
    NotifyResult(kBadReply, "result parse error");
  } else if (found > 0) {
    HandleReply(text);
  }
}

int LlsRecognizer::getRawResult(std::string* text) {
  // The four length bytes alone are not yet a reply.
  if (recv_buffer_.size() <= 4)
    return 0;
  uint32_t length = GetBigEndian32(recv_buffer_.data());
  if (length == 0)
    return 0;
  // Tested before waiting for the body, so an oversized reply is refused on its length alone and
  // not gathered first.
  if (length > kMaxReplyBytes)
    return -1;
  // With a length of 5 the buffer must hold 9 bytes; at 8 the reply is still incomplete.
  if (recv_buffer_.size() < 4 + static_cast<size_t>(length))
    return 0;
  text->assign(reinterpret_cast<const char*>(recv_buffer_.data()) + 4, length);
  return 1;
}

void LlsRecognizer::HandleReply(const std::string& text) {
  LOG(LS_INFO) << "got result " << text;
  Json::Value reply;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The object test comes before the lookup, since JsonCpp does not allow indexing other values by
  // name.
  if (!reader->parse(text.data(), text.data() + text.size(), &reply, &errors) ||
      !reply.isObject() || !reply["status"].isInt()) {
    NotifyResult(kBadReply, "result parse error");
    return;
  }
  int status = reply["status"].asInt();
  // A missing member reads as null, fails isString and ends in the last branch.
  const Json::Value& msg = reply["msg"];
  const Json::Value& result = reply["result"];
  // A service error keeps its own status as the result code: status 7 with msg "busy" is reported
  // as 7, "busy".
  if (status != 0 && msg.isString()) {
    NotifyResult(status, msg.asCString());
  } else if (status == 0 && result.isString()) {
    std::string decoded;
    const std::string encoded = result.asString();
    // The verdict comes as Base64: "b2s=" is reported as "ok". DO_LAX tolerates stray characters
    // and missing padding.
    rtc::Base64::DecodeFromArray(encoded.data(), encoded.size(), rtc::Base64::DO_LAX, &decoded,
                                 nullptr);
    NotifyResult(kResultOk, decoded.c_str());
  } else {
    // A reply without its text would otherwise leave the host waiting for the time-out.
    NotifyResult(kBadReply, "result parse error");
  }
}

void LlsRecognizer::NotifyResult(int code, const char* text) {
  LOG(LS_INFO) << "NotifyResult " << code << ": " << (text ? text : "");
  result_text_ = text ? text : "";
  result_code_ = code;
  recorded_ = true;
  // Set after the fields are written, so a thread woken from WaitResult finds them complete.
  result_event_.Set();
  // Posted rather than called, so the host's callback runs after the current socket event has
  // returned.
  WorkThread()->Post(this, kMsgResult);
}

void LlsRecognizer::OnMessage(rtc::Message* msg) {
  if (msg->message_id == kMsgResult) {
    if (callback_)
      callback_(result_code_, result_text_.c_str(), user_);
  } else if (msg->message_id == kMsgTimeout && !recorded_) {
    recorded_ = true;  // nothing is reported after the time-out
    // Follows the line above on purpose: with recorded_ set, the close this causes is not reported
    // as a socket error.
    CloseSocket();
    if (callback_)
      callback_(kTimeout, "request timeout", user_);
  }
}

void LlsRecognizer::CloseSocket() {
  // An object that never started a request has no socket when the destructor calls this.
  if (!socket_)
    return;
  socket_->Close();
  // Kept: one object carries one assessment, and its socket marks it as used.
}
