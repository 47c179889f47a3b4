/*
 * Checks the helpers that convert JSON values to C++ types and back. Texts are parsed by a local
 * helper, and the conversions are then tried on single values, on array elements and on object
 * members. Much of the checking is about which conversions are refused and what happens to the
 * output then.
 */
#include "webrtc/base/json.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// A parse error fails the test but does not end it, so the caller still gets a value.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

TEST(JsonTest, ScalarConversions) {
  // The two raw strings are adjacent literals and form one JSON document.
  const Json::Value v = Parse(
      R"({"i":42,"neg":-7,"s":"123","sx":"12x","t":true,"d":1.5,"big":1e20,"str":"abc",)"
      R"("bt":"true","n":null,"o":{},"a":[]})");
  struct IntCase {
    const char* key;
    bool ok;
    int value;
  } ints[] = {{"i", true, 42},   {"neg", true, -7},  {"s", true, 123}, {"sx", false, -1},
              {"t", true, 1},    {"big", false, -1}, {"str", false, -1}, {"o", false, -1},
              {"a", false, -1}};
  for (const IntCase& c : ints) {
    // The preset shows that a refused conversion leaves the output alone. Text counts as a number
    // only as a whole, so "123" converts and "12x" does not, and 1e20 is beyond the range of int.
    int out = -1;
    EXPECT_EQ(c.ok, GetIntFromJson(v[c.key], &out)) << c.key;
    EXPECT_EQ(c.value, out) << c.key;
  }
  struct StringCase {
    const char* key;
    bool ok;
    const char* value;
  } strings[] = {{"str", true, "abc"}, {"i", true, "42"},   {"t", true, "true"},
                 {"d", true, "1.5"},   {"o", false, "keep"}, {"a", false, "keep"},
                 {"n", false, "keep"}};
  for (const StringCase& c : strings) {
    // Scalars become their text form, while objects, arrays and null are refused and leave "keep"
    // in place.
    std::string out = "keep";
    EXPECT_EQ(c.ok, GetStringFromJson(v[c.key], &out)) << c.key;
    EXPECT_EQ(c.value, out) << c.key;
  }
  bool b = false;
  EXPECT_TRUE(GetBoolFromJson(v["bt"], &b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(GetBoolFromJson(v["str"], &b));
  EXPECT_TRUE(GetBoolFromJson(v["missing"], &b));  // null converts to false
  EXPECT_FALSE(b);
  unsigned u = 0;
  // A negative number does not wrap around to a large unsigned one.
  EXPECT_FALSE(GetUIntFromJson(v["neg"], &u));
  EXPECT_TRUE(GetUIntFromJson(v["s"], &u));
  EXPECT_EQ(123u, u);
  double d = 0;
  EXPECT_TRUE(GetDoubleFromJson(v["d"], &d));
  EXPECT_EQ(1.5, d);
  EXPECT_FALSE(GetDoubleFromJson(v["sx"], &d));
}

TEST(JsonTest, ObjectsArraysAndText) {
  const Json::Value v = Parse(R"({"list":[1,"2",3],"mixed":[1,"x"],"flags":[true,false]})");
  int i = 0;
  // Element 1 is the string "2", so array access applies the same conversions as single values.
  EXPECT_TRUE(GetIntFromJsonArray(v["list"], 1, &i));
  EXPECT_EQ(2, i);
  // The list has three elements, so index 3 is just past the end.
  EXPECT_FALSE(GetIntFromJsonArray(v["list"], 3, &i));
  std::vector<int> ints;
  EXPECT_TRUE(JsonArrayToIntVector(v["list"], &ints));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ints);
  EXPECT_FALSE(JsonArrayToIntVector(v["mixed"], &ints));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ints);  // unchanged on failure
  std::vector<bool> flags;
  EXPECT_TRUE(JsonArrayToBoolVector(v["flags"], &flags));
  EXPECT_EQ((std::vector<bool>{true, false}), flags);
  Json::Value list;
  EXPECT_TRUE(GetValueFromJsonObject(v, "list", &list));
  EXPECT_FALSE(GetValueFromJsonObject(v, "none", &list));
  EXPECT_FALSE(GetIntFromJsonObject(list, "x", &i));  // not an object
  EXPECT_EQ("[1,2,3]", JsonValueToString(IntVectorToJsonArray({1, 2, 3})));
  // The spaces of the input are gone because the text is written in compact form.
  EXPECT_EQ(R"({"a":"b"})", JsonValueToString(Parse(R"({ "a" : "b" })")));
}

}  // namespace
}  // namespace rtc
