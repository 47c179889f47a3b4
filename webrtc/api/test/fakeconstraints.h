#ifndef WEBRTC_API_TEST_FAKECONSTRAINTS_H_
#define WEBRTC_API_TEST_FAKECONSTRAINTS_H_

#include <sstream>
#include <string>

#include "webrtc/api/mediaconstraintsinterface.h"

namespace webrtc {

// Constraints built in code. Entries are appended, never replaced: a later entry of a key that
// is already present has no effect on readers. Not locked; fill it before handing it out.
class FakeConstraints : public MediaConstraintsInterface {
 public:
  const Constraints& GetMandatory() const override { return mandatory_; }
  const Constraints& GetOptional() const override { return optional_; }

  template <class T>
  void AddMandatory(const std::string& key, const T& value) {
    mandatory_.push_back(Constraint(key, Text(value)));
  }
  template <class T>
  void AddOptional(const std::string& key, const T& value) {
    optional_.push_back(Constraint(key, Text(value)));
  }

  void SetMandatoryReceiveAudio(bool enable) { AddMandatory(kOfferToReceiveAudio, enable); }
  void SetMandatoryReceiveVideo(bool enable) { AddMandatory(kOfferToReceiveVideo, enable); }

 private:
  static std::string Text(bool value) { return value ? kValueTrue : kValueFalse; }
  static std::string Text(const char* value) { return value ? value : ""; }
  static std::string Text(const std::string& value) { return value; }
  template <class T>
  static std::string Text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }

  Constraints mandatory_;
  Constraints optional_;
};

}  // namespace webrtc

#endif  // WEBRTC_API_TEST_FAKECONSTRAINTS_H_
