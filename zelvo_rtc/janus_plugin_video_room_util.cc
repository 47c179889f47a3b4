/*
 * Gives the videoroom handles their shared conversions and their handling of offers. The
 * conversions read JSON leniently, falling back to an empty text or a given value on a wrong type,
 * while ParseFeedId is strict and rejects anything but a decimal 64-bit number. AnswerOffer and
 * ApplyLaterOffer both set the remote description and continue in an observer once it is applied:
 * the first has the handle receive the answer, the second applies the answer to the connection
 * alone. The observers hold references to the handle, so it outlives these asynchronous steps.
 */
#include "zelvo_rtc/janus_plugin_video_room_handler.h"
#include "zelvo_rtc/janus_plugin_video_room_util.h"

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "zelvo_rtc/janus_client2.h"

namespace zelvo_rtc {

namespace video_room {

// A JSON id or display as text: numbers in decimal, texts as they are, anything else empty.
std::string JsonText(const Json::Value& value) {
  if (value.isString())
    return value.asString();
  // Tested before the signed type, so ids above the signed 64-bit range keep their value; negative
  // numbers fall to the next test. A fractional number such as 1.5 matches neither and gives an
  // empty text.
  if (value.isUInt64())
    return std::to_string(value.asUInt64());
  if (value.isInt64())
    return std::to_string(value.asInt64());
  if (value.isBool())
    return value.asBool() ? "true" : "false";
  return std::string();
}

Json::Value U64(uint64_t value) {
  // The cast selects one jsoncpp constructor. Where uint64_t is a type the library has no
  // constructor for, the call would otherwise be ambiguous.
  return Json::Value(static_cast<Json::UInt64>(value));
}

std::string VideoRoomWord(const Json::Value& data) {
  // A missing or non-text word gives an empty string, so reply handlers can compare the result
  // directly.
  return data.isObject() && data["videoroom"].isString() ? data["videoroom"].asString()
                                                         : std::string();
}

bool BoolOr(const Json::Value& value, bool fallback) {
  // Only a real JSON boolean counts; a number such as 0 leaves the fallback in place.
  return value.isBool() ? value.asBool() : fallback;
}

void WriteMedia(JanusRequest* request, const MediaInfo& media) {
  request->addBody("audio", media.audio).addBody("video", media.video).addBody("data", media.data);
}

MediaInfo ReadMedia(const Json::Value& body, const MediaInfo& fallback) {
  MediaInfo media;
  media.audio = BoolOr(body["audio"], fallback.audio);
  media.video = BoolOr(body["video"], fallback.video);
  media.data = BoolOr(body["data"], fallback.data);
  return media;
}

}  // namespace video_room

using namespace video_room;

namespace {

const size_t kMaxFileName = 255;

// Characters outside the set are dropped, not replaced: "Room 1/a" becomes "Room1a". Path
// separators therefore cannot get into a file name, but different texts can end up the same.
std::string KeepSafe(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-')
      out.push_back(c);
  }
  return out;
}

}  // namespace

// The gateway front (tools/gateway-front) labels the stream of feed F "mem" + F and its tracks
// "mem" + F + "au" / "vi"; the prefix is dropped here, the track suffix where statistics are keyed.
std::string GetMemberId(webrtc::MediaStreamInterface* stream) {
  if (!stream)
    return std::string();
  std::string label = stream->label();
  // "mem42" becomes "42". A label of four characters or fewer comes back whole, so a caller that
  // needs an id checks the length itself, as OnAddStream does.
  return label.size() > 4 ? label.substr(3) : label;
}

// Indexing turns a null value into an array, so a body entry that does not exist yet can be passed
// in. With no feeds the value is left as it was, not made an empty array.
int Feeds2Json(Json::Value& array, const std::vector<uint64_t>& feeds) {
  for (size_t i = 0; i < feeds.size(); ++i)
    array[static_cast<Json::ArrayIndex>(i)] = U64(feeds[i]);
  return static_cast<int>(feeds.size());
}

bool ParseFeedId(const std::string& text, uint64_t* feed) {
  uint64_t value = 0;
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer texts are refused
  // before the loop.
  bool ok = !text.empty() && text.size() <= 20;
  for (size_t i = 0; ok && i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 gives a limit
    // of 1844674407370955161 and passes, while digit 6 gives 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      ok = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!ok) {
    LOG(LS_WARNING) << "invalid feed id '" << text << "', skip it";
    return false;
  }
  // The output is written only on success, and a caller that just wants the check may pass null.
  if (feed)
    *feed = value;
  return true;
}

std::string RecordFileName(const std::string& room_name, const std::string& display) {
  std::string name = "videoroom-" + KeepSafe(room_name) + "-user-" + KeepSafe(display);
  // The kept characters are all single-byte, so the cut cannot split one. What is lost is the end
  // of the display part first.
  if (name.size() > kMaxFileName)
    name.resize(kMaxFileName);
  return name;
}

