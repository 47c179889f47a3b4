/*
 * Converts bytes to Base64 text and back. Encoding packs three bytes into 24 bits, emits them as
 * four 6-bit characters and pads the remainder. The decoding overloads share DecodeInto, which
 * rebuilds bytes group by group, flushes a partial last group, and then checks padding and
 * leftover input against the three fields masked out of flags.
 */
#include "webrtc/base/base64.h"

#include <ctype.h>

namespace rtc {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, or to -1 when it is outside the alphabet, which includes
// "=".
int SixBits(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

// Whether a character outside the alphabet (and not "=") may be passed over.
bool Skippable(char ch, int parse) {
  if (parse == Base64::DO_PARSE_ANY)
    return true;
  return parse == Base64::DO_PARSE_WHITE && isspace(static_cast<unsigned char>(ch));
}

// T needs only clear and push_back of a char. Errors clear ok instead of returning early, so
// result and data_used are filled in on failure too.
template <typename T>
bool DecodeInto(const char* data, size_t len, Base64::DecodeFlags flags, T* result,
            size_t* data_used) {
  result->clear();
  const int parse = flags & Base64::DO_PARSE_MASK;
  const int pad = flags & Base64::DO_PAD_MASK;
  const int term = flags & Base64::DO_TERM_MASK;
  bool ok = true;
  unsigned int acc = 0;
  int count = 0;  // 6-bit values in the current group
  size_t i = 0;
  bool stopped = false;  // ended at a character that does not belong (TERM_CHAR)

  for (; i < len; ++i) {
    char ch = data[i];
    int v = SixBits(ch);
    if (v >= 0) {
      acc = (acc << 6) | static_cast<unsigned int>(v);
      if (++count == 4) {
        result->push_back(static_cast<char>((acc >> 16) & 0xff));
        result->push_back(static_cast<char>((acc >> 8) & 0xff));
        result->push_back(static_cast<char>(acc & 0xff));
        acc = 0;
        count = 0;
      }
      continue;
    }
    // Tested before Skippable, which would pass over "=" under DO_PARSE_ANY; i stays on it for the
    // padding loop below.
    if (ch == '=')
      break;
    // acc and count are kept, so a group may continue after skipped characters.
    if (Skippable(ch, parse))
      continue;
    stopped = true;
    break;
  }

  // A lone 6-bit value cannot make a byte.
  if (count == 1)
    ok = false;
  // Two values hold 12 bits, of which the low 4 are dropped: "TQ" gives 19 and 16, acc is 19 * 64
  // + 16 = 1232, and 1232 >> 4 = 77, which is "M".
  if (count >= 2)
    result->push_back(static_cast<char>((acc >> (6 * count - 8)) & 0xff));
  // Three values hold 18 bits: the first byte took the top 8, this takes the next 8, and 2 are
  // dropped.
  if (count == 3)
    result->push_back(static_cast<char>((acc >> 2) & 0xff));

  // Padding.
  int pads = 0;
  if (!stopped) {
    // Two values call for two "=" and three values for one; a complete group takes none.
    const int needed = count == 0 ? 0 : 4 - count;
    for (; i < len; ++i) {
      if (data[i] == '=' && pads < needed) {
        ++pads;
        continue;
      }
      if (data[i] != '=' && Skippable(data[i], parse) && pads > 0 && pads < needed)
        continue;
      break;
    }
    if (pad == Base64::DO_PAD_YES && pads != needed)
      ok = false;
    if (pad == Base64::DO_PAD_NO && pads != 0)
      ok = false;
    // Optional padding must still be whole: "TQ" and "TQ==" pass, "TQ=" does not.
    if (pad == Base64::DO_PAD_ANY && pads != 0 && pads != needed)
      ok = false;
    // Anything after the data that may be skipped is consumed.
    while (i < len && data[i] != '=' && Skippable(data[i], parse) && SixBits(data[i]) < 0)
      ++i;
  }

  // i is the first unconsumed character. In "QUJD=" the group is complete, so the "=" is left over
  // at index 4 and DO_TERM_BUFFER fails.
  if (i < len && term == Base64::DO_TERM_BUFFER)
    ok = false;
  if (data_used)
    *data_used = i;
  return ok;
}

}  // namespace

bool Base64::IsBase64Char(char ch) {
  return SixBits(ch) >= 0;
}

// An empty string gives true.
bool Base64::IsBase64Encoded(const std::string& str) {
  for (char ch : str) {
    if (!IsBase64Char(ch))
      return false;
  }
  return true;
}

void Base64::EncodeFromArray(const void* data, size_t len, std::string* result) {
  result->clear();
  // Every started group of three bytes takes four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  result->reserve((len + 2) / 3 * 4);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned int v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    result->push_back(kAlphabet[(v >> 18) & 63]);
    result->push_back(kAlphabet[(v >> 12) & 63]);
    result->push_back(kAlphabet[(v >> 6) & 63]);
    result->push_back(kAlphabet[v & 63]);
  }
  if (i < len) {
    // One or two bytes remain, and the missing ones count as zero bits: "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    unsigned int v = bytes[i] << 16;
    if (i + 1 < len)
      v |= bytes[i + 1] << 8;
    result->push_back(kAlphabet[(v >> 18) & 63]);
    result->push_back(kAlphabet[(v >> 12) & 63]);
    result->push_back(i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=');
    result->push_back('=');
  }
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::string* result, size_t* data_used) {
  return DecodeInto(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::vector<char>* result, size_t* data_used) {
  return DecodeInto(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::vector<uint8_t>* result, size_t* data_used) {
  std::vector<char> chars;
  bool ok = DecodeInto(data, len, flags, &chars, data_used);
  // Conversion to uint8_t is modulo 256, so a char of -1 arrives as 255.
  result->assign(chars.begin(), chars.end());
  return ok;
}

}  // namespace rtc
