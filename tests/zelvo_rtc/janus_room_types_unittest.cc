/*
 * Checks the fixed-size text fields and the JSON conversions of the room types. Each test fills a
 * record with recognisable leftovers, runs one setter or converter, then reads back both what
 * should have changed and what should not. Two helpers supply the starting state: one packs a
 * record with junk bytes, the other zeroes a room so that its texts are empty and its number
 * counts as unset. Malformed JSON must end in a plain return value, not an exception.
 */
#include "zelvo_rtc/janus_room_types.h"

#include <string.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zelvo_rtc {
namespace {

// Every byte is junk before the setters run, so a setter that forgot its terminator would leave a
// run of 'x' behind the text. The memset is valid only while IdName stays plain data with no
// owning members.
IdName Filled() {
  IdName record;
  memset(&record, 'x', sizeof(record));
  record.set_id("old-id");
  record.set_name("old-name");
  return record;
}

TEST(IdNameTest, SettersCutAtByteLimitOnCharacterBoundary) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // The text limit is 63 bytes. 62 + 2 bytes makes 64, so the two-byte character goes and the "zz"
  // after it does not move up; 60 + 3 makes exactly 63 and fits; 61 + 4 makes 65, which leaves 61.
  const std::string a63(63, 'a');
  const std::string a62(62, 'a');
  const std::string a61(61, 'a');
  const Case cases[] = {
      {std::string(100, 'a'), a63},
      {a63, a63},
      {"", ""},
      // A two-byte character straddling byte 63 is left out whole.
      {a62 + "\xC3\xA9" + "zz", a62},
      // A three-byte character ending exactly at byte 63 is kept.
      {std::string(60, 'a') + "\xE2\x82\xAC" + "z", std::string(60, 'a') + "\xE2\x82\xAC"},
      // A four-byte character with its start at byte 61.
      {a61 + "\xF0\x9F\x98\x80", a61},
  };
  for (const Case& c : cases) {
    IdName record = Filled();
    // The id goes through the const char* setter and the name through the std::string one, so each
    // case covers both overloads.
    record.set_id(c.source.c_str());
    EXPECT_EQ(c.expected, record.get_id()) << c.source;
    record.set_name(c.source);
    EXPECT_EQ(c.expected, record.get_name()) << c.source;
    EXPECT_LE(strlen(record.get_id()), 63u);
  }
}

TEST(IdNameTest, NullLeavesFieldAndSettersStayInsideTheirField) {
  IdName record = Filled();
  // The cast selects the pointer overload; building a std::string from null would be undefined
  // behaviour.
  record.set_id(static_cast<const char*>(nullptr));
  record.set_name(static_cast<const char*>(nullptr));
  EXPECT_STREQ("old-id", record.get_id());
  EXPECT_STREQ("old-name", record.get_name());

  // 200 bytes are far more than the id holds, so a write running on into the name would change the
  // text read next.
  record.set_id(std::string(200, 'i'));
  EXPECT_STREQ("old-name", record.get_name());
}

TEST(IdNameTest, StringWithEmbeddedZeroStopsThere) {
  IdName record = Filled();
  // The explicit length 5 keeps the zero and "cd" inside the string; without it the constructor
  // itself would stop at "ab" and the setter would not be tested.
  record.set_id(std::string("ab\0cd", 5));
  EXPECT_STREQ("ab", record.get_id());
}

TEST(MediaInfoTest, TextAndJsonForms) {
  MediaInfo info{true, false, true};
  EXPECT_EQ("audio=1 video=0 data=1", info.ToString());

  Json::Value out(Json::objectValue);
  // A member already present must survive, because ToJson adds to the object it is given.
  out["keep"] = 7;
  EXPECT_TRUE(info.ToJson(out));
  EXPECT_EQ(true, out["audio"].asBool());
  EXPECT_EQ(false, out["video"].asBool());
  EXPECT_EQ(true, out["data"].asBool());
  // asBool would also accept the number 1, so the stored type is checked separately.
  EXPECT_TRUE(out["audio"].isBool());
  EXPECT_EQ(7, out["keep"].asInt());

  // Each flag starts as the opposite of its expected value, so one that is never assigned fails
  // the test.
  MediaInfo back{false, true, false};
  EXPECT_TRUE(FromJson(out, back));
  EXPECT_TRUE(back.audio);
  EXPECT_FALSE(back.video);
  EXPECT_TRUE(back.data);
}

TEST(MediaInfoTest, FromJsonOfOddInputs) {
  struct Case {
    const char* json;
    bool audio, video, data;
  };
  // Numbers count as true when not zero, even 2.5. Strings, null, arrays and missing members give
  // false, and so does a root that is not an object.
  const Case cases[] = {
      {"{}", false, false, false},
      {"{\"audio\":1,\"video\":0,\"data\":2.5}", true, false, true},
      {"{\"audio\":\"yes\",\"video\":null,\"data\":[1]}", false, false, false},
      {"[true,true,true]", false, false, false},
      {"\"text\"", false, false, false},
  };
  for (const Case& c : cases) {
    Json::Value in;
    ASSERT_TRUE(Json::Reader().parse(c.json, in)) << c.json;
    // Starting from all true shows that false is really written, not just left alone.
    MediaInfo info{true, true, true};
    EXPECT_TRUE(info.FromeJson(in)) << c.json;
    EXPECT_EQ(c.audio, info.audio) << c.json;
    EXPECT_EQ(c.video, info.video) << c.json;
    EXPECT_EQ(c.data, info.data) << c.json;
  }
}

RoomInfo EmptyRoom() {
  RoomInfo room;
  memset(&room, 0, sizeof(room));
  return room;
}

