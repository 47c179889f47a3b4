/*
 * Converts between JsonCpp values and C++ scalars or vectors. The scalar converters hold the
 * conversion rules; the array and object getters first fetch a Json::Value and then pass it to one
 * of them through a function pointer, so an element, a member and a standalone value convert
 * alike. Whole arrays go through one template in each direction. There is no shared state, and
 * failure is reported by the bool result.
 */
#include "webrtc/base/json.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <sstream>

namespace rtc {
namespace {

// Whole-text conversions: leading white space, trailing characters and overflow are refused.
bool ParseLong(const std::string& text, long long* out) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0])))
    return false;
  // strtoll sets errno on overflow but does not clear it on success, so a stale error would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  // Comparing end with the full size refuses "12x", a lone "-" that yields no digits, and text
  // with an embedded NUL, where parsing stops early.
  if (errno != 0 || end != text.c_str() + text.size())
    return false;
  *out = value;
  return true;
}

bool ParseDouble(const std::string& text, double* out) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0])))
    return false;
  errno = 0;
  char* end = nullptr;
  // Exponents are accepted, so "1e3" gives 1000, while "1e999" overflows, sets errno and is
  // refused.
  double value = strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size())
    return false;
  *out = value;
  return true;
}

template <typename T>
bool ArrayElement(const Json::Value& in, size_t n, T* out,
                  bool (*convert)(const Json::Value&, T*)) {
  Json::Value value;
  // The short circuit keeps convert from running on a null placeholder when the element does not
  // exist.
  return GetValueFromJsonArray(in, n, &value) && convert(value, out);
}

template <typename T>
bool ObjectMember(const Json::Value& in, const std::string& k, T* out,
                  bool (*convert)(const Json::Value&, T*)) {
  Json::Value value;
  return GetValueFromJsonObject(in, k, &value) && convert(value, out);
}

template <typename T>
bool ArrayToVector(const Json::Value& in, std::vector<T>* out,
                   bool (*convert)(const Json::Value&, T*)) {
  if (!in.isArray())
    return false;
  // Elements are collected here and swapped in at the end, so a failure halfway leaves out as it
  // was. An empty array succeeds and empties out.
  std::vector<T> result;
  for (Json::ArrayIndex i = 0; i < in.size(); ++i) {
    // A separate local is needed because std::vector<bool> has no addressable bool elements to
    // hand to convert.
    T value;
    if (!convert(in[i], &value))
      return false;
    result.push_back(value);
  }
  out->swap(result);
  return true;
}

template <typename T>
Json::Value VectorToArray(const std::vector<T>& in) {
  // Starting from arrayValue makes an empty vector come out as [] and not as null.
  Json::Value out(Json::arrayValue);
  for (const auto& value : in)
    out.append(Json::Value(value));
  return out;
}

// Has the shape of a converter, so JsonArrayToValueVector can share the ArrayToVector loop.
bool CopyValue(const Json::Value& in, Json::Value* out) {
  *out = in;
  return true;
}

}  // namespace

bool GetStringFromJson(const Json::Value& in, std::string* out) {
  if (in.isString()) {
    *out = in.asString();
    return true;
  }
  // Integer tests precede isDouble because JsonCpp also reports integers as doubles. A real with a
  // whole value, such as 3.0, passes isInt64 and becomes "3". Null, arrays and objects fail.
  std::ostringstream text;
  if (in.isBool())
    text << (in.asBool() ? "true" : "false");
  else if (in.isInt64())
    text << in.asInt64();
  else if (in.isUInt64())
    text << in.asUInt64();
  else if (in.isDouble())
    text << in.asDouble();
  else
    return false;
  *out = text.str();
  return true;
}

bool GetIntFromJson(const Json::Value& in, int* out) {
  if (in.isString()) {
    long long value;
    // The range check comes before the narrowing cast: "2147483648" parses as a long long but is
    // refused for a 32-bit int.
    if (!ParseLong(in.asString(), &value) || value < INT_MIN || value > INT_MAX)
      return false;
    *out = static_cast<int>(value);
    return true;
  }
  // asInt raises an error on a value it cannot convert, so this test must come first. JsonCpp lets
  // null through as 0, true as 1, and truncates 3.7 to 3.
  if (!in.isConvertibleTo(Json::intValue))
    return false;
  *out = in.asInt();
  return true;
}

bool GetUIntFromJson(const Json::Value& in, unsigned int* out) {
  if (in.isString()) {
    long long value;
    // Without the sign check "-1" would wrap to UINT_MAX in the cast below.
    if (!ParseLong(in.asString(), &value) || value < 0 || value > UINT_MAX)
      return false;
    *out = static_cast<unsigned int>(value);
    return true;
  }
  if (!in.isConvertibleTo(Json::uintValue))
    return false;
  *out = in.asUInt();
  return true;
}

