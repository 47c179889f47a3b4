// List values and their wire form between the browser end and a renderer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/cef/ipc_channel.h"
#include "tests/platform/cef/list_describe.h"

using namespace std::string_literals;

namespace {

// Holds one entry of each kind at a fixed index. Tests reach into it by number (5 the binary, 6
// the dictionary, 7 the nested list) and compare its full text, so moving or changing an entry
// means changing them too.
CefRefPtr<CefListValue> EveryKind() {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetNull(0);
  list->SetBool(1, true);
  // The smallest int is built by subtraction because 2147483648 does not fit an int literal.
  list->SetInt(2, -2147483647 - 1);
  list->SetDouble(3, -0.25);
  // The explicit length keeps the zero byte inside the string; without it the text would end after
  // "a".
  list->SetString(4, std::string("a\0\xC3\xBC", 4));
  const unsigned char bytes[] = {0, 255, 7};
  list->SetBinary(5, CefBinaryValue::Create(bytes, sizeof bytes));
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("n", 3);
  dict->SetString("s", "x");
  list->SetDictionary(6, dict);
  CefRefPtr<CefListValue> nested = CefListValue::Create();
  nested->SetList(0, CefListValue::Create());
  nested->SetBool(1, false);
  list->SetList(7, nested);
  return list;
}

CefRefPtr<CefListValue> Decode(const std::string& bytes) {
  return DecodeListValue(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// n lists, each the only entry of the one before.
std::string NestedBytes(int n) {
  std::string bytes;
  // Each level is a little-endian count of 1 followed by the type byte of a list. The four zero
  // bytes added at the end are the count of the innermost, empty list, so NestedBytes(2) gives 5 +
  // 5 + 4 = 14 bytes.
  for (int i = 0; i < n; ++i) bytes += std::string("\x01\0\0\0\x08", 5);
  return bytes + std::string(4, '\0');
}

TEST(ListValue, SettersGrowAndGettersOfOtherTypesGiveEmptyValues) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Writing index 2 of an empty list grows it to three entries, with nulls filling 0 and 1. Index
  // 3 stays outside and has the invalid type.
  list->SetString(2, "x");
  EXPECT_EQ(DescribeList(*list), "[null,null,\"x\"]");
  EXPECT_EQ(list->GetType(2), VTYPE_STRING);
  EXPECT_EQ(list->GetType(3), VTYPE_INVALID);
  EXPECT_EQ(list->GetInt(2), 0);
  EXPECT_EQ(list->GetString(0).ToString(), "");
  EXPECT_FALSE(list->GetList(2));
  // A list must not become its own entry: a walk such as DescribeList would then never end.
  EXPECT_FALSE(list->SetList(0, list));
}

TEST(ListValue, CopyIsDeep) {
  CefRefPtr<CefListValue> list = EveryKind();
  CefRefPtr<CefListValue> copy = list->Copy();
  // Both edits go through containers taken from the copy, so a shared nested list or dictionary
  // would show up in the original's text. Entry 0 of the nested list changes from an empty list to
  // 9.
  copy->GetList(7)->SetInt(0, 9);
  copy->GetDictionary(6)->SetInt("n", 4);
  EXPECT_EQ(DescribeList(*list), "[null,true,-2147483648,-0.25d,\"a\0\xC3\xBC\",bin(3),{n:3,s:\"x\"},[[],false]]"s);
  EXPECT_EQ(DescribeList(*copy), "[null,true,-2147483648,-0.25d,\"a\0\xC3\xBC\",bin(3),{n:4,s:\"x\"},[9,false]]"s);
}

TEST(WireForm, EveryKindRoundTrips) {
  std::string bytes;
  ASSERT_TRUE(EncodeListValue(*EveryKind(), &bytes));
  CefRefPtr<CefListValue> back = Decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(DescribeList(*back), DescribeList(*EveryKind()));
  EXPECT_EQ(back->GetBinary(5)->bytes(), (std::vector<uint8_t>{0, 255, 7}));
}

TEST(WireForm, MalformedInputIsRefused) {
  std::string good;
  ASSERT_TRUE(EncodeListValue(*EveryKind(), &good));
  // Each case breaks one rule of the wire form. The string case, for instance, announces 0x10 = 16
  // bytes but only "ab" follows, and the last two cases before the nesting one are a valid
  // encoding made one byte longer and one byte shorter.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"count without entries", std::string("\x01\0\0\0", 4)},
      {"unknown type", std::string("\x01\0\0\0\x63", 5)},
      {"bool other than 0 or 1", std::string("\x01\0\0\0\x02\x02", 6)},
      {"string longer than the data", std::string("\x01\0\0\0\x05\x10\0\0\0ab", 11)},
      {"huge count", std::string("\xff\xff\xff\xff\x01", 5)},
      {"trailing byte", good + "x"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"nested too deep", NestedBytes(kCefIpcMaxDepth + 1)},
  };
  for (const Case& c : cases) EXPECT_FALSE(Decode(c.bytes)) << c.what;
  // The limit itself is still accepted, which together with the last case pins the exact boundary.
  EXPECT_TRUE(Decode(NestedBytes(kCefIpcMaxDepth)));
}

TEST(WireForm, EncodingRefusesListsNestedTooDeep) {
  CefRefPtr<CefListValue> top = CefListValue::Create();
  CefRefPtr<CefListValue> inner = top;
  // The bound is inclusive, so kCefIpcMaxDepth + 1 lists end up below the top one, one level more
  // than is allowed.
  for (int i = 0; i <= kCefIpcMaxDepth; ++i) {
    CefRefPtr<CefListValue> next = CefListValue::Create();
    inner->SetList(0, next);
    inner = next;
  }
  std::string bytes = "keep";
  EXPECT_FALSE(EncodeListValue(*top, &bytes));
  // A refused encoding leaves the caller's string as it was, with no partial output.
  EXPECT_EQ(bytes, "keep");
}

// Gives each test a connected socket pair: a channel on one end and a raw descriptor on the other,
// so that a test can write arbitrary bytes. peer_ is -1 once the descriptor was closed or handed
// to a channel, and TearDown then leaves it alone.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a_ = std::make_unique<CefIpcChannel>(fds[0]);
    peer_ = fds[1];
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }
  void PeerWrite(const std::string& bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  CefIpcChannel::Result Receive() {
    CefRefPtr<CefListValue> out;
    return a_->Receive(&out, 1000);
  }

  std::unique_ptr<CefIpcChannel> a_;
  int peer_ = -1;
};

