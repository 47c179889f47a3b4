/*
 * Carries statistics from the code that gathers them to an observer. A report is made around an
 * id, filled through the typed Add methods and then read through values() or FindValue(). It owns
 * its values, while a StatsReports list only points at reports. Nothing here takes a lock, so
 * filling has to be over before another thread reads.
 */
#ifndef WEBRTC_API_STATSTYPES_H_
#define WEBRTC_API_STATSTYPES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ref_ptr.h"

namespace webrtc {

// One legacy statistics report: a typed id, a time stamp in ms and named, typed values.
// Made on the signalling thread and read-only afterwards.
class StatsReport {
 public:
  enum StatsType { kStatsReportTypeSession, kStatsReportTypeSsrc, kStatsReportTypeTrack };

  // The Values map sorts by these enumerators, so moving one changes the order in which a report's
  // values are walked. A new one also needs a case in Value::display_name().
  enum StatsValueName {
    kStatsValueNameAudioInputLevel,
    kStatsValueNameAudioOutputLevel,
    kStatsValueNameBytesReceived,
    kStatsValueNameBytesSent,
    kStatsValueNameMediaType,
    kStatsValueNamePacketsLost,
    kStatsValueNamePacketsReceived,
    kStatsValueNamePacketsSent,
    kStatsValueNameSsrc,
    kStatsValueNameTrackId,
    kStatsValueNameTransportId,
    kStatsValueNameRtt,
    kStatsValueNameCodecName,
    kStatsValueNameJitterReceived,
    kStatsValueNameTargetEncBitrate,
  };

  // The report's id: type, and the text the reports of that type are told apart by.
  class IdBase : public rtc::RefCountInterface {
   public:
    StatsType type() const { return type_; }
    virtual std::string ToString() const = 0;

   protected:
    explicit IdBase(StatsType type) : type_(type) {}
    // Protected, so that an id goes away through its reference count and not by a direct delete.
    ~IdBase() override {}

   private:
    const StatsType type_;
  };
  // Copies share one object, but each NewTypedId call makes a new one: to match ids from separate
  // calls, compare type() and ToString(), not pointers.
  typedef rtc::scoped_refptr<IdBase> Id;

  enum Direction { kSend, kReceive };
  static Id NewTypedId(StatsType type, const std::string& id);
  // "ssrc_<n>_send" or "ssrc_<n>_recv".
  static Id NewSsrcId(uint32_t ssrc, Direction direction);

  class Value {
   public:
    // Tells which field holds the data: int_ for kInt and kInt64, float_ for kFloat, bool_ for
    // kBool and string_ for the other three.
    enum Type { kInt, kInt64, kFloat, kString, kStaticString, kBool, kId };

    Value(StatsValueName name, int64_t value, Type type);
    Value(StatsValueName name, float value);
    Value(StatsValueName name, const std::string& value);
    Value(StatsValueName name, bool value);

    StatsValueName name() const { return name_; }
    Type type() const { return type_; }
    const char* display_name() const;
    std::string ToString() const;

    // None of these getters checks type(); a field that was not filled keeps its default, so
    // float_val() of an integer value is 0. int_val() also narrows: with a 32-bit int, 5000000000
    // comes back as 705032704, so read kInt64 values with int64_val().
    int int_val() const { return static_cast<int>(int_); }
    int64_t int64_val() const { return int_; }
    float float_val() const { return float_; }
    // Points into string_, so it is valid only as long as this Value.
    const char* static_string_val() const { return string_.c_str(); }
    const std::string& string_val() const { return string_; }
    bool bool_val() const { return bool_; }

   private:
    const StatsValueName name_;
    const Type type_;
    int64_t int_ = 0;
    float float_ = 0;
    std::string string_;
    bool bool_ = false;
  };
  typedef std::unique_ptr<Value> ValuePtr;
  typedef std::map<StatsValueName, ValuePtr> Values;

  // id must not be null, because type() dereferences it unchecked.
  explicit StatsReport(const Id& id);

  const Id& id() const { return id_; }
  StatsType type() const { return id_->type(); }
  double timestamp() const { return timestamp_; }
  void set_timestamp(double ms) { timestamp_ = ms; }
  const char* TypeToString() const;
  const Values& values() const { return values_; }

  void AddString(StatsValueName name, const std::string& value);
  void AddInt64(StatsValueName name, int64_t value);
  void AddInt(StatsValueName name, int value);
  void AddFloat(StatsValueName name, float value);
  void AddBoolean(StatsValueName name, bool value);
  // Null when absent.
  const Value* FindValue(StatsValueName name) const;

 private:
  void Add(Value* value);

  const Id id_;
  double timestamp_ = 0;
  Values values_;
};

// The list owns nothing; copy out what is needed after the reports are gone.
typedef std::vector<const StatsReport*> StatsReports;

// Receives the reports of one GetStats call on the signalling thread; they live for the call.
class StatsObserver : public rtc::RefCountInterface {
 public:
  virtual void OnComplete(const StatsReports& reports) = 0;

 protected:
  ~StatsObserver() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_API_STATSTYPES_H_
