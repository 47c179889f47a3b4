/*
 * Exercises JanusRequest objects built on a null client, the action lookup functions and the JSON
 * redaction used for logging, with no gateway or message loop. Requests are inspected through
 * their transaction id, body and printed name. Redaction is checked on a parsed message by
 * searching the written text for each secret, then by reading back the fields that must survive.
 */
#include <gtest/gtest.h>

#include <string>

#include "zelvo_rtc/janus_client2.h"

namespace {

using zelvo_rtc::JanusRequest;

TEST(JanusRequestTest, TransactionNameAndEnvelope) {
  JanusRequest join(nullptr, "join");
  EXPECT_EQ(12u, join.transaction().size());
  // A result of npos means that the id holds no character outside kRandomTable.
  EXPECT_EQ(std::string::npos, join.transaction().find_first_not_of(zelvo_rtc::kRandomTable));
  EXPECT_EQ("join", join.getBody("request").asString());
  EXPECT_EQ("join(" + join.transaction() + ")", join.ToString());
  // Once a handle id is set, it is printed before the transaction, separated by a slash.
  join.handle_id_ = "77";
  EXPECT_EQ("join(77/" + join.transaction() + ")", join.ToString());
  JanusRequest plain(nullptr, "");
  EXPECT_FALSE(plain.getBody("request").isMember("request"));
  EXPECT_EQ("message(" + plain.transaction() + ")", plain.ToString());
  EXPECT_NE(join.transaction(), plain.transaction());

  plain.addBody("room", 1234ULL).addBody("ptype", "publisher").addBody("audio", true);
  plain.setJesp(Json::Value());  // null: nothing set
  EXPECT_FALSE(plain.msg().isMember("jsep"));
  EXPECT_EQ(1234u, plain.getBody("room").asUInt64());
  EXPECT_EQ("publisher", plain.getBody("ptype").asString());
}

TEST(JanusRequestTest, ActionTables) {
  EXPECT_STREQ("keepalive", zelvo_rtc::ActionStr(6));
  EXPECT_STREQ("", zelvo_rtc::ActionStr(7));
  // The lookup accepts upper case here, while ActionStr gives lower case.
  EXPECT_EQ(2, zelvo_rtc::ActionType("ATTACH"));
  EXPECT_EQ(-1, zelvo_rtc::ActionType("timeout"));
  EXPECT_EQ(7, zelvo_rtc::ActionResp("detached"));
  // Requests and responses have separate tables: keepalive is an action, yet it has no entry as a
  // response.
  EXPECT_EQ(-1, zelvo_rtc::ActionResp("keepalive"));
  EXPECT_STREQ("", zelvo_rtc::ActionRespStr(-1));
}

TEST(JanusRequestTest, LoggedJsonBlanksSecretsAndIcePasswords) {
  Json::Reader reader;
  Json::Value json;
  ASSERT_TRUE(reader.parse(
      "{\"body\":{\"request\":\"create\",\"secret\":\"s1\",\"pin\":\"1234\",\"room\":5,"
      "\"list\":[{\"token\":\"t\"}]},\"apisecret\":\"a\",\"admin_key\":\"k\","
      "\"iceServers\":[{\"urls\":\"turn:x\",\"credential\":\"c\",\"password\":\"p\"}],"
      "\"jsep\":{\"type\":\"offer\",\"sdp\":\"v=0\\r\\na=ice-ufrag:u\\r\\na=ice-pwd:hidden\\r\\n\"}}",
      json));
  Json::Value logged = zelvo_rtc::RedactJson(json);
  Json::FastWriter writer;
  std::string text = writer.write(logged);
  // One-letter secrets are searched with their JSON quotes, since a bare t or a would also match
  // harmless text such as "create".
  for (const char* secret : {"s1", "1234", "\"t\"", "\"a\"", "\"k\"", "\"c\"", "\"p\"", "hidden"})
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " in " << text;
  EXPECT_EQ(5, logged["body"]["room"].asInt());
  EXPECT_EQ("create", logged["body"]["request"].asString());
  // Only the value after ice-pwd: is cut; the line itself and the ufrag stay, so the logged SDP
  // keeps its structure.
  EXPECT_EQ("v=0\r\na=ice-ufrag:u\r\na=ice-pwd:\r\n", logged["jsep"]["sdp"].asString());
  EXPECT_EQ("s1", json["body"]["secret"].asString()) << "what is sent stays unchanged";
}

}  // namespace
