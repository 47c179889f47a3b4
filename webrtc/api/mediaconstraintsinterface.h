#ifndef WEBRTC_API_MEDIACONSTRAINTSINTERFACE_H_
#define WEBRTC_API_MEDIACONSTRAINTSINTERFACE_H_

#include <string>
#include <vector>

namespace webrtc {

// Mandatory and optional key/value constraints of a source or an offer. Read-only for the layer;
// when a key appears more than once, its first entry counts.
class MediaConstraintsInterface {
 public:
  struct Constraint {
    Constraint() {}
    Constraint(const std::string& key, const std::string& value) : key(key), value(value) {}
    std::string key;
    std::string value;
  };

  class Constraints : public std::vector<Constraint> {
   public:
    bool FindFirst(const std::string& key, std::string* value) const;
  };

  static const char kValueTrue[];
  static const char kValueFalse[];

  static const char kEchoCancellation[];
  static const char kAutoGainControl[];
  static const char kMaxWidth[];
  static const char kMinWidth[];
  static const char kMaxHeight[];
  static const char kMinHeight[];
  static const char kMaxFrameRate[];
  static const char kMinFrameRate[];
  static const char kOfferToReceiveAudio[];
  static const char kOfferToReceiveVideo[];
  static const char kEnableDtlsSrtp[];

  virtual const Constraints& GetMandatory() const = 0;
  virtual const Constraints& GetOptional() const = 0;

 protected:
  virtual ~MediaConstraintsInterface() {}
};

// Looks the key up in the mandatory, then the optional constraints. Returns false when absent or
// when the value is neither "true" nor "false". mandatory_count is bumped for mandatory hits.
bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key,
                    bool* value, size_t* mandatory_count);
// The same for an integer value; false also when the text is not a whole decimal number.
bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key,
                    int* value, size_t* mandatory_count);

}  // namespace webrtc

#endif  // WEBRTC_API_MEDIACONSTRAINTSINTERFACE_H_
