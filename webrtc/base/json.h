#ifndef WEBRTC_BASE_JSON_H_
#define WEBRTC_BASE_JSON_H_

#include <string>
#include <vector>

#include <json/json.h>

namespace rtc {

// Reading JsonCpp values into C++ types. Each returns false (leaving `out` unchanged) when the
// value has no such form. Texts holding a whole number (or "true"/"false", or a decimal) are
// converted to that number (or bool, or double); booleans, integers and decimals have a text
// form. Thread-safe for distinct values.

bool GetStringFromJson(const Json::Value& in, std::string* out);
bool GetIntFromJson(const Json::Value& in, int* out);
bool GetUIntFromJson(const Json::Value& in, unsigned int* out);
bool GetBoolFromJson(const Json::Value& in, bool* out);
bool GetDoubleFromJson(const Json::Value& in, double* out);

// Element `n` of an array.
bool GetValueFromJsonArray(const Json::Value& in, size_t n, Json::Value* out);
bool GetIntFromJsonArray(const Json::Value& in, size_t n, int* out);
bool GetUIntFromJsonArray(const Json::Value& in, size_t n, unsigned int* out);
bool GetStringFromJsonArray(const Json::Value& in, size_t n, std::string* out);
bool GetBoolFromJsonArray(const Json::Value& in, size_t n, bool* out);
bool GetDoubleFromJsonArray(const Json::Value& in, size_t n, double* out);

// Whole arrays; false when `in` is not an array or any element does not convert.
bool JsonArrayToValueVector(const Json::Value& in, std::vector<Json::Value>* out);
bool JsonArrayToIntVector(const Json::Value& in, std::vector<int>* out);
bool JsonArrayToUIntVector(const Json::Value& in, std::vector<unsigned int>* out);
bool JsonArrayToStringVector(const Json::Value& in, std::vector<std::string>* out);
bool JsonArrayToBoolVector(const Json::Value& in, std::vector<bool>* out);
bool JsonArrayToDoubleVector(const Json::Value& in, std::vector<double>* out);

Json::Value ValueVectorToJsonArray(const std::vector<Json::Value>& in);
Json::Value IntVectorToJsonArray(const std::vector<int>& in);
Json::Value UIntVectorToJsonArray(const std::vector<unsigned int>& in);
Json::Value StringVectorToJsonArray(const std::vector<std::string>& in);
Json::Value BoolVectorToJsonArray(const std::vector<bool>& in);
Json::Value DoubleVectorToJsonArray(const std::vector<double>& in);

// Member `k` of an object.
bool GetValueFromJsonObject(const Json::Value& in, const std::string& k, Json::Value* out);
bool GetIntFromJsonObject(const Json::Value& in, const std::string& k, int* out);
bool GetUIntFromJsonObject(const Json::Value& in, const std::string& k, unsigned int* out);
bool GetStringFromJsonObject(const Json::Value& in, const std::string& k, std::string* out);
bool GetBoolFromJsonObject(const Json::Value& in, const std::string& k, bool* out);
bool GetDoubleFromJsonObject(const Json::Value& in, const std::string& k, double* out);

// Compact one-line JSON text.
std::string JsonValueToString(const Json::Value& json);

}  // namespace rtc

#endif  // WEBRTC_BASE_JSON_H_
