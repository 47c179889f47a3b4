/*
 * Makes session descriptions and ICE candidates from text and refuses text that fails the checks.
 * CreateSessionDescription builds an empty JsepSessionDescription and lets Initialize fill it,
 * deleting it again on failure, while CreateIceCandidate checks first and constructs only on
 * success. The GStreamer SDP parser serves to validate the text and count its media sections; the
 * text itself is what is kept, and ToString gives it back. The overloads without an error argument
 * forward null, which SetError accepts.
 */
#include "webrtc/api/jsepsessiondescription.h"

#include <gst/sdp/sdp.h>

namespace webrtc {

const char SessionDescriptionInterface::kOffer[] = "offer";
const char SessionDescriptionInterface::kPrAnswer[] = "pranswer";
const char SessionDescriptionInterface::kAnswer[] = "answer";

namespace {

void SetError(SdpParseError* error, const std::string& line, const std::string& description) {
  if (!error) return;
  error->line = line;
  error->description = description;
}

}  // namespace

// The members are written only after every check has passed, so a failed call leaves the object as
// it was.
bool JsepSessionDescription::Initialize(const std::string& type, const std::string& sdp,
                                        SdpParseError* error) {
  if (type != kOffer && type != kPrAnswer && type != kAnswer) {
    SetError(error, "", "Unknown description type: " + type);
    return false;
  }
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new(&msg) != GST_SDP_OK) return false;
  // The parser accepts almost anything; a real description has at least a version and origin.
  bool ok = !sdp.empty() &&
            gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                         static_cast<guint>(sdp.size()), msg) == GST_SDP_OK &&
            gst_sdp_message_get_version(msg) != nullptr &&
            gst_sdp_message_get_origin(msg) != nullptr &&
            gst_sdp_message_get_origin(msg)->sess_id != nullptr;
  if (ok) media_sections_ = gst_sdp_message_medias_len(msg);
  gst_sdp_message_free(msg);
  if (!ok) {
    // Only the first line goes into the error. Without a newline, find gives npos and substr takes
    // the whole text.
    SetError(error, sdp.substr(0, sdp.find('\n')), "Failed to parse SessionDescription.");
    return false;
  }
  type_ = type;
  sdp_ = sdp;
  return true;
}

bool JsepSessionDescription::ToString(std::string* out) const {
  if (!out) return false;
  *out = sdp_;
  return true;
}

bool JsepIceCandidate::ToString(std::string* out) const {
  if (!out) return false;
  *out = sdp_;
  return true;
}

SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error) {
  JsepSessionDescription* desc = new JsepSessionDescription();
  if (!desc->Initialize(type, sdp, error)) {
    delete desc;
    return nullptr;
  }
  return desc;
}

SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp) {
  return CreateSessionDescription(type, sdp, nullptr);
}

IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                          const std::string& sdp, SdpParseError* error) {
  std::string line = sdp;
  // "a=candidate:1 ...\r\n" becomes "candidate:1 ...". Line ends inside the text stay and fail the
  // check below, so two candidates in one string are refused.
  if (line.compare(0, 2, "a=") == 0) line.erase(0, 2);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (sdp_mline_index < 0 || line.compare(0, 10, "candidate:") != 0 ||
      line.find_first_of("\r\n") != std::string::npos) {
    SetError(error, sdp, "Expect candidate line.");
    return nullptr;
  }
  return new JsepIceCandidate(sdp_mid, sdp_mline_index, line);
}

IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                          const std::string& sdp) {
  return CreateIceCandidate(sdp_mid, sdp_mline_index, sdp, nullptr);
}

}  // namespace webrtc
