#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vendors/srs/memory_io.h"
#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/protocol/srs_rtmp_client.h"
#include "vendors/srs/protocol/srs_rtmp_stack.h"

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Bytes of a control message written by a peer on chunk stream 2.
std::string ControlMessage(int type, const std::string& body) {
  std::string m;
  m.push_back(0x02);
  m.append(3, '\0');
  m.push_back(0);
  m.push_back(0);
  m.push_back(static_cast<char>(body.size()));
  m.push_back(static_cast<char>(type));
  m.append(4, '\0');
  return m + body;
}

std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

struct Case {
  int out_chunk;
  size_t size;
  uint32_t timestamp;
};

}  // namespace

// Messages written with one chunk size are read back whole, with their times and stream ids,
// whatever the chunk size, message size or timestamp width.
TEST(SrsProtocolTest, RoundTripsMessagesAcrossChunkSizesAndTimestamps) {
  const Case cases[] = {
      {128, 0, 0},           {128, 1, 1},           {128, 128, 40},       {128, 129, 0xFFFFFE},
      {128, 70000, 0xFFFFFF}, {4096, 70000, 0x12345678}, {60000, 200000, 7}, {128, 385, 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "chunk " << c.out_chunk << " size " << c.size << " ts " << c.timestamp);
    MemoryIO wire;
    SrsProtocol writer(&wire);
    if (c.out_chunk != 128) {
      ASSERT_EQ(ERROR_SUCCESS, writer.set_out_chunk_size(c.out_chunk));
    }
    std::string body = Pattern(c.size);
    ASSERT_EQ(ERROR_SUCCESS, writer.send_message(RTMP_CID_Video, RTMP_MSG_VideoMessage, c.timestamp, 1,
                                                 body.data(), static_cast<int>(body.size())));
    ASSERT_EQ(ERROR_SUCCESS, writer.send_message(RTMP_CID_Audio, RTMP_MSG_AudioMessage, c.timestamp + 1, 1, "x", 1));

    MemoryIO in;
    in.Feed(wire.TakeOutput());
    in.set_read_limit(1000);
    SrsProtocol reader(&in);
    SrsCommonMessage msg;
    ASSERT_EQ(ERROR_SUCCESS, reader.recv_message(&msg));
    EXPECT_EQ(RTMP_MSG_VideoMessage, msg.type);
    EXPECT_EQ(c.timestamp, msg.timestamp);
    EXPECT_EQ(1, msg.stream_id);
    EXPECT_EQ(body, msg.payload);
    ASSERT_EQ(ERROR_SUCCESS, reader.recv_message(&msg));
    EXPECT_EQ(RTMP_MSG_AudioMessage, msg.type);
    EXPECT_EQ(c.timestamp + 1, msg.timestamp);
    EXPECT_EQ("x", msg.payload);
    EXPECT_EQ(ERROR_SOCKET_TIMEOUT, reader.recv_message(&msg));
  }
}

// A time-out in the middle of a chunk loses nothing: the next call resumes.
TEST(SrsProtocolTest, TimeoutMidMessageResumes) {
  MemoryIO wire;
  SrsProtocol writer(&wire);
  std::string body = Pattern(1000);
  ASSERT_EQ(ERROR_SUCCESS, writer.send_message(RTMP_CID_Video, RTMP_MSG_VideoMessage, 0x01000000, 1, body.data(),
                                               static_cast<int>(body.size())));
  std::string bytes = wire.TakeOutput();

  MemoryIO in;
  SrsProtocol reader(&in);
  SrsCommonMessage msg;
  int timeouts = 0;
  for (size_t i = 0; i < bytes.size(); i += 5) {
    in.Feed(bytes.substr(i, 5));
    int ret = reader.recv_message(&msg);
    if (i + 5 < bytes.size()) {
      ASSERT_EQ(ERROR_SOCKET_TIMEOUT, ret) << "at " << i;
      ++timeouts;
    } else {
      ASSERT_EQ(ERROR_SUCCESS, ret);
    }
  }
  EXPECT_GT(timeouts, 100);
  EXPECT_EQ(body, msg.payload);
  EXPECT_EQ(0x01000000u, msg.timestamp);
}

// Delta headers (fmt 1, 2, 3) add to the previous time; a fmt 3 after fmt 0 repeats it.
TEST(SrsProtocolTest, DeltaHeadersAccumulate) {
  std::string b;
  // fmt 0, csid 4, ts 100, len 1, audio, stream 1
  b += std::string{0x04, 0, 0, 100, 0, 0, 1, 8, 1, 0, 0, 0, 'a'};
  // fmt 3 new message: same time as before
  b += std::string{static_cast<char>(0xC4), 'b'};
  // fmt 1: delta 20, len 2
  b += std::string{0x44, 0, 0, 20, 0, 0, 2, 8, 'c', 'd'};
  // fmt 2: delta 23
  b += std::string{static_cast<char>(0x84), 0, 0, 23, 'e', 'f'};
  // fmt 3: delta 23 again
  b += std::string{static_cast<char>(0xC4), 'g', 'h'};
  MemoryIO in;
  in.Feed(b);
  SrsProtocol reader(&in);
  const uint32_t want_ts[] = {100, 100, 120, 143, 166};
  const char* want_body[] = {"a", "b", "cd", "ef", "gh"};
  for (int i = 0; i < 5; ++i) {
    SrsCommonMessage msg;
    ASSERT_EQ(ERROR_SUCCESS, reader.recv_message(&msg)) << i;
    EXPECT_EQ(want_ts[i], msg.timestamp) << i;
    EXPECT_EQ(want_body[i], msg.payload) << i;
    EXPECT_EQ(1, msg.stream_id);
  }
}

