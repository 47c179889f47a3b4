/*
 * Implements the jsep.h interfaces with objects that keep the SDP text itself and no parsed form.
 * A description starts empty and is usable once Initialize has returned true; a candidate is
 * complete from its constructor, which checks nothing, so CreateIceCandidate does the checking.
 */
#ifndef WEBRTC_API_JSEPSESSIONDESCRIPTION_H_
#define WEBRTC_API_JSEPSESSIONDESCRIPTION_H_

#include <string>

#include "webrtc/api/jsep.h"

namespace webrtc {

// Text-held description, checked by the SDP parser when made.
class JsepSessionDescription : public SessionDescriptionInterface {
 public:
  // False (and the error filled) when the text does not parse.
  bool Initialize(const std::string& type, const std::string& sdp, SdpParseError* error);

  std::string type() const override { return type_; }
  bool ToString(std::string* out) const override;
  size_t number_of_mediasections() const override { return media_sections_; }
  const std::string& sdp() const { return sdp_; }

 private:
  std::string type_;
  std::string sdp_;
  // Counted during Initialize, so number_of_mediasections needs no second parse.
  size_t media_sections_ = 0;
};

class JsepIceCandidate : public IceCandidateInterface {
 public:
  JsepIceCandidate(const std::string& sdp_mid, int sdp_mline_index, const std::string& sdp)
      : mid_(sdp_mid), index_(sdp_mline_index), sdp_(sdp) {}
  std::string sdp_mid() const override { return mid_; }
  int sdp_mline_index() const override { return index_; }
  bool ToString(std::string* out) const override;

 private:
  // Const, so a candidate can be read from several threads without a lock.
  const std::string mid_;
  const int index_;
  const std::string sdp_;
};

}  // namespace webrtc

#endif  // WEBRTC_API_JSEPSESSIONDESCRIPTION_H_
