/*
 * Checks random strings, UUIDs, ids, doubles and raw data. The output differs on each run, so the
 * tests check length, alphabet, format and range instead of fixed values.
 */
#include "webrtc/base/helpers.h"

#include <regex>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(HelpersTest, RandomStringsUseOnlyTheirTable) {
  const std::string table = "0123456789abcdef";
  std::string s;
  ASSERT_TRUE(CreateRandomString(4000, table, &s));
  ASSERT_EQ(4000u, s.size());
  std::set<char> seen(s.begin(), s.end());
  // A given character is missing with probability (15/16)^4000, which is too small to cause a
  // failure in practice.
  EXPECT_EQ(16u, seen.size());  // every character turns up in 4000 draws
  for (char ch : s)
    ASSERT_NE(std::string::npos, table.find(ch));

  std::string b64 = CreateRandomString(64);
  EXPECT_EQ(64u, b64.size());
  EXPECT_TRUE(std::regex_match(b64, std::regex("[A-Za-z0-9+/]{64}")));
  EXPECT_NE(b64, CreateRandomString(64));
  // An empty table has nothing to draw from: the call fails and also clears the earlier 4000
  // characters.
  EXPECT_FALSE(CreateRandomString(5, "", &s));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(CreateRandomString(0, table, &s));
  EXPECT_TRUE(s.empty());
}

TEST(HelpersTest, IdsUuidsAndDoubles) {
  // The fixed 4 is the UUID version, and [89ab] holds the variant bits.
  EXPECT_TRUE(std::regex_match(CreateRandomUuid(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_NE(CreateRandomUuid(), CreateRandomUuid());
  EXPECT_NE(0u, CreateRandomNonZeroId());
  for (int i = 0; i < 1000; ++i) {
    double d = CreateRandomDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  std::string data;
  EXPECT_TRUE(CreateRandomData(32, &data));
  EXPECT_EQ(32u, data.size());
}

}  // namespace
}  // namespace rtc