TEST(RoomInfoTest, ToJsonWritesOptionalMembersOnlyWhenSet) {
  RoomInfo room = EmptyRoom();
  room.room = 1234;
  room.max_publishers = 6;
  Json::Value out;
  EXPECT_TRUE(room.ToJson(out));
  // jsoncpp returns member names sorted, hence the alphabetical list. Bitrate, fir_freq and
  // is_private are written even when zero.
  EXPECT_EQ((std::vector<std::string>{"bitrate", "fir_freq", "is_private", "max_publishers",
                                      "room"}),
            out.getMemberNames());

  room.set_name("Class 3");
  strcpy(room.secret, "s3cret");
  strcpy(room.rec_dir, "/rec");
  room.is_private = true;
  Json::Value full;
  EXPECT_TRUE(room.ToJson(full));
  EXPECT_EQ("Class 3", full["description"].asString());
  EXPECT_EQ("s3cret", full["secret"].asString());
  // No field called record is set here; the flag is expected once rec_dir has text.
  EXPECT_TRUE(full["record"].asBool());
  EXPECT_EQ("/rec", full["rec_dir"].asString());
  EXPECT_TRUE(full["is_private"].asBool());

  // Room number 0 means no room, and ToJson refuses it.
  RoomInfo none = EmptyRoom();
  Json::Value ignored;
  EXPECT_FALSE(none.ToJson(ignored));
}

TEST(RoomInfoTest, ToJsonNeverReadsPastUnterminatedFields) {
  RoomInfo room = EmptyRoom();
  room.room = 1;
  // The arrays are filled to the last byte with no terminator, so ToJson must bound its reads by
  // the array size: all 64 and 256 characters come out.
  memset(room.description, 'd', sizeof(room.description));
  memset(room.secret, 's', sizeof(room.secret));
  memset(room.rec_dir, 'r', sizeof(room.rec_dir));
  Json::Value out;
  EXPECT_TRUE(room.ToJson(out));
  EXPECT_EQ(std::string(64, 'd'), out["description"].asString());
  EXPECT_EQ(std::string(256, 'r'), out["rec_dir"].asString());
}

TEST(RoomInfoTest, FromJsonOfListEntry) {
  Json::Value in;
  ASSERT_TRUE(Json::Reader().parse(
      "{\"room\":1234,\"description\":\"Demo\",\"max_publishers\":6,\"bitrate\":128000,"
      "\"fir_freq\":10,\"rec_dir\":\"/var/rec\",\"num_participants\":2}",
      in));
  RoomInfo room = EmptyRoom();
  // The input has neither a secret nor is_private: the old secret must stay, while is_private must
  // fall back to false.
  strcpy(room.secret, "kept");
  room.is_private = true;
  EXPECT_TRUE(room.FromJson(in));
  EXPECT_EQ(1234u, room.room);
  EXPECT_STREQ("Demo", room.description);
  EXPECT_EQ(6, room.max_publishers);
  EXPECT_EQ(128000, room.bitrate);
  EXPECT_EQ(10, room.fir_freq);
  EXPECT_STREQ("/var/rec", room.rec_dir);
  EXPECT_FALSE(room.is_private);
  EXPECT_STREQ("kept", room.secret);

  // A large room number survives as 64 bits; long texts are cut to their fields.
  ASSERT_TRUE(Json::Reader().parse("{\"room\":18446744073709551000,\"description\":\"" +
                                       std::string(100, 'x') + "\",\"rec_dir\":\"" +
                                       std::string(300, 'y') + "\"}",
                                   in));
  EXPECT_TRUE(room.FromJson(in));
  // The value is 615 below the largest unsigned 64-bit number, so it would not fit a signed one.
  // The texts lose a byte to the terminator: 64 gives 63, 256 gives 255.
  EXPECT_EQ(18446744073709551000u, room.room);
  EXPECT_EQ(std::string(63, 'x'), room.description);
  EXPECT_EQ(std::string(255, 'y'), room.rec_dir);
}

TEST(RoomInfoTest, FromJsonOfBadEntriesNeverThrows) {
  // Without a valid room number the whole entry is refused and no field is touched. jsoncpp's
  // conversions throw on a wrong kind or range, such as asInt on 1e20, so types must be checked
  // first.
  const char* inputs[] = {
      "{}",
      "{\"room\":\"1234\",\"description\":5,\"bitrate\":\"x\",\"rec_dir\":null}",
      "{\"room\":-5,\"max_publishers\":1e20}",
      "[1,2]",
      "42",
  };
  for (const char* json : inputs) {
    Json::Value in;
    ASSERT_TRUE(Json::Reader().parse(json, in)) << json;
    RoomInfo room = EmptyRoom();
    room.set_name("before");
    strcpy(room.rec_dir, "/before");
    EXPECT_FALSE(room.FromJson(in)) << json;
    EXPECT_EQ(0u, room.room) << json;
    EXPECT_EQ(0, room.max_publishers) << json;
    EXPECT_STREQ("before", room.description) << json;
    EXPECT_STREQ("/before", room.rec_dir) << json;
  }
}

TEST(NullSafeOutputTest, NullAndEmptyWriteNothing) {
  std::ostringstream os;
  // The standard operator has undefined behaviour for a null text, and libstdc++ sets badbit,
  // which would swallow the "b" that follows.
  const char* null_text = nullptr;
  os << "a" << null_text << "" << "b";
  EXPECT_EQ("ab", os.str());
  EXPECT_TRUE(os.good());
}

}  // namespace
}  // namespace zelvo_rtc
