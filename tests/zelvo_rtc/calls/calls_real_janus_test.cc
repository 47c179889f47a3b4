// The call and record/play handles against the Debian gateway, inside the binary's own network
// namespace: real connections, the test cameras and the file audio device.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fixtures/video/temp_config_home.h"
#include "tests/webrtc/api/netns.h"
#include "tests/zelvo_rtc/calls/calls_janus.h"
#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/base/logging.h"
#include "webrtc/modules/video_capture/objc/capture_device.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_call_handler.h"
#include "zelvo_rtc/janus_plugin_recordplay_handler.h"

namespace calls_test {
namespace {

using janus_test::PumpUntil;
using zelvo_rtc::JanusPluginCallHandler;
using zelvo_rtc::JanusPluginRecordPlayHandler;
using zelvo_rtc::Recorder;

// Non-null frames the render function sees, per stream name.
struct FrameCounter {
  std::mutex lock;
  std::map<std::string, int> frames;
  static void Hook(void* user, const char* name, const cricket::VideoFrame* frame) {
    FrameCounter* self = static_cast<FrameCounter*>(user);
    if (!frame || !name)
      return;
    std::lock_guard<std::mutex> hold(self->lock);
    ++self->frames[name];
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    return frames[name];
  }
};

// RMS of the last `ms` of a 48 kHz mono 16-bit file.
double TailRms(const std::string& path, int ms) {
  std::string data = janus_test::ReadFile(path);
  size_t n = 48 * static_cast<size_t>(ms);
  if (data.size() / 2 < n)
    return 0;
  const int16_t* s = reinterpret_cast<const int16_t*>(data.data()) + data.size() / 2 - n;
  double energy = 0;
  for (size_t i = 0; i < n; ++i)
    energy += static_cast<double>(s[i]) * s[i];
  return sqrt(energy / n);
}

// A call handle with its signals recorded; answers incoming calls from the slot when told.
class CallProbe : public JanusPluginCallHandler {
 public:
  explicit CallProbe(zelvo_rtc::JanusClient2* client) : JanusPluginCallHandler(client) {
    SignalIncomingCall.connect(this, &CallProbe::OnIncoming);
    SignalCallAccepted.connect(this, &CallProbe::OnAccepted);
    SignalCallHangup.connect(this, &CallProbe::OnCallHangup);
    SignalUserList.connect(this, &CallProbe::OnUsers);
  }
  void OnIncoming(JanusPluginCallHandler* handle, const char* caller) {
    incoming.push_back(caller);
    if (auto_answer)
      handle->AnswerCall(caller);
  }
  void OnAccepted(JanusPluginCallHandler*, const char* peer) { accepted.push_back(peer); }
  void OnCallHangup(JanusPluginCallHandler*, const char* peer) { hangups.push_back(peer); }
  void OnUsers(JanusPluginCallHandler*, const std::vector<std::string>& users) {
    lists.push_back(users);
  }
  // Also the peer's errors reach OnMessage; keep them for the test.
  void OnMessage(const Json::Value& data) override {
    if (data.isMember("error_code"))
      errors.push_back(data["error_code"].asInt());
    JanusPluginCallHandler::OnMessage(data);
  }
  using JanusPluginCallHandler::OnMessage;

