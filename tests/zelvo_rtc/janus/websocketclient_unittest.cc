/*
 * Runs a WebSocket client against a scripted fake server on the local machine and checks both what
 * it signals and what it sends. A test builds a JSON script of frames or refusals, starts
 * FakeJanus with it, opens the client and waits with PumpUntil for a state or message. The
 * recorder is connected before Open, so it sees the signals from the first one on and keeps them
 * as text whose order can be compared. What the client sent is read back from the server's log.
 * State 1 comes first, 2 means open and 0 closed.
 */
#include "zelvo_rtc/websocketclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/thread.h"

namespace {

using janus_test::FakeJanus;
using janus_test::PumpUntil;

// Expected payload for frames scripted by length alone. The letters repeat every 26 bytes (n = 28
// ends in "zab"), so a lost or shifted byte shows up where a run of one letter would hide it.
std::string Pattern(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Records both signals in order: "state:<state>,<code>" and "msg:<length>,<binary>".
class Recorder : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // The recorder does not own the client. has_slots disconnects both signals when the recorder is
  // destroyed.
  explicit Recorder(rtc::WebSocketClient* client) {
    client->SignalStateChange.connect(this, &Recorder::OnState);
    client->SignalMessage.connect(this, &Recorder::OnMessage);
  }
  void OnState(rtc::WebSocketClient*, int state, int code) {
    events.push_back("state:" + std::to_string(state) + "," + std::to_string(code));
    last_state = state;
    last_code = code;
  }
  void OnMessage(rtc::WebSocketClient*, char* data, int length, bool binary) {
    events.push_back("msg:" + std::to_string(length) + "," + (binary ? "1" : "0"));
    // The length is passed on because the payload may hold zero bytes and need not be terminated.
    messages.push_back(std::string(data, length));
  }
  // The check for events matters once a test clears the list: last_state still holds the 0 of the
  // earlier close, and without the check a new wait would end at once.
  bool closed() const { return last_state == 0 && !events.empty(); }

  std::vector<std::string> events;
  std::vector<std::string> messages;
  int last_state = -1;
  int last_code = -1;
};

class WebSocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = rtc::ThreadManager::Instance()->WrapCurrentThread();
    client_ = new rtc::WebSocketClient(thread_);
    recorder_.reset(new Recorder(client_));
  }
  void TearDown() override {
    // The recorder goes first, so a signal raised while the client is released finds no listener.
    recorder_.reset();
    client_->Release();
  }
  Json::Value FramesScript(const Json::Value& steps) {
    Json::Value script;
    script["ws_frames"] = steps;
    return script;
  }

  rtc::Thread* thread_ = nullptr;
  rtc::WebSocketClient* client_ = nullptr;
  std::unique_ptr<Recorder> recorder_;
};

// Uses the protocol's opcodes: 0 continues a message, 1 is text, 9 is a ping. A fin of 0 says that
// more fragments follow.
Json::Value Frame(int op, int fin, const std::string& text) {
  Json::Value f;
  f["op"] = op;
  f["fin"] = fin;
  f["text"] = text;
  return f;
}

// Gives a length in place of a text; the tests expect the server to fill it with the same bytes as
// Pattern(len).
Json::Value SizedFrame(int len) {
  Json::Value f;
  f["op"] = 1;
  f["len"] = len;
  return f;
}

// The lengths sit on both sides of each change of form: 125 is the last to fit the 7-bit field,
// 126 to 65535 take 16 bits, and 65536 is the first to need 64.
TEST_F(WebSocketClientTest, LengthFormsAndSplitHeadersDecode) {
  Json::Value steps(Json::arrayValue);
  for (int len : {125, 126, 65535, 65536}) {
    Json::Value step;
    step["frames"].append(SizedFrame(len));
    steps.append(step);
  }
  // A 16-bit length frame cut inside its first header byte pair and inside its extended length.
  Json::Value split;
  // 200 travels as the code 126 and the bytes 0x00 0xC8; the cut after byte 3 parts those two.
  split["frames"].append(SizedFrame(200));
  split["chunks"].append(1);
  split["chunks"].append(3);
  steps.append(split);
  FakeJanus fake(FramesScript(steps));
  ASSERT_TRUE(fake.ok());
  ASSERT_TRUE(client_->Open(fake.ws_url().c_str()));
  ASSERT_TRUE(PumpUntil([&] { return recorder_->messages.size() == 5; }, 10000));
  std::vector<size_t> sizes = {125, 126, 65535, 65536, 200};
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(Pattern(sizes[i]), recorder_->messages[i]) << i;
  EXPECT_EQ("state:1,0", recorder_->events[0]);
  EXPECT_EQ("state:2,0", recorder_->events[1]);
}

