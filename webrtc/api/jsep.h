#ifndef WEBRTC_API_JSEP_H_
#define WEBRTC_API_JSEP_H_

#include <string>

#include "webrtc/base/refcount.h"

namespace webrtc {

struct SdpParseError {
  std::string line;
  std::string description;
};

// One ICE candidate of one m-line. Immutable; any thread.
class IceCandidateInterface {
 public:
  virtual ~IceCandidateInterface() {}
  virtual std::string sdp_mid() const = 0;
  virtual int sdp_mline_index() const = 0;
  // The "candidate:..." attribute text, without "a=" and line end.
  virtual bool ToString(std::string* out) const = 0;
};

// Null when the text is not a candidate attribute or the index is negative.
IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                          const std::string& sdp, SdpParseError* error);
IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                          const std::string& sdp);

// An offer, provisional answer or answer. Immutable once made; any thread.
class SessionDescriptionInterface {
 public:
  static const char kOffer[];
  static const char kPrAnswer[];
  static const char kAnswer[];

  virtual ~SessionDescriptionInterface() {}
  virtual std::string type() const = 0;
  virtual bool ToString(std::string* out) const = 0;
  virtual size_t number_of_mediasections() const = 0;
};

// Null when the type is unknown or the text does not parse as SDP with at least an origin line.
SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error);
SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp);

// Result of CreateOffer/CreateAnswer, delivered on the signalling thread. OnSuccess hands over
// the description.
class CreateSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(const std::string& error) = 0;

 protected:
  ~CreateSessionDescriptionObserver() override {}
};

// Result of SetLocalDescription/SetRemoteDescription, delivered on the signalling thread.
class SetSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(const std::string& error) = 0;

 protected:
  ~SetSessionDescriptionObserver() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_API_JSEP_H_