  bool auto_answer = false;
  std::vector<std::string> incoming;
  std::vector<std::string> accepted;
  std::vector<std::string> hangups;
  std::vector<std::vector<std::string>> lists;
  std::vector<int> errors;
};

class RecordPlayProbe : public JanusPluginRecordPlayHandler {
 public:
  explicit RecordPlayProbe(zelvo_rtc::JanusClient2* client) : JanusPluginRecordPlayHandler(client) {
    SignalRecordList.connect(this, &RecordPlayProbe::OnList);
  }
  void OnList(const std::vector<Recorder>& list) { lists.push_back(list); }
  std::vector<std::vector<Recorder>> lists;
};

class RealCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pctest::NetnsError().empty()) << pctest::NetnsError();
    ASSERT_TRUE(janus_test::JanusAvailable()) << "the janus package is missing";
    setenv(webrtc::videocapturemodule::kTestCamerasEnv, "1", 1);
    WriteTone(dir_.File("tone.pcm"));
    setenv("PELORIN_AUDIO_FILE_IN", dir_.File("tone.pcm").c_str(), 1);
    setenv("PELORIN_AUDIO_FILE_OUT", dir_.File("out.pcm").c_str(), 1);
    janus_test::UseCurrentThreadAsSignalThread();
    zelvo_rtc::GlobalRender::SetRenderFunc(&FrameCounter::Hook, &frames_);
    if (getenv("CALLS_TEST_LOG"))
      rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    janus_.reset(new CallsJanus());
    ASSERT_TRUE(janus_->ok()) << janus_->log();
    client_.reset(new zelvo_rtc::JanusClient2());
    events_.reset(new janus_test::ClientEvents(client_.get()));
    client_->Connect(janus_->http_url());
    ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
  }
  void TearDown() override {
    for (auto& h : calls_)
      h->Close();
    if (recorder_)
      recorder_->Close();
    if (client_)
      PumpUntil([&] { return client_->attached_count() == 0; }, 5000);
    calls_.clear();
    recorder_ = nullptr;
    if (client_)
      client_->Clear();
    events_.reset();
    zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
  }
  // A 1 kHz tone, 30 s.
  static void WriteTone(const std::string& path) {
    std::string pcm(48000 * 30 * 2, '\0');
    for (int i = 0; i < 48000 * 30; ++i) {
      int16_t v = static_cast<int16_t>(8000 * sin(2 * M_PI * 1000 * i / 48000.0));
      memcpy(&pcm[static_cast<size_t>(i) * 2], &v, 2);
    }
    janus_test::WriteFile(path, pcm);
  }
  // An attached call handle registered as `user`, with the user list that followed.
  CallProbe* Registered(const std::string& user) {
    rtc::scoped_refptr<CallProbe> h = new rtc::RefCountedObject<CallProbe>(client_.get());
    calls_.push_back(h);
    EXPECT_TRUE(client_->AttachPlugin(h.get()));
    EXPECT_TRUE(PumpUntil([&] { return !h->handle_id().empty(); }, 10000));
    EXPECT_TRUE(h->Register(user.c_str()));
    EXPECT_TRUE(PumpUntil([&] { return !h->lists.empty(); }, 10000)) << janus_->log();
    EXPECT_EQ(user, h->username());
    return h.get();
  }
  bool WaitFrames(JanusPluginCallHandler* h, int more, int ms) {
    return PumpUntil(
        [&] { return h->GetRemoteStream() && frames_.Count(h->RenderId(false)) >= more; }, ms);
  }

  TempConfigHome config_home_;
  janus_test::TempDir dir_;
  FrameCounter frames_;
  std::unique_ptr<CallsJanus> janus_;
  std::unique_ptr<zelvo_rtc::JanusClient2> client_;
  std::unique_ptr<janus_test::ClientEvents> events_;
  std::vector<rtc::scoped_refptr<CallProbe>> calls_;
  rtc::scoped_refptr<RecordPlayProbe> recorder_;
};

TEST_F(RealCallsTest, RegisterListAndCallAnUnknownUser) {
  CallProbe* alice = Registered("alice");
  CallProbe* bob = Registered("bob");
  std::vector<std::string> users = bob->lists.back();
  EXPECT_EQ(2u, users.size());
  EXPECT_NE(users.end(), std::find(users.begin(), users.end(), "alice"));
  ASSERT_TRUE(alice->LoadUserList());
  ASSERT_TRUE(PumpUntil([&] { return alice->lists.size() >= 2; }, 10000));
  EXPECT_EQ(2u, alice->lists.back().size());

  // A second registration on the same handle is refused by the plugin; the name stays.
  ASSERT_TRUE(alice->Register("alice2"));
  ASSERT_TRUE(PumpUntil([&] { return !alice->errors.empty(); }, 10000));
  EXPECT_EQ("alice", alice->username());

  ASSERT_TRUE(alice->MakeCall("nobody"));
  ASSERT_TRUE(PumpUntil([&] { return alice->errors.size() >= 2; }, 20000)) << janus_->log();
  EXPECT_TRUE(alice->hangups.empty());
  EXPECT_EQ("nobody", alice->peer());
  EXPECT_TRUE(bob->incoming.empty());
}