// Bytes that arrive behind the upgrade reply must be kept and decoded as frames, and their message
// must come after the open state.
TEST_F(WebSocketClientTest, UpgradeReplyAndFirstFrameInOneRead) {
  Json::Value step;
  step["with_upgrade"] = true;
  step["frames"].append(Frame(1, 1, "hello"));
  Json::Value steps(Json::arrayValue);
  steps.append(step);
  FakeJanus fake(FramesScript(steps));
  ASSERT_TRUE(fake.ok());
  client_->Open(fake.ws_url().c_str());
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->messages.empty(); }, 10000));
  std::vector<std::string> expected = {"state:1,0", "state:2,0", "msg:5,0"};
  EXPECT_EQ(expected, recorder_->events);
  EXPECT_EQ("hello", recorder_->messages[0]);
}

TEST_F(WebSocketClientTest, FragmentsWithPingBetweenAndMaskedWrites) {
  Json::Value step;
  step["frames"].append(Frame(1, 0, "ab"));
  step["frames"].append(Frame(9, 1, "abc"));
  step["frames"].append(Frame(0, 0, "cd"));
  step["frames"].append(Frame(0, 1, "ef"));
  Json::Value steps(Json::arrayValue);
  steps.append(step);
  FakeJanus fake(FramesScript(steps));
  ASSERT_TRUE(fake.ok());
  client_->Open(fake.ws_url().c_str());
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->messages.empty(); }, 10000));
  // One message in all: no fragment is delivered by itself, and the ping's "abc" neither joins the
  // text nor surfaces as a message.
  ASSERT_EQ(1u, recorder_->messages.size());
  EXPECT_EQ("abcdef", recorder_->messages[0]);
  // The continuation frames carry opcode 0, so the text kind has to be remembered from the first
  // fragment.
  EXPECT_EQ("msg:6,0", recorder_->events.back());
  EXPECT_TRUE(client_->Write(std::string("{\"x\":1}")));
  char bin[3] = {1, 2, 3};
  EXPECT_TRUE(client_->Write(bin, 3));

  // The server saw a masked pong with the ping's payload, then our two frames.
  std::vector<Json::Value> frames;
  // The list is rebuilt from the log at each poll, so an entry seen twice is not counted twice.
  ASSERT_TRUE(PumpUntil([&] {
    frames.clear();
    for (const Json::Value& e : fake.Log())
      if (e.isMember("ws_frame"))
        frames.push_back(e["ws_frame"]);
    return frames.size() >= 3;
  }, 5000));
  EXPECT_EQ(10, frames[0]["opcode"].asInt());
  EXPECT_EQ(1, frames[0]["masked"].asInt());
  EXPECT_EQ("abc", frames[0]["payload"].asString());
  EXPECT_EQ(1, frames[1]["opcode"].asInt());
  EXPECT_EQ(1, frames[1]["masked"].asInt());
  EXPECT_EQ("{\"x\":1}", frames[1]["payload"].asString());
  // Write with a string sends text (opcode 1), while Write with a pointer and length sends binary
  // (opcode 2).
  EXPECT_EQ(2, frames[2]["opcode"].asInt());
  EXPECT_EQ(std::string("\x01\x02\x03"), frames[2]["payload"].asString());
}

