#ifndef WEBRTC_BASE_BASE64_H_
#define WEBRTC_BASE_BASE64_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace rtc {

// Base64 with the standard alphabet (RFC 4648). Encoding always pads. All static; thread-safe.
class Base64 {
 public:
  enum DecodeOption {
    DO_PARSE_STRICT = 1,  // any character outside the alphabet is an error
    DO_PARSE_WHITE = 2,   // white space is skipped, anything else is an error
    DO_PARSE_ANY = 3,     // every character outside the alphabet is skipped
    DO_PARSE_MASK = 3,

    DO_PAD_YES = 4,  // a partial last group must be padded
    DO_PAD_ANY = 8,  // padding is optional
    DO_PAD_NO = 12,  // padding is an error
    DO_PAD_MASK = 12,

    DO_TERM_BUFFER = 16,  // the whole input must be consumed
    DO_TERM_CHAR = 32,    // decoding stops at the first character that cannot belong
    DO_TERM_ANY = 48,
    DO_TERM_MASK = 48,

    DO_STRICT = DO_PARSE_STRICT | DO_PAD_YES | DO_TERM_BUFFER,
    DO_LAX = DO_PARSE_ANY | DO_PAD_ANY | DO_TERM_CHAR,
  };
  typedef int DecodeFlags;

  static bool IsBase64Char(char ch);
  // True when every character is of the alphabet ("=" excluded).
  static bool IsBase64Encoded(const std::string& str);

  static void EncodeFromArray(const void* data, size_t len, std::string* result);
  // On failure `result` holds what was decoded so far. `data_used` (may be null) is the count of
  // input characters consumed.
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::string* result, size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::vector<char>* result, size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::vector<uint8_t>* result, size_t* data_used);

  static std::string Encode(const std::string& data) {
    std::string result;
    EncodeFromArray(data.data(), data.size(), &result);
    return result;
  }
  static std::string Decode(const std::string& data, DecodeFlags flags) {
    std::string result;
    DecodeFromArray(data.data(), data.size(), flags, &result, nullptr);
    return result;
  }
  static bool Decode(const std::string& data, DecodeFlags flags, std::string* result,
                     size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }
};

}  // namespace rtc

#endif  // WEBRTC_BASE_BASE64_H_
