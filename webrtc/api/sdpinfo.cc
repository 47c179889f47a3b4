/*
 * Reads and edits session descriptions line by line, without a full SDP parser. ParseSdpInfo
 * collects the facts of each m-line in a first pass and fills in default stream names in a second,
 * while RewriteMsid copies the text and swaps the msid lines of chosen m-lines. Both rely on the
 * same line splitter and SSRC parser, and both count m-lines from 0 in order of appearance.
 */
#include "webrtc/api/sdpinfo.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace webrtc {
namespace {

std::vector<std::string> Lines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    // getline cuts at the line feed only, so the carriage return is removed here; exact
    // comparisons such as the one with "a=sendrecv" depend on it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// "a=ssrc:<n> <rest>": the number and the attribute text after it.
bool ParseSsrcLine(const std::string& line, uint32_t* ssrc, std::string* rest) {
  if (!StartsWith(line, "a=ssrc:")) return false;
  const char* p = line.c_str() + 7;
  char* end = nullptr;
  unsigned long v = strtoul(p, &end, 10);
  // No digits after the colon means no SSRC. "a=ssrc:1234 msid:s t" gives 1234 and the rest
  // "msid:s t".
  if (end == p || v > 0xffffffffUL) return false;
  *ssrc = static_cast<uint32_t>(v);
  *rest = *end == ' ' ? std::string(end + 1) : std::string();
  return true;
}

// Splits at white space. With one word only, the label is set and track keeps its earlier value.
void SplitMsid(const std::string& text, std::string* label, std::string* track) {
  std::istringstream in(text);
  in >> *label >> *track;
}

}  // namespace

int SdpInfo::FindSsrc(uint32_t ssrc) const {
  for (size_t i = 0; i < media.size(); ++i) {
    for (uint32_t s : media[i].ssrcs)
      if (s == ssrc) return static_cast<int>(i);
  }
  return -1;
}

SdpInfo ParseSdpInfo(const std::string& sdp) {
  SdpInfo info;
  std::string session_direction = "sendrecv";
  bool msid_signalled = false;
  for (const std::string& line : Lines(sdp)) {
    if (StartsWith(line, "a=msid-semantic:") || StartsWith(line, "a=msid:") ||
        (StartsWith(line, "a=ssrc:") && line.find(" msid:") != std::string::npos))
      msid_signalled = true;
    // Fetched anew for each line, because push_back may move the elements. Null means the session
    // part, before the first m-line.
    SdpMedia* m = info.media.empty() ? nullptr : &info.media.back();
    if (StartsWith(line, "m=")) {
      SdpMedia media;
      // In "m=audio 9 RTP/AVP 0" the first space is at 7, so 7 - 2 = 5 characters give "audio".
      media.kind = line.substr(2, line.find(' ') == std::string::npos ? std::string::npos
                                                                      : line.find(' ') - 2);
      // A direction in the session part is the default for the m-lines after it; one inside a
      // media section replaces it.
      media.direction = session_direction;
      info.media.push_back(media);
      continue;
    }
    if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" ||
        line == "a=inactive") {
      (m ? m->direction : session_direction) = line.substr(2);
      continue;
    }
    if (!m) continue;
    uint32_t ssrc;
    std::string rest;
    if (StartsWith(line, "a=mid:")) {
      m->mid = line.substr(6);
    } else if (StartsWith(line, "a=msid:")) {
      SplitMsid(line.substr(7), &m->stream_label, &m->track_id);
    } else if (ParseSsrcLine(line, &ssrc, &rest)) {
      bool known = false;
      // One SSRC usually has several attribute lines but is stored once.
      for (uint32_t s : m->ssrcs) known = known || s == ssrc;
      if (!known) m->ssrcs.push_back(ssrc);
      if (StartsWith(rest, "msid:") && m->stream_label.empty())
        SplitMsid(rest.substr(5), &m->stream_label, &m->track_id);
    }
  }
  // Needs the whole description read first, since a later m-line may be the one that signals an
  // msid.
  for (size_t i = 0; i < info.media.size(); ++i) {
    SdpMedia& m = info.media[i];
    if (!m.sends() || (!m.stream_label.empty() && !m.track_id.empty())) continue;
    // A side that names its streams sends nothing of a stream on an m-line without a name.
    if (msid_signalled && m.stream_label.empty()) continue;
    if (m.stream_label.empty() || m.stream_label == "-") m.stream_label = "default";
    // The index counts all m-lines: audio at 0 and video at 1 become "defaulta0" and "defaultv1".
    if (m.track_id.empty()) m.track_id = std::string("default") + m.kind[0] + std::to_string(i);
  }
  return info;
}

std::string RewriteMsid(const std::string& sdp, const std::vector<SdpMsid>& msids) {
  std::ostringstream out;
  int index = -1;
  const SdpMsid* cur = nullptr;
  auto msid_text = [](const SdpMsid& m) { return m.label + " " + m.track_id; };
  bool semantic = sdp.find("a=msid-semantic:") != std::string::npos;
  for (const std::string& line : Lines(sdp)) {
    if (StartsWith(line, "m=")) {
      // Streams are named from here on, even when every m-line lost its msid.
      if (!semantic) out << "a=msid-semantic: WMS\r\n";
      semantic = true;
      ++index;
      // A null cur lets the section's lines through unchanged.
      cur = index < static_cast<int>(msids.size()) && msids[index].set ? &msids[index] : nullptr;
      out << line << "\r\n";
      continue;
    }
    uint32_t ssrc;
    std::string rest;
    if (cur && StartsWith(line, "a=msid:")) {
      continue;  // written again after a=mid
    }
    if (cur && ParseSsrcLine(line, &ssrc, &rest) && StartsWith(rest, "msid:")) {
      // With label "s" and track "t", "a=ssrc:7 msid:x y" becomes "a=ssrc:7 msid:s t"; the SSRC's
      // other lines are copied as they are.
      if (!cur->label.empty()) out << "a=ssrc:" << ssrc << " msid:" << msid_text(*cur) << "\r\n";
      continue;
    }
    out << line << "\r\n";
    if (cur && StartsWith(line, "a=mid:") && !cur->label.empty())
      out << "a=msid:" << msid_text(*cur) << "\r\n";
  }
  return out.str();
}

}  // namespace webrtc
