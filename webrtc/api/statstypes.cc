/*
 * Builds statistics reports and turns their parts into text. The typed Add methods wrap their
 * argument in a heap-allocated Value and pass it to Add, which files it in the map under the
 * value's own name, where FindValue looks it up. Ids are ref-counted objects from NewTypedId,
 * which NewSsrcId also goes through. The display strings come from switches over the enums, so an
 * enumerator without a case there reads as "unknown".
 */
#include "webrtc/api/statstypes.h"

#include <sstream>

#include "webrtc/base/refcount.h"

namespace webrtc {
namespace {

class TypedId : public StatsReport::IdBase {
 public:
  TypedId(StatsReport::StatsType type, const std::string& id) : IdBase(type), id_(id) {}
  std::string ToString() const override { return id_; }

 private:
  // Const, so holders that share one id can read it without a lock.
  const std::string id_;
};

}  // namespace

StatsReport::Id StatsReport::NewTypedId(StatsType type, const std::string& id) {
  return Id(new rtc::RefCountedObject<TypedId>(type, id));
}

// The direction is part of the text so that one ssrc used both ways yields two distinct ids: 1234
// gives "ssrc_1234_send" and "ssrc_1234_recv".
StatsReport::Id StatsReport::NewSsrcId(uint32_t ssrc, Direction direction) {
  std::ostringstream id;
  id << "ssrc_" << ssrc << (direction == kSend ? "_send" : "_recv");
  return NewTypedId(kStatsReportTypeSsrc, id.str());
}

// Fills int_ alone, so type has to be kInt or kInt64; with another type ToString() would print a
// field still at its default.
StatsReport::Value::Value(StatsValueName name, int64_t value, Type type)
    : name_(name), type_(type), int_(value) {}
StatsReport::Value::Value(StatsValueName name, float value)
    : name_(name), type_(kFloat), float_(value) {}
StatsReport::Value::Value(StatsValueName name, const std::string& value)
    : name_(name), type_(kString), string_(value) {}
StatsReport::Value::Value(StatsValueName name, bool value)
    : name_(name), type_(kBool), bool_(value) {}

const char* StatsReport::Value::display_name() const {
  switch (name_) {
    case kStatsValueNameAudioInputLevel: return "audioInputLevel";
    case kStatsValueNameAudioOutputLevel: return "audioOutputLevel";
    case kStatsValueNameBytesReceived: return "bytesReceived";
    case kStatsValueNameBytesSent: return "bytesSent";
    case kStatsValueNameMediaType: return "mediaType";
    case kStatsValueNamePacketsLost: return "packetsLost";
    case kStatsValueNamePacketsReceived: return "packetsReceived";
    case kStatsValueNamePacketsSent: return "packetsSent";
    case kStatsValueNameSsrc: return "ssrc";
    case kStatsValueNameTrackId: return "googTrackId";
    case kStatsValueNameTransportId: return "transportId";
    case kStatsValueNameRtt: return "googRtt";
    case kStatsValueNameCodecName: return "googCodecName";
    case kStatsValueNameJitterReceived: return "googJitterReceived";
    case kStatsValueNameTargetEncBitrate: return "googTargetEncBitrate";
  }
  return "unknown";
}

std::string StatsReport::Value::ToString() const {
  std::ostringstream out;
  switch (type_) {
    case kInt:
    case kInt64: out << int_; break;
    // The stream's default precision keeps six significant digits: 1234567 prints as 1.23457e+06.
    case kFloat: out << float_; break;
    case kBool: out << (bool_ ? "true" : "false"); break;
    case kString:
    case kStaticString:
    case kId: out << string_; break;
  }
  return out.str();
}

StatsReport::StatsReport(const Id& id) : id_(id) {}

const char* StatsReport::TypeToString() const {
  switch (type()) {
    case kStatsReportTypeSession: return "googLibjingleSession";
    case kStatsReportTypeSsrc: return "ssrc";
    case kStatsReportTypeTrack: return "googTrack";
  }
  return "unknown";
}

// Takes ownership of value. A second value of the same name replaces and deletes the first, which
// leaves a pointer FindValue returned for it dangling.
void StatsReport::Add(Value* value) { values_[value->name()].reset(value); }
// The std::string parameter selects the string constructor of Value; a bare const char* given to
// that constructor set would convert to bool instead.
void StatsReport::AddString(StatsValueName name, const std::string& value) {
  Add(new Value(name, value));
}
void StatsReport::AddInt64(StatsValueName name, int64_t value) {
  Add(new Value(name, value, Value::kInt64));
}
void StatsReport::AddInt(StatsValueName name, int value) {
  Add(new Value(name, static_cast<int64_t>(value), Value::kInt));
}
void StatsReport::AddFloat(StatsValueName name, float value) { Add(new Value(name, value)); }
void StatsReport::AddBoolean(StatsValueName name, bool value) { Add(new Value(name, value)); }

const StatsReport::Value* StatsReport::FindValue(StatsValueName name) const {
  Values::const_iterator it = values_.find(name);
  return it == values_.end() ? nullptr : it->second.get();
}

}  // namespace webrtc