// Control messages are answered and never returned: peer chunk size, ping, acknowledgement
// window, peer bandwidth, abort.
TEST(SrsProtocolTest, AnswersProtocolControl) {
  MemoryIO in;
  SrsProtocol reader(&in);
  // Start a 200-byte message on csid 7 (first 128-byte chunk), abort it, then send a whole one.
  in.Feed(std::string{0x07, 0, 0, 0, 0, 0, static_cast<char>(200), 8, 1, 0, 0, 0} + Pattern(128));
  in.Feed(ControlMessage(RTMP_MSG_AbortMessage, U32(7)));
  in.Feed(std::string{0x07, 0, 0, 5, 0, 0, 2, 8, 1, 0, 0, 0} + "ok");
  in.Feed(ControlMessage(RTMP_MSG_SetChunkSize, U32(4096)));
  in.Feed(ControlMessage(RTMP_MSG_UserControlMessage, std::string{0, 6} + U32(0xABCD)));
  in.Feed(ControlMessage(RTMP_MSG_WindowAcknowledgementSize, U32(100)));
  in.Feed(ControlMessage(RTMP_MSG_SetPeerBandwidth, U32(5000000) + std::string(1, 2)));
  // A 300-byte message in one chunk is only legal after the chunk size changed.
  std::string big = Pattern(300);
  in.Feed(std::string{0x06, 0, 0, 0, 0, 1, 44, 9, 1, 0, 0, 0} + big);

  SrsCommonMessage msg;
  ASSERT_EQ(ERROR_SUCCESS, reader.recv_message(&msg));
  EXPECT_EQ("ok", msg.payload);
  EXPECT_EQ(5u, msg.timestamp);
  ASSERT_EQ(ERROR_SUCCESS, reader.recv_message(&msg));
  EXPECT_EQ(RTMP_MSG_VideoMessage, msg.type);
  EXPECT_EQ(big, msg.payload);
  EXPECT_EQ(4096, reader.in_chunk_size());

  // Replies: pong with the ping's time, our window size, and acknowledgements (window 100).
  std::string out = in.TakeOutput();
  std::string pong = ControlMessage(RTMP_MSG_UserControlMessage, std::string{0, 7} + U32(0xABCD));
  EXPECT_NE(std::string::npos, out.find(pong));
  EXPECT_NE(std::string::npos, out.find(ControlMessage(RTMP_MSG_WindowAcknowledgementSize, U32(5000000))));
  EXPECT_NE(std::string::npos, out.find(std::string{0x02, 0, 0, 0, 0, 0, 4, RTMP_MSG_Acknowledgement}));
}

TEST(SrsProtocolTest, RefusesBrokenChunkStreams) {
  struct Bad {
    const char* what;
    std::string bytes;
    int error;
  };
  const Bad cases[] = {
      {"delta header on a new chunk stream", std::string{0x45, 0, 0, 1, 0, 0, 1, 8, 'x'}, ERROR_RTMP_CHUNK_START},
      {"chunk size 0", ControlMessage(RTMP_MSG_SetChunkSize, U32(0)), ERROR_RTMP_CHUNK_SIZE},
      {"short set chunk size", ControlMessage(RTMP_MSG_SetChunkSize, std::string(2, 1)), ERROR_RTMP_MESSAGE_DECODE},
      {"short ping", ControlMessage(RTMP_MSG_UserControlMessage, std::string{0, 6, 1}), ERROR_RTMP_MESSAGE_DECODE},
  };
  for (const Bad& c : cases) {
    MemoryIO in;
    in.Feed(c.bytes);
    SrsProtocol reader(&in);
    SrsCommonMessage msg;
    EXPECT_EQ(c.error, reader.recv_message(&msg)) << c.what;
  }
}

TEST(SrsAmf0CommandTest, DecodesStatusInfoAndToleratesTrailingGarbage) {
  std::string payload;
  Flash::AS_Object* info = new Flash::AS_Object();
  info->UpdateVar("level", new Flash::AS_String("status"));
  info->UpdateVar("code", new Flash::AS_String("NetStream.Publish.Start"));
  ASSERT_EQ(ERROR_SUCCESS, srs_amf0_encode({new Flash::AS_String("onStatus"), new Flash::AS_Double(0),
                                            new Flash::AS_NullType(), info},
                                           &payload));
  payload += std::string{static_cast<char>(0x55), 1, 2};
  SrsAmf0Command cmd;
  ASSERT_EQ(ERROR_SUCCESS, cmd.decode(payload.data(), static_cast<int>(payload.size())));
  EXPECT_EQ("onStatus", cmd.name());
  EXPECT_EQ("NetStream.Publish.Start", cmd.info("code"));
  EXPECT_EQ("status", cmd.info("level"));
  EXPECT_EQ("", cmd.info("missing"));

  EXPECT_NE(ERROR_SUCCESS, cmd.decode("\x00\x00", 2));  // a number is not a command name
}