namespace {

// Asks for the answer once the offer is applied; the handle stays alive until then.
class AnswerWhenSet : public webrtc::SetSessionDescriptionObserver {
 public:
  explicit AnswerWhenSet(JanusPluginHandler* handle) : handle_(handle) {}
  void OnSuccess() override {
    // The connection may have been deleted between the request and this callback, hence the new
    // test.
    if (!handle_->peer_connection())
      return;
    LOG(LS_INFO) << handle_->ToString() << ": " << "CreateAnswer";
    // The handle itself is the observer here, so the finished answer comes back to it and can be
    // sent on.
    handle_->peer_connection()->CreateAnswer(handle_.get(), nullptr);
  }
  void OnFailure(const std::string& error) override {
    LOG(LS_WARNING) << handle_->ToString() << ": " << "SetRemoteDescription failed " << error;
    handle_->OnFailure(error);
  }

 private:
  rtc::scoped_refptr<JanusPluginHandler> handle_;
};

// Applies an answer to the connection itself and sends it nowhere.
class ApplyLocalAnswer : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit ApplyLocalAnswer(JanusPluginHandler* handle) : handle_(handle) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    if (!handle_->peer_connection()) {
      // The callback owns the description. SetLocalDescription takes it over below, so this early
      // return has to free it.
      delete desc;
      return;
    }
    handle_->peer_connection()->SetLocalDescription(
        DummySetSessionDescriptionObserver::Create("local answer"), desc);
  }
  void OnFailure(const std::string& error) override {
    LOG(LS_WARNING) << handle_->ToString() << ": " << "local answer failed " << error;
  }

 private:
  rtc::scoped_refptr<JanusPluginHandler> handle_;
};

// Takes a later offer in: once applied, the connection answers it locally, so the streams it
// adds are received (a connection left waiting for its answer routes no new stream).
class AnswerLocallyWhenSet : public webrtc::SetSessionDescriptionObserver {
 public:
  explicit AnswerLocallyWhenSet(JanusPluginHandler* handle) : handle_(handle) {}
  void OnSuccess() override {
    if (handle_->peer_connection())
      handle_->peer_connection()->CreateAnswer(
          new rtc::RefCountedObject<ApplyLocalAnswer>(handle_.get()), nullptr);
  }
  void OnFailure(const std::string& error) override {
    LOG(LS_WARNING) << handle_->ToString() << ": " << "SetRemoteDescription failed " << error;
  }

 private:
  rtc::scoped_refptr<JanusPluginHandler> handle_;
};

}  // namespace

namespace {

std::string JsepText(const Json::Value& jsep, const char* key) {
  return jsep[key].isString() ? jsep[key].asString() : std::string();
}

// The gateway's jsep as a description, or null (logged) when it does not parse.
webrtc::SessionDescriptionInterface* ParseJsep(JanusPluginHandler* handle,
                                               const Json::Value& jsep) {
  // Null also comes back for a type the library does not know, which includes the empty text of a
  // missing entry. Otherwise the caller owns the description.
  webrtc::SessionDescriptionInterface* desc =
      webrtc::CreateSessionDescription(JsepText(jsep, "type"), JsepText(jsep, "sdp"));
  if (!desc)
    LOG(LS_WARNING) << handle->ToString() << ": " << "Can't parse received session description";
  return desc;
}

}  // namespace

bool ApplyLaterOffer(JanusPluginHandler* handle, const Json::Value& jsep) {
  webrtc::PeerConnectionInterface* pc = handle->peer_connection();
  if (!pc || JsepText(jsep, "type") != "offer") {
    // Without a connection, or with anything but an offer, the handle's ordinary path takes over.
    // False therefore does not mean that the jsep was ignored.
    handle->SetRemoteJsep(jsep);
    return false;
  }
  webrtc::SessionDescriptionInterface* desc = ParseJsep(handle, jsep);
  if (!desc)
    return false;
  LOG(LS_INFO) << handle->ToString() << ": " << "SetRemoteJsep type:" << desc->type()
               << " (later offer)";
  // The connection takes ownership of the description, so its type is logged before this call and
  // it must not be used afterwards.
  pc->SetRemoteDescription(new rtc::RefCountedObject<AnswerLocallyWhenSet>(handle), desc);
  return true;
}

bool AnswerOffer(JanusPluginHandler* handle, const Json::Value& jsep) {
  webrtc::PeerConnectionInterface* pc = handle->peer_connection();
  if (!pc) {
    LOG(LS_WARNING) << handle->ToString() << ": " << "without peer_connection!";
    return false;
  }
  webrtc::SessionDescriptionInterface* desc = ParseJsep(handle, jsep);
  if (!desc)
    return false;
  LOG(LS_INFO) << handle->ToString() << ": " << "SetRemoteJsep type:" << desc->type();
  pc->SetRemoteDescription(new rtc::RefCountedObject<AnswerWhenSet>(handle), desc);
  // True means the offer was handed to the connection; whether it could be applied is known only
  // later, in AnswerWhenSet.
  return true;
}

}  // namespace zelvo_rtc
