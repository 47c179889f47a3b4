#ifndef ZELVO_RTC_JANUS_PLUGIN_VIDEO_ROOM_UTIL_H_
#define ZELVO_RTC_JANUS_PLUGIN_VIDEO_ROOM_UTIL_H_

#include <json/json.h>
#include <stdint.h>

#include <string>

#include "zelvo_rtc/janus_room_types.h"

// Helpers shared by the videoroom handles' sources (publisher, listeners, member media,
// administration); not part of the library's interface.

namespace zelvo_rtc {

class JanusRequest;

namespace video_room {

const unsigned long kTraceMs = 5000;
const MediaInfo kAllMedia = {true, true, true};

// A JSON id or display as text: numbers in decimal, texts as they are, anything else empty.
std::string JsonText(const Json::Value& value);
Json::Value U64(uint64_t value);
// The plugin data's "videoroom" word, or empty.
std::string VideoRoomWord(const Json::Value& data);
// Adds "audio", "video" and "data" to a request's body.
void WriteMedia(JanusRequest* request, const MediaInfo& media);
// The media of a body; a missing or non-boolean entry keeps the fallback's.
MediaInfo ReadMedia(const Json::Value& body, const MediaInfo& fallback);

}  // namespace video_room
}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_PLUGIN_VIDEO_ROOM_UTIL_H_
