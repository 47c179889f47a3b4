/*
 * Edits session descriptions as plain text, by searching for line prefixes and payload numbers
 * rather than parsing the whole SDP. The free functions keep no state: they add codecs or feedback
 * to a description, or read a bit rate from it, and text without the line they look for gains
 * nothing. MungeLocal is the part tied to a connection, turning its send branches into a
 * per-m-line msid table for RewriteMsid.
 */
#include "webrtc/api/peerconnection_sdp.h"

#include <cstdlib>
#include <vector>

#include "webrtc/api/peerconnection_internal.h"
#include "webrtc/media/engine/webrtcvoiceengine.h"

namespace webrtc {

std::string AddVoiceCodecs(const std::string& sdp) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(pos, end - pos);
    // Endings are stripped here and written back as CRLF below, so bare LF input and an
    // unterminated last line come out normalised.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  std::string extra_pts, extra_maps;
  for (const cricket::CodecPref& pref : cricket::kCodecPrefs) {
    if (pref.payload_type == kAudioPayload) continue;
    extra_pts += " " + std::to_string(pref.payload_type);
    extra_maps += "a=rtpmap:" + std::to_string(pref.payload_type) + " " + pref.name + "/" +
                  std::to_string(pref.clockrate) +
                  (pref.channels > 1 ? "/" + std::to_string(pref.channels) : "") + "\r\n";
  }
  std::string out;
  bool audio = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The flag holds from one m= line to the next, which confines the rtpmap insertion below to
    // audio sections.
    if (line.compare(0, 2, "m=") == 0) audio = line.compare(0, 8, "m=audio ") == 0;
    bool opus_line = audio && line.compare(0, 2, "m=") == 0 &&
                     line.find(" " + std::to_string(kAudioPayload)) != std::string::npos;
    out += line + (opus_line ? extra_pts : "") + "\r\n";
    const std::string opus_map = "a=rtpmap:" + std::to_string(kAudioPayload) + " ";
    if (audio && line.compare(0, opus_map.size(), opus_map) == 0) out += extra_maps;
  }
  return out;
}

int VideoCapBps(const std::string& sdp) {
  size_t video = sdp.find("m=video ");
  if (video == std::string::npos) return 0;
  size_t end = sdp.find("\nm=", video);
  // Without a following m= line the length is npos, and substr takes the rest of the text.
  const std::string section = sdp.substr(video, end == std::string::npos ? end : end - video);
  size_t tias = section.find("b=TIAS:");
  // TIAS wins wherever it stands: b=TIAS:500000 gives 500000, while b=AS:500 alone is scaled to
  // the same figure.
  if (tias != std::string::npos) return atoi(section.c_str() + tias + 7);
  size_t as = section.find("b=AS:");
  if (as != std::string::npos) return 1000 * atoi(section.c_str() + as + 5);
  return 0;
}

std::string AddRembFeedback(const std::string& sdp) {
  const std::string map = "a=rtpmap:" + std::to_string(kVideoPayload) + " ";
  const std::string remb = "a=rtcp-fb:" + std::to_string(kVideoPayload) + " goog-remb";
  // Makes a second pass over the same text harmless.
  if (sdp.find(remb) != std::string::npos) return sdp;
  size_t at = sdp.find(map);
  if (at == std::string::npos) return sdp;
  size_t eol = sdp.find('\n', at);
  if (eol == std::string::npos) return sdp;
  std::string out = sdp;
  out.insert(eol + 1, remb + "\r\n");
  return out;
}

std::string PeerConnection::MungeLocal(const std::string& sdp) {
  std::vector<SdpMsid> msids;
  for (auto& b : branches_) {
    int i = MlineOf(*b);
    if (i < 0) continue;
    if (static_cast<size_t>(i) >= msids.size()) msids.resize(i + 1);
    // A removed branch is marked set with empty label and id, unlike an m-line without a branch,
    // which stays unset.
    msids[i].set = true;
    if (!b->removed) {
      msids[i].label = b->stream->label();
      msids[i].track_id = b->track->id();
    }
  }
  return RewriteMsid(sdp, msids);
}

}  // namespace webrtc
