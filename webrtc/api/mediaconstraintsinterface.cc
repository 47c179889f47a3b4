/*
 * Defines the constraint names and turns their text values into bool or int. Both FindConstraint
 * overloads go through FindText, which searches the mandatory list and then the optional one, and
 * convert the text it finds. The caller's value is written only on success, so a default set
 * beforehand survives a missing or malformed entry.
 */
#include "webrtc/api/mediaconstraintsinterface.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace webrtc {

const char MediaConstraintsInterface::kValueTrue[] = "true";
const char MediaConstraintsInterface::kValueFalse[] = "false";
const char MediaConstraintsInterface::kEchoCancellation[] = "echoCancellation";
const char MediaConstraintsInterface::kAutoGainControl[] = "googAutoGainControl";
const char MediaConstraintsInterface::kMaxWidth[] = "maxWidth";
const char MediaConstraintsInterface::kMinWidth[] = "minWidth";
const char MediaConstraintsInterface::kMaxHeight[] = "maxHeight";
const char MediaConstraintsInterface::kMinHeight[] = "minHeight";
const char MediaConstraintsInterface::kMaxFrameRate[] = "maxFrameRate";
const char MediaConstraintsInterface::kMinFrameRate[] = "minFrameRate";
const char MediaConstraintsInterface::kOfferToReceiveAudio[] = "OfferToReceiveAudio";
const char MediaConstraintsInterface::kOfferToReceiveVideo[] = "OfferToReceiveVideo";
const char MediaConstraintsInterface::kEnableDtlsSrtp[] = "DtlsSrtpKeyAgreement";

bool MediaConstraintsInterface::Constraints::FindFirst(const std::string& key,
                                                       std::string* value) const {
  for (const Constraint& c : *this) {
    if (c.key == key) {
      *value = c.value;
      return true;
    }
  }
  return false;
}

namespace {

bool FindText(const MediaConstraintsInterface* constraints, const std::string& key,
              std::string* text, size_t* mandatory_count) {
  if (!constraints) return false;
  if (constraints->GetMandatory().FindFirst(key, text)) {
    // Counted before the text is converted: a mandatory "maxWidth" of "abc" adds one although
    // FindConstraint returns false. The optional list is not tried in that case either.
    if (mandatory_count) ++*mandatory_count;
    return true;
  }
  return constraints->GetOptional().FindFirst(key, text);
}

}  // namespace

bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key,
                    bool* value, size_t* mandatory_count) {
  std::string text;
  if (!FindText(constraints, key, &text, mandatory_count)) return false;
  if (text == MediaConstraintsInterface::kValueTrue) {
    *value = true;
  } else if (text == MediaConstraintsInterface::kValueFalse) {
    *value = false;
  } else {
    return false;
  }
  return true;
}

bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key,
                    int* value, size_t* mandatory_count) {
  std::string text;
  // For empty text strtol gives 0 with end at the terminator, which would pass the check below.
  if (!FindText(constraints, key, &text, mandatory_count) || text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // "640" passes, while "640px" stops at the p and is refused. The INT bounds catch what a 64-bit
  // long still holds, such as 3000000000.
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace webrtc
