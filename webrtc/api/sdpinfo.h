#ifndef WEBRTC_API_SDPINFO_H_
#define WEBRTC_API_SDPINFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

// What the connection needs from a description, per m-line: kind, mid, direction, the stream
// and track it carries (msid) and its SSRCs. Plain data; any thread.
struct SdpMedia {
  std::string kind;  // "audio", "video", "application"
  std::string mid;
  std::string direction = "sendrecv";
  std::string stream_label;
  std::string track_id;
  std::vector<uint32_t> ssrcs;
  // True when the side that wrote the description sends on this m-line.
  bool sends() const {
    return (kind == "audio" || kind == "video") &&
           (direction == "sendrecv" || direction == "sendonly");
  }
};

struct SdpInfo {
  std::vector<SdpMedia> media;
  // Index of the m-line that carries `ssrc`, or -1.
  int FindSsrc(uint32_t ssrc) const;
};

// Reads the m-lines of a description. The msid comes from "a=msid:" or, failing that, from
// "a=ssrc:<n> msid:". A sending m-line without one gets the stream "default" and the track
// "defaulta<i>" or "defaultv<i>" only when the description names no streams at all (no msid and
// no "a=msid-semantic"); otherwise it carries no stream.
SdpInfo ParseSdpInfo(const std::string& sdp);

// Gives m-line i the msid label/track of `msids[i]` (an empty label drops the msid lines of that
// m-line); m-lines past the list are left as they are.
struct SdpMsid {
  std::string label;
  std::string track_id;
  bool set = false;
};
std::string RewriteMsid(const std::string& sdp, const std::vector<SdpMsid>& msids);

}  // namespace webrtc

#endif  // WEBRTC_API_SDPINFO_H_