TEST_F(WebSocketClientTest, OversizedFrameClosesWithCodeZero) {
  Json::Value f;
  f["op"] = 2;
  f["len"] = 10;
  // The header announces 17 MiB but only 10 bytes are scripted, so the client has to refuse on the
  // header instead of waiting for the rest.
  f["declared_len"] = 17 * 1024 * 1024;
  Json::Value step;
  step["frames"].append(f);
  Json::Value steps(Json::arrayValue);
  steps.append(step);
  FakeJanus fake(FramesScript(steps));
  ASSERT_TRUE(fake.ok());
  client_->Open(fake.ws_url().c_str());
  ASSERT_TRUE(PumpUntil([&] { return recorder_->closed(); }, 10000));
  EXPECT_EQ(0, recorder_->last_code);
  EXPECT_TRUE(recorder_->messages.empty());
}

TEST_F(WebSocketClientTest, RefusedUpgradesCloseWithCodeTwo) {
  Json::Value rejected;
  rejected["ws_reject"] = 403;
  Json::Value bad_accept;
  bad_accept["ws_bad_accept"] = true;
  for (const Json::Value& script : {rejected, bad_accept}) {
    FakeJanus fake(script);
    ASSERT_TRUE(fake.ok());
    // A fresh recorder per script starts at state -1, so the close from the first pass cannot
    // satisfy the second wait.
    Recorder recorder(client_);
    client_->Open(fake.ws_url().c_str());
    ASSERT_TRUE(PumpUntil([&] { return recorder.closed(); }, 10000));
    EXPECT_EQ(2, recorder.last_code);
    EXPECT_EQ(0, client_->state());
  }
}

TEST_F(WebSocketClientTest, UpgradeRequestCarriesPathQueryAndHost) {
  FakeJanus fake;
  ASSERT_TRUE(fake.ok());
  std::string base = "ws://127.0.0.1:" + std::to_string(fake.port());
  client_->Open((base + "/p?x=1").c_str());
  ASSERT_TRUE(PumpUntil([&] { return client_->state() == 2; }, 10000));
  client_->Open(base.c_str());
  ASSERT_TRUE(PumpUntil([&] { return client_->state() == 2; }, 10000));
  std::vector<Json::Value> upgrades;
  for (const Json::Value& e : fake.Log())
    if (e.isMember("upgrade"))
      upgrades.push_back(e);
  ASSERT_EQ(2u, upgrades.size());
  EXPECT_EQ("/p?x=1", upgrades[0]["upgrade"].asString());
  // An address without a path still has to request "/".
  EXPECT_EQ("/", upgrades[1]["upgrade"].asString());
  const Json::Value& h = upgrades[0]["headers"];
  EXPECT_EQ("127.0.0.1:" + std::to_string(fake.port()), h["host"].asString());
  EXPECT_EQ("janus-protocol", h["sec-websocket-protocol"].asString());
  EXPECT_EQ("13", h["sec-websocket-version"].asString());
  // The key is 16 bytes in base64, which makes 24 characters with padding.
  EXPECT_EQ(24u, h["sec-websocket-key"].asString().size());
  EXPECT_EQ(rtc::user_agent, h["user-agent"].asString());
}

TEST_F(WebSocketClientTest, ClosedClientRefusesWritesAndClosesSilently) {
  EXPECT_FALSE(client_->Write(std::string("x")));
  EXPECT_TRUE(client_->Close());
  EXPECT_TRUE(recorder_->events.empty());
}

TEST_F(WebSocketClientTest, PeerCloseAndUnreachablePortReportCodeZero) {
  int port = janus_test::FreePort();  // nothing listens there
  client_->Open(("ws://127.0.0.1:" + std::to_string(port)).c_str());
  ASSERT_TRUE(PumpUntil([&] { return recorder_->closed(); }, 10000));
  EXPECT_EQ(0, recorder_->last_code);

  FakeJanus fake;
  ASSERT_TRUE(fake.ok());
  recorder_->events.clear();
  client_->Open(fake.ws_url().c_str());
  ASSERT_TRUE(PumpUntil([&] { return client_->state() == 2; }, 10000));
  fake.Control("/control/close_ws", Json::Value(Json::objectValue));
  ASSERT_TRUE(PumpUntil([&] { return recorder_->closed(); }, 10000));
  EXPECT_EQ("state:0,0", recorder_->events.back());
}

}  // namespace