// The callee answers from the incoming-call signal, right after the caller's offer is set.
TEST_F(RealCallsTest, CallWithMediaBusyRefusalAndHangup) {
  // Both ends capture the one test tone and play into the one engine, whose echo canceller
  // would rightly take the far end's copy of the tone for an echo of it and remove it.
  zelvo_rtc::JanusPluginHandler::DefaultAudioParam(0, 0);
  CallProbe* alice = Registered("alice");
  CallProbe* bob = Registered("bob");
  CallProbe* carol = Registered("carol");
  bob->auto_answer = true;
  ASSERT_TRUE(alice->MakeCall("bob"));
  ASSERT_TRUE(PumpUntil([&] { return !alice->accepted.empty(); }, 20000)) << janus_->log();
  EXPECT_EQ("bob", alice->accepted[0]);
  ASSERT_EQ(1u, bob->incoming.size());
  EXPECT_EQ("alice", bob->incoming[0]);
  // Each side shows the other's camera; the tone comes out of the speaker file.
  ASSERT_TRUE(WaitFrames(alice, 30, 20000)) << janus_->log();
  ASSERT_TRUE(WaitFrames(bob, 30, 20000)) << janus_->log();
  janus_test::Pump(1500);
  EXPECT_GT(TailRms(dir_.File("out.pcm"), 500), 1000);

  // Bob is busy: the gateway turns carol away and the call goes on.
  ASSERT_TRUE(carol->MakeCall("bob"));
  ASSERT_TRUE(PumpUntil([&] { return !carol->hangups.empty() || !carol->errors.empty(); }, 20000))
      << janus_->log();
  EXPECT_EQ(1u, bob->incoming.size());
  int before = frames_.Count(alice->RenderId(false));
  ASSERT_TRUE(WaitFrames(alice, before + 10, 10000));

  // Alice hangs up: bob hears of it and drops his side.
  ASSERT_TRUE(alice->Hangup());
  EXPECT_FALSE(alice->connection_active());
  ASSERT_TRUE(PumpUntil([&] { return !bob->hangups.empty(); }, 20000)) << janus_->log();
  EXPECT_EQ("alice", bob->hangups[0]);
  EXPECT_FALSE(bob->connection_active());
}

// Until "update" the gateway may not list a recording it has just closed.
bool WaitListed(RecordPlayProbe* recorder, size_t n) {
  return PumpUntil(
      [&] {
        size_t seen = recorder->lists.size();
        if (!recorder->Update() || !recorder->LoadRecordList())
          return false;
        PumpUntil([&] { return recorder->lists.size() > seen; }, 2000);
        return recorder->lists.back().size() >= n;
      },
      15000);
}

TEST_F(RealCallsTest, RecordStopUpdateListAndPlay) {
  recorder_ = new rtc::RefCountedObject<RecordPlayProbe>(client_.get());
  ASSERT_TRUE(client_->AttachPlugin(recorder_.get()));
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->lists.empty(); }, 10000)) << janus_->log();
  EXPECT_TRUE(recorder_->lists[0].empty());

  recorder_->Record("take one");
  ASSERT_TRUE(PumpUntil([&] { return recorder_->webrtc_up(); }, 20000)) << janus_->log();
  janus_test::Pump(3000);
  ASSERT_TRUE(recorder_->Stop());
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->connection_active(); }, 20000));
  EXPECT_FALSE(recorder_->is_recording());
  ASSERT_TRUE(WaitListed(recorder_.get(), 1)) << janus_->log();
  ASSERT_EQ(1u, recorder_->lists.back().size());
  Recorder take = recorder_->lists.back()[0];
  EXPECT_EQ("take one", take.name);
  EXPECT_TRUE(take.video);
  EXPECT_TRUE(take.audio);
  EXPECT_FALSE(take.date.empty());

  // The gateway prepares the playout and offers it; seek is not in the stock plugin.
  ASSERT_TRUE(recorder_->Play(take.id));
  ASSERT_TRUE(PumpUntil([&] { return recorder_->is_playing(); }, 20000)) << janus_->log();
  EXPECT_TRUE(recorder_->connection_active());
}

// Playback is answered: the gateway offers and the handle answers at once.
TEST_F(RealCallsTest, PlaybackBringsFramesAndTone) {
  recorder_ = new rtc::RefCountedObject<RecordPlayProbe>(client_.get());
  ASSERT_TRUE(client_->AttachPlugin(recorder_.get()));
  ASSERT_TRUE(PumpUntil([&] { return !recorder_->lists.empty(); }, 10000));
  recorder_->Record("take two");
  ASSERT_TRUE(PumpUntil([&] { return recorder_->webrtc_up(); }, 20000)) << janus_->log();
  janus_test::Pump(3000);
  ASSERT_TRUE(recorder_->Stop());
  ASSERT_TRUE(WaitListed(recorder_.get(), 1)) << janus_->log();
  ASSERT_TRUE(recorder_->Play(recorder_->lists.back()[0].id));
  ASSERT_TRUE(PumpUntil(
      [&] {
        return recorder_->GetRemoteStream() && frames_.Count(recorder_->RenderId(false)) >= 20;
      },
      20000))
      << janus_->log();
  janus_test::Pump(1000);
  EXPECT_GT(TailRms(dir_.File("out.pcm"), 500), 1000);
}

}  // namespace
}  // namespace calls_test
