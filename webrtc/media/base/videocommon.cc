/*
 * Turns four-character codes and capture formats into text for people to read.
 */
#include "webrtc/media/base/videocommon.h"

#include <sstream>

namespace cricket {

std::string GetFourccName(uint32_t fourcc) {
  std::string name;
  for (int i = 0; i < 4; ++i)
    name.push_back(static_cast<char>((fourcc >> (8 * i)) & 0xFF));
  return name;
}

std::string VideoFormat::ToString() const {
  std::string name = GetFourccName(fourcc);
  for (char c : name) {
    // One byte outside 32..126 drops the whole code, so a fourcc of 0 prints only size and rate.
    if (c < 32 || c >= 127) {
      name.clear();
      break;
    }
  }
  std::ostringstream ss;
  if (!name.empty())
    ss << name << " ";
  ss << width << "x" << height << "x" << IntervalToFpsFloat(interval);
  return ss.str();
}

}  // namespace cricket