TEST_F(ChannelTest, FramesArriveWholeAndInOrder) {
  CefIpcChannel b(peer_);
  peer_ = -1;
  CefRefPtr<CefListValue> big = CefListValue::Create();
  big->SetString(0, std::string(1 << 20, 'z'));  // larger than a socket buffer
  // Sending needs its own thread: the big frame does not fit the socket buffer, so a blocking send
  // would wait for a reader that this thread has not started yet.
  std::thread writer([&] {
    EXPECT_TRUE(b.Send(*big));
    EXPECT_TRUE(b.Send(*EveryKind()));
  });
  CefRefPtr<CefListValue> first, second;
  EXPECT_EQ(a_->Receive(&first, 5000), CefIpcChannel::Result::kOk);
  EXPECT_EQ(a_->Receive(&second, 5000), CefIpcChannel::Result::kOk);
  writer.join();
  EXPECT_EQ(first->GetString(0).length(), 1u << 20);
  EXPECT_EQ(DescribeList(*second), DescribeList(*EveryKind()));
}

TEST_F(ChannelTest, BadFramesAndEndsAreReported) {
  EXPECT_EQ(Receive(), CefIpcChannel::Result::kTimeout);
  PeerWrite(std::string("\x05\0\0\0\x01\0\0\0\x63", 9));  // a frame whose payload is not a list
  EXPECT_EQ(Receive(), CefIpcChannel::Result::kError);
  // The four bytes are the size 0x7fffffff. No payload follows, so the error has to come from the
  // size alone, and no bytes are left over to hide the clean end expected after the close.
  PeerWrite(std::string("\xff\xff\xff\x7f", 4));  // a size beyond the frame limit
  EXPECT_EQ(Receive(), CefIpcChannel::Result::kError);
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(Receive(), CefIpcChannel::Result::kClosed);
}

TEST_F(ChannelTest, FrameCutOffByThePeerIsAnError) {
  // The header promises 16 bytes and two arrive before the close. An end inside a frame is an
  // error, while an end between frames is kClosed.
  PeerWrite(std::string("\x10\0\0\0\x01\0", 6));
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(Receive(), CefIpcChannel::Result::kError);
}

TEST_F(ChannelTest, SendToAClosedPeerFailsWithoutASignal) {
  close(peer_);
  peer_ = -1;
  // Writing to a closed socket normally raises SIGPIPE, which ends the process by default;
  // reaching a false result shows that the signal was held back.
  EXPECT_FALSE(a_->Send(*EveryKind()));
}

}  // namespace
