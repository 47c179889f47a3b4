/*
 * Checks how a WebSocket frame is sized, written to bytes and read back, with no socket involved.
 * Write and Read both return the full frame size on success and 0 when the buffer is too short, so
 * a caller can gather more bytes and try again.
 */
#include "zelvo_rtc/websocketframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The size is 2 header bytes, 0, 2 or 8 bytes of extended length, 4 for a mask, and the payload:
// 65536 masked gives 2 + 8 + 4 + 65536 = 65550.
TEST(WebSocketFrameTest, SizeAndLengthCodeAtTheBoundaries) {
  struct Case {
    unsigned long long length;
    bool mask;
    int size;
    unsigned char code;
  } cases[] = {
      {0, true, 6, 0},          {125, false, 127, 125},      {126, false, 130, 126},
      {200, false, 204, 126},   {65535, true, 65543, 126},   {65536, false, 65546, 127},
      {65536, true, 65550, 127},
  };
  for (const Case& c : cases) {
    unsigned char code = 0xff;
    EXPECT_EQ(c.size, WebSocketFrame::FrameSize(c.length, c.mask, &code)) << c.length;
    EXPECT_EQ(c.code, code) << c.length;
  }
  // A frame of 2^40 bytes does not fit the int result, hence -1. The code pointer may be null.
  EXPECT_EQ(-1, WebSocketFrame::FrameSize(1ULL << 40, false, nullptr));
}

TEST(WebSocketFrameTest, MaskedRoundTripAndPartialInput) {
  for (size_t length : {0u, 3u, 125u, 126u, 65535u, 65536u}) {
    std::string payload(length, 'x');
    // 7 is odd, so the long payloads run through all 256 byte values, zero included.
    for (size_t i = 0; i < length; ++i)
      payload[i] = static_cast<char>(i * 7);
    WebSocketFrame out(1, 1, WebSocketFrame::kBinary, payload.data(), length);
    out.masking_key[0] = 0x12;
    out.masking_key[1] = 0x34;
    out.masking_key[2] = 0x56;
    out.masking_key[3] = 0x78;
    int size = WebSocketFrame::FrameSize(length, true, nullptr);
    std::vector<char> wire(size);
    ASSERT_EQ(0, out.Write(wire.data(), size - 1)) << "too small a buffer writes nothing";
    ASSERT_EQ(size, out.Write(wire.data(), size));
    if (length > 0) {
      EXPECT_NE(0, memcmp(wire.data() + size - length, payload.data(), length)) << "masked";
    }
    // Every prefix is incomplete; the whole frame decodes.
    for (int cut : {0, 1, 2, 3, 9, size - 1}) {
      // Short frames skip some cuts: a masked payload of 3 makes 9 bytes, so cut 9 would be the
      // whole frame.
      if (cut < 0 || cut >= size)
        continue;
      // Read takes a writable buffer, so each cut gets a copy and the final read starts from the
      // bytes as written.
      std::vector<char> copy(wire.begin(), wire.end());
      WebSocketFrame in;
      EXPECT_EQ(0, in.Read(copy.data(), cut)) << length << " cut " << cut;
    }
    WebSocketFrame in;
    ASSERT_EQ(size, in.Read(wire.data(), size));
    EXPECT_EQ(1, in.fin);
    EXPECT_EQ(1, in.mask);
    EXPECT_EQ(WebSocketFrame::kBinary, in.opcode);
    ASSERT_EQ(length, in.length);
    EXPECT_EQ(payload, std::string(in.data, in.length));
  }
}

TEST(WebSocketFrameTest, HugeDeclaredLengthIsNeverComplete) {
  // 64-bit length 2^63 + 5: must not wrap into a small frame.
  unsigned char wire[14] = {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 5, 'a', 'b', 'c', 'd'};
  WebSocketFrame in;
  EXPECT_EQ(0, in.Read(reinterpret_cast<char*>(wire), sizeof(wire)));
  EXPECT_EQ((1ULL << 63) + 5, in.length) << "the header is still read, so a caller can refuse it";
}

}  // namespace
