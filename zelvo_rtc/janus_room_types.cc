/*
 * Moves the room records between JSON, C strings and their fixed-size char arrays. Text going in,
 * from the setters or from JSON, ends in the four-argument CopyTextField, which keeps the length,
 * terminator and UTF-8 rules in one place. The JSON readers turn a missing or mistyped flag or
 * number into false or 0, while a missing text leaves its array as it was, so a record needs
 * zeroing before its first read.
 */
#include "zelvo_rtc/janus_room_types.h"

#include <stdio.h>
#include <string.h>

// Uses an unformatted write, so a width or fill set on the stream has no effect on these texts.
std::ostream& operator<<(std::ostream& os, const char* text) {
  if (text && *text)
    os.write(text, static_cast<std::streamsize>(strlen(text)));
  return os;
}

namespace zelvo_rtc {

namespace {

bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A JSON member read as a flag: booleans as they are, numbers when not zero.
bool FlagFromJson(const Json::Value& in, const char* key) {
  const Json::Value& v = in[key];
  if (v.isBool())
    return v.asBool();
  if (v.isNumeric())
    return v.asDouble() != 0;
  return false;
}

// isInt also checks the range, so a number beyond 32 bits gives 0 instead of failing inside asInt.
int32_t Int32FromJson(const Json::Value& in, const char* key) {
  const Json::Value& v = in[key];
  return v.isInt() ? v.asInt() : 0;
}

// Copies a present, non-null text member into a field; anything else leaves the field.
void TextFromJson(const Json::Value& in, const char* key, char* dest, size_t size) {
  const Json::Value& v = in[key];
  if (!v.isString())
    return;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (v.getString(&begin, &end))
    CopyTextField(dest, size, begin, static_cast<size_t>(end - begin));
}

}  // namespace

size_t CopyTextField(char* dest, size_t size, const char* text, size_t length) {
  if (!text || !dest || size == 0)
    return 0;
  length = strnlen(text, length);
  // One byte is kept for the terminator. With size 64 and 70 bytes of text, n starts at 63; if a
  // three-byte character fills bytes 62 to 64, byte 63 is a continuation, n drops to 62 and the
  // whole character is left out.
  size_t n = length < size - 1 ? length : size - 1;
  if (n < length) {
    // The first byte left out continues a character: leave out that character's start too.
    // Three steps at most, the longest run of continuation bytes in valid UTF-8.
    for (int back = 0; back < 3 && n > 0 && IsUtf8Continuation(text[n]); ++back)
      --n;
  }
  // memmove allows the text to overlap dest, as when a field is set from its own content.
  memmove(dest, text, n);
  dest[n] = '\0';
  return n;
}

size_t CopyTextField(char* dest, size_t size, const char* text) {
  return CopyTextField(dest, size, text, text ? strlen(text) : 0);
}

void IdName::set_id(const char* text) { CopyTextField(id, sizeof(id), text); }
void IdName::set_id(const std::string& text) {
  CopyTextField(id, sizeof(id), text.c_str(), text.size());
}
void IdName::set_name(const char* text) { CopyTextField(name, sizeof(name), text); }
void IdName::set_name(const std::string& text) {
  CopyTextField(name, sizeof(name), text.c_str(), text.size());
}

std::string MediaInfo::ToString() const {
  char text[48];
  snprintf(text, sizeof(text), "audio=%d video=%d data=%d", audio ? 1 : 0, video ? 1 : 0,
           data ? 1 : 0);
  return text;
}

bool MediaInfo::ToJson(Json::Value& out) const {
  out["audio"] = audio;
  out["video"] = video;
  out["data"] = data;
  return true;
}

bool MediaInfo::FromeJson(const Json::Value& in) {
  // Looking up a name in a string, number or array is an error in JsonCpp, so those are caught
  // first. The result is true either way.
  if (!in.isObject()) {
    audio = video = data = false;
    return true;
  }
  audio = FlagFromJson(in, "audio");
  video = FlagFromJson(in, "video");
  data = FlagFromJson(in, "data");
  return true;
}

bool ToJson(Json::Value& out, const MediaInfo& info) { return info.ToJson(out); }
bool FromJson(const Json::Value& in, MediaInfo& info) { return info.FromeJson(in); }

void RoomInfo::set_name(const char* text) {
  CopyTextField(description, sizeof(description), text);
}

// The secret is not read from the entry and keeps its previous content.
bool RoomInfo::FromJson(const Json::Value& in) {
  is_private = false;
  if (!in.isObject()) {
    room = 0;
    max_publishers = bitrate = fir_freq = 0;
    return false;
  }
  const Json::Value& number = in["room"];
  room = number.isUInt64() ? number.asUInt64() : 0;
  TextFromJson(in, "description", description, sizeof(description));
  max_publishers = Int32FromJson(in, "max_publishers");
  bitrate = Int32FromJson(in, "bitrate");
  fir_freq = Int32FromJson(in, "fir_freq");
  TextFromJson(in, "rec_dir", rec_dir, sizeof(rec_dir));
  return room != 0;
}

bool RoomInfo::ToJson(Json::Value& out) const {
  out["room"] = Json::UInt64(room);
  // The fields may have been filled by plain copies: never read past them.
  std::string text(description, strnlen(description, sizeof(description)));
  if (!text.empty())
    out["description"] = text;
  out["max_publishers"] = max_publishers;
  out["bitrate"] = bitrate;
  out["fir_freq"] = fir_freq;
  text.assign(secret, strnlen(secret, sizeof(secret)));
  if (!text.empty())
    out["secret"] = text;
  out["is_private"] = is_private;
  text.assign(rec_dir, strnlen(rec_dir, sizeof(rec_dir)));
  // A directory is what switches recording on; without one neither key is written.
  if (!text.empty()) {
    out["record"] = true;
    out["rec_dir"] = text;
  }
  return room != 0;
}

}  // namespace zelvo_rtc
