#ifndef ZELVO_RTC_JANUS_ROOM_TYPES_H_
#define ZELVO_RTC_JANUS_ROOM_TYPES_H_

#include <stdint.h>

#include <ostream>
#include <string>

#include <json/json.h>

// Writes nothing for a null or empty text, so log lines may carry texts that can be null.
std::ostream& operator<<(std::ostream& os, const char* text);

namespace zelvo_rtc {

// Keeps the null-safe insertion visible inside this namespace even where another operator<<
// declared here would hide the global one.
using ::operator<<;

// Plain records passed by value between the room logic, the room service and the host. They
// have no constructors and are copied byte for byte; none of them is thread-aware. Every text
// field stays zero-terminated; setters cut long sources at a UTF-8 character boundary.

// A room member (id = publisher id as decimal text, empty for the own record before joining)
// or a device (id = guid, or its name when the guid is empty).
struct IdName {
  char id[64];
  char name[64];

  const char* get_id() const { return id; }
  const char* get_name() const { return name; }
  void set_id(const char* text);
  void set_id(const std::string& text);
  void set_name(const char* text);
  void set_name(const std::string& text);
};

// The media a member wants or publishes. "data" is carried to the gateway, not acted on here.
struct MediaInfo {
  bool audio;
  bool video;
  bool data;

  std::string ToString() const;
  bool ToJson(Json::Value& out) const;
  bool FromeJson(const Json::Value& in);
};

bool ToJson(Json::Value& out, const MediaInfo& info);
bool FromJson(const Json::Value& in, MediaInfo& info);

// One videoroom as listed by the gateway or as asked for in a "create" request.
struct RoomInfo {
  uint64_t room;  // 0 = no room
  char description[64];
  int32_t max_publishers;
  int32_t bitrate;   // bit/s
  int32_t fir_freq;  // seconds between key-frame requests
  bool is_private;
  char secret[64];  // administration secret; never logged
  char rec_dir[256];

  void set_name(const char* text);
  // Reads one entry of a "list" reply; true when it names a room.
  bool FromJson(const Json::Value& in);
  // Fills the members of a "create" request body; true when a room number is set.
  bool ToJson(Json::Value& out) const;
};

// The result argument of the member callbacks of the room observer.
enum MemberResult {
  MEMBER_OK = 0,
  MEMBER_ATTACH_FAILED = 1,
  MEMBER_JOIN_FAILED = 2,
  MEMBER_ANSWER_FAILED = 3,
  MEMBER_OFFER_FAILED = 4,
  MEMBER_CLOSE_FAILED = 5,
  MEMBER_SWITCH_FAILED = 6,
};

// Copies at most size - 1 bytes of text into dest and terminates it. A cut never splits a
// UTF-8 sequence. A null text leaves dest unchanged. Returns the bytes copied.
size_t CopyTextField(char* dest, size_t size, const char* text);
size_t CopyTextField(char* dest, size_t size, const char* text, size_t length);

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_ROOM_TYPES_H_