bool GetBoolFromJson(const Json::Value& in, bool* out) {
  if (in.isString()) {
    const std::string text = in.asString();
    // Only these exact lower-case words count; the text "1" is refused although the number 1
    // converts to true below.
    if (text == "true")
      *out = true;
    else if (text == "false")
      *out = false;
    else
      return false;
    return true;
  }
  if (!in.isConvertibleTo(Json::booleanValue))
    return false;
  *out = in.asBool();
  return true;
}

bool GetDoubleFromJson(const Json::Value& in, double* out) {
  if (in.isString())
    return ParseDouble(in.asString(), out);
  // Stricter than the integer getters: null and booleans are not numeric and fail.
  if (!in.isNumeric())
    return false;
  *out = in.asDouble();
  return true;
}

bool GetValueFromJsonArray(const Json::Value& in, size_t n, Json::Value* out) {
  // The bound is checked on the full size_t; narrowing first would turn an index of 4294967296
  // into 0 and return the wrong element.
  if (!in.isArray() || n >= in.size())
    return false;
  *out = in[static_cast<Json::ArrayIndex>(n)];
  return true;
}

bool GetIntFromJsonArray(const Json::Value& in, size_t n, int* out) {
  return ArrayElement(in, n, out, GetIntFromJson);
}

bool GetUIntFromJsonArray(const Json::Value& in, size_t n, unsigned int* out) {
  return ArrayElement(in, n, out, GetUIntFromJson);
}

bool GetStringFromJsonArray(const Json::Value& in, size_t n, std::string* out) {
  return ArrayElement(in, n, out, GetStringFromJson);
}

bool GetBoolFromJsonArray(const Json::Value& in, size_t n, bool* out) {
  return ArrayElement(in, n, out, GetBoolFromJson);
}

bool GetDoubleFromJsonArray(const Json::Value& in, size_t n, double* out) {
  return ArrayElement(in, n, out, GetDoubleFromJson);
}

bool JsonArrayToValueVector(const Json::Value& in, std::vector<Json::Value>* out) {
  return ArrayToVector(in, out, CopyValue);
}

bool JsonArrayToIntVector(const Json::Value& in, std::vector<int>* out) {
  // [1, "2"] gives 1 and 2, while [1, "x"] fails as a whole.
  return ArrayToVector(in, out, GetIntFromJson);
}

bool JsonArrayToUIntVector(const Json::Value& in, std::vector<unsigned int>* out) {
  return ArrayToVector(in, out, GetUIntFromJson);
}

bool JsonArrayToStringVector(const Json::Value& in, std::vector<std::string>* out) {
  return ArrayToVector(in, out, GetStringFromJson);
}

bool JsonArrayToBoolVector(const Json::Value& in, std::vector<bool>* out) {
  return ArrayToVector(in, out, GetBoolFromJson);
}

bool JsonArrayToDoubleVector(const Json::Value& in, std::vector<double>* out) {
  return ArrayToVector(in, out, GetDoubleFromJson);
}

Json::Value ValueVectorToJsonArray(const std::vector<Json::Value>& in) {
  return VectorToArray(in);
}

Json::Value IntVectorToJsonArray(const std::vector<int>& in) {
  return VectorToArray(in);
}

Json::Value UIntVectorToJsonArray(const std::vector<unsigned int>& in) {
  return VectorToArray(in);
}

Json::Value StringVectorToJsonArray(const std::vector<std::string>& in) {
  return VectorToArray(in);
}

Json::Value BoolVectorToJsonArray(const std::vector<bool>& in) {
  return VectorToArray(in);
}

Json::Value DoubleVectorToJsonArray(const std::vector<double>& in) {
  return VectorToArray(in);
}

bool GetValueFromJsonObject(const Json::Value& in, const std::string& k, Json::Value* out) {
  // isObject guards isMember, which JsonCpp allows only on objects and null. Testing membership
  // separates an absent key, which fails, from a key that is present with a null value, which
  // succeeds.
  if (!in.isObject() || !in.isMember(k))
    return false;
  *out = in[k];
  return true;
}

bool GetIntFromJsonObject(const Json::Value& in, const std::string& k, int* out) {
  // With {"a": "80"}, key "a" yields 80, since text members follow the same rules as
  // GetIntFromJson.
  return ObjectMember(in, k, out, GetIntFromJson);
}

bool GetUIntFromJsonObject(const Json::Value& in, const std::string& k, unsigned int* out) {
  return ObjectMember(in, k, out, GetUIntFromJson);
}

bool GetStringFromJsonObject(const Json::Value& in, const std::string& k, std::string* out) {
  return ObjectMember(in, k, out, GetStringFromJson);
}

bool GetBoolFromJsonObject(const Json::Value& in, const std::string& k, bool* out) {
  return ObjectMember(in, k, out, GetBoolFromJson);
}

bool GetDoubleFromJsonObject(const Json::Value& in, const std::string& k, double* out) {
  return ObjectMember(in, k, out, GetDoubleFromJson);
}

std::string JsonValueToString(const Json::Value& json) {
  // The builder is local, so calls share no settings; options must be set before writeString,
  // which creates its writer from them.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, json);
}

}  // namespace rtc
