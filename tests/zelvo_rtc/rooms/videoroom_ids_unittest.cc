/*
 * Checks four helpers of the video room handler through small tables and direct calls, with no
 * server involved: member ids from stream labels, feed id parsing, feed lists as JSON and record
 * file names.
 */
#include <gtest/gtest.h>

#include "webrtc/api/mediastream.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

namespace {

using zelvo_rtc::Feeds2Json;
using zelvo_rtc::GetMemberId;
using zelvo_rtc::ParseFeedId;
using zelvo_rtc::RecordFileName;

TEST(VideoRoomIds, MemberIdFromStreamLabel) {
  struct Case {
    const char* label;
    // Five characters or more lose the first three, so "abc12" gives "12", while the four of
    // "a123" come back whole.
    const char* id;
  } cases[] = {{"abc1234", "1234"}, {"abc12", "12"}, {"a123", "a123"}, {"a12", "a12"}, {"", ""}};
  for (const Case& c : cases) {
    rtc::scoped_refptr<webrtc::MediaStream> stream = webrtc::MediaStream::Create(c.label);
    EXPECT_EQ(c.id, GetMemberId(stream.get())) << c.label;
  }
  EXPECT_EQ("", GetMemberId(nullptr));
}

TEST(VideoRoomIds, FeedIdsAreParsedStrictly) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t feed;
  } cases[] = {{"0", true, 0},
               {"1234", true, 1234},
               {"18446744073709551615", true, UINT64_MAX},
               {"18446744073709551616", false, 0},
               {"", false, 0},
               {"12a", false, 0},
               {"-1", false, 0},
               {" 12", false, 0},
               {"ok", false, 0}};
  for (const Case& c : cases) {
    // 77 is a marker: a refused text such as "12a" must leave the output alone, so a partial 12
    // written before the failure would show.
    uint64_t feed = 77;
    EXPECT_EQ(c.ok, ParseFeedId(c.text, &feed)) << c.text;
    EXPECT_EQ(c.ok ? c.feed : 77u, feed) << c.text;
  }
}

TEST(VideoRoomIds, FeedsToJsonKeepsEmptyValueUntouched) {
  Json::Value array;
  EXPECT_EQ(0, Feeds2Json(array, {}));
  EXPECT_TRUE(array.isNull());
  // 1 << 40 does not fit in 32 bits, so a narrowed feed id would fail here.
  EXPECT_EQ(2, Feeds2Json(array, {12, 1ull << 40}));
  ASSERT_TRUE(array.isArray());
  EXPECT_EQ(12u, array[0].asUInt64());
  EXPECT_EQ(1ull << 40, array[1].asUInt64());
}

TEST(VideoRoomIds, RecordFileNameKeepsOnlySafeCharacters) {
  EXPECT_EQ("videoroom-r1-user-t", RecordFileName("r1", "t"));
  EXPECT_EQ("videoroom-etc-user-..passwd", RecordFileName("/etc/", "../passwd"));
  EXPECT_EQ("videoroom-a_b.c-d-user-xy", RecordFileName("a_b.c-d", "x y\n\"'"));
  // The 400 characters and the prefix together are cut to 255.
  std::string long_name(400, 'n');
  EXPECT_EQ(255u, RecordFileName("r", long_name).size());
}

}  // namespace
