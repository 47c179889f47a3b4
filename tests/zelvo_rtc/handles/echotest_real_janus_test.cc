// The echo handle against the Debian gateway, inside the binary's own network namespace: real
// connections, the test camera and the file audio device.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/media/media_probe.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "tests/webrtc/api/netns.h"
#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_plugin_echotest_handler.h"

namespace handles_test {
namespace {

using janus_test::PumpUntil;
using zelvo_rtc::JanusPluginEchoTestHandler;
using zelvo_rtc::MemberStats;

const int kToneHz = 1000;

// The echo handle with a data channel in its offer; records data, statistics and webrtcup.
class EchoProbe : public JanusPluginEchoTestHandler {
 public:
  explicit EchoProbe(zelvo_rtc::JanusClient2* client) : JanusPluginEchoTestHandler(client) {}
  // The local render is made inside AddStreams, before the offer: the channel joins it there.
  void OnStartRender(zelvo_rtc::RenderBase* render) override {
    if (!data_channel())
      CreateDataChannel(true);
    JanusPluginEchoTestHandler::OnStartRender(render);
  }
  void OnRecvData(const char* data, int size) override { received.push_back(std::string(data, size)); }
  void OnDataState(int state) override { data_state = state; }
  void OnGotStat(const char* key, const MemberStats& stats) override {
    samples.push_back(std::make_pair(std::string(key), stats));
    JanusPluginEchoTestHandler::OnGotStat(key, stats);
  }
  void OnWebrtcUp(bool up) override {
    ups.push_back(up);
    JanusPluginEchoTestHandler::OnWebrtcUp(up);
  }

  std::vector<std::string> received;
  int data_state = -1;
  std::vector<std::pair<std::string, MemberStats>> samples;
  std::vector<bool> ups;
};

class RealEchoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pctest::NetnsError().empty()) << pctest::NetnsError();
    ASSERT_TRUE(janus_test::JanusAvailable()) << "the janus package is missing";
    speaker_ = media_probe::UseTestMedia(dir_.path(), kToneHz, 1);
    janus_test::UseCurrentThreadAsSignalThread();
    zelvo_rtc::GlobalRender::SetRenderFunc(&media_probe::FrameLog::Hook, &frames_);
    janus_.reset(new janus_test::RealJanus());
    ASSERT_TRUE(janus_->ok()) << janus_->log();
    client_.reset(new zelvo_rtc::JanusClient2());
    events_.reset(new janus_test::ClientEvents(client_.get()));
    client_->Connect(janus_->http_url());
    ASSERT_TRUE(PumpUntil([&] { return !events_->connected.empty(); }, 10000));
    echo_ = new rtc::RefCountedObject<EchoProbe>(client_.get());
  }
  void Attach() { ASSERT_TRUE(client_->AttachPlugin(echo_.get())); }
  void TearDown() override {
    if (echo_)
      echo_->Close();
    echo_ = nullptr;
    if (client_)
      client_->Clear();
    events_.reset();
    zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
  }
  // Frames under the handle's remote render key.
  int Echoed() { return frames_.Count(echo_->RenderId(false)); }
  bool WaitEchoedFrames(int more, int ms) {
    if (!client_->IsPluginAttached(echo_.get()))
      Attach();
    int target = Echoed() + more;
    return PumpUntil([&] { return echo_->GetRemoteStream() && Echoed() >= target; }, ms);
  }
  media_probe::Tone Output(int ms) { return media_probe::MeasureTail(speaker_, kToneHz, ms); }
  // Until the last 300 ms at the speaker are the tone, or silence.
  bool WaitTone(bool on) {
    return PumpUntil([&] {
      media_probe::Tone t = Output(300);
      return on ? t.share > 0.5 : t.rms < 200;
    }, 6000);
  }

  TempConfigHome config_home_;
  janus_test::TempDir dir_;
  std::string speaker_;
  media_probe::FrameLog frames_;
  std::unique_ptr<janus_test::RealJanus> janus_;
  std::unique_ptr<zelvo_rtc::JanusClient2> client_;
  std::unique_ptr<janus_test::ClientEvents> events_;
  rtc::scoped_refptr<EchoProbe> echo_;
};

TEST_F(RealEchoTest, VideoAndDataComeBackAndFollowTheVideoSwitch) {
  ASSERT_TRUE(WaitEchoedFrames(30, 20000)) << janus_->log();
  EXPECT_TRUE(echo_->webrtc_up());
  const std::string key = echo_->RenderId(false);
  EXPECT_EQ(0u, key.find(echo_->handle_id()));
  EXPECT_EQ(std::make_pair(640, 480), frames_.Size(key));
  EXPECT_GT(frames_.Changes(key), 10) << "the echoed picture does not move";
  // The local camera renders under its own key too.
  EXPECT_GT(frames_.Count(echo_->RenderId(true)), 0);

  // Data channel echo.
  ASSERT_TRUE(PumpUntil([&] { return echo_->data_state == webrtc::DataChannelInterface::kOpen; },
                        10000));
  ASSERT_TRUE(echo_->SendData("ping 1", 6));
  ASSERT_TRUE(PumpUntil([&] { return !echo_->received.empty(); }, 10000));
  EXPECT_EQ("ping 1", echo_->received[0]);

  // The plugin stops echoing video, then starts again.
  ASSERT_TRUE(echo_->set_video(false));
  ASSERT_TRUE(PumpUntil([&] { return !echo_->video(); }, 5000));
  // Frames already on their way still arrive; then none for a whole second.
  bool stopped = false;
  for (int i = 0; i < 10 && !stopped; ++i) {
    const int before = Echoed();
    janus_test::Pump(1000);
    stopped = Echoed() == before;
  }
  EXPECT_TRUE(stopped) << "the echo goes on without video";
  ASSERT_TRUE(echo_->set_video(true));
  ASSERT_TRUE(WaitEchoedFrames(10, 10000));
}

TEST_F(RealEchoTest, DefaultCaptureFormatSetsTheEchoedSize) {
  zelvo_rtc::JanusPluginHandler::DefaultVideoParam(15, 320, 240);
  ASSERT_TRUE(WaitEchoedFrames(10, 20000)) << janus_->log();
  EXPECT_EQ(std::make_pair(320, 240), frames_.Size(echo_->RenderId(false)));
  EXPECT_EQ(std::make_pair(320, 240), frames_.Size(echo_->RenderId(true)));
  zelvo_rtc::JanusPluginHandler::DefaultVideoParam(0, 0, 0);
}

TEST_F(RealEchoTest, EchoedToneFollowsMuteAndTheAudioSwitch) {
  ASSERT_TRUE(WaitEchoedFrames(10, 20000)) << janus_->log();
  // The tone comes back through the voice engine to the speaker file; each change reaches the
  // speaker after the playout buffer drained, so every check waits for it.
  EXPECT_TRUE(WaitTone(true)) << "rms " << Output(500).rms;

  // Mute silences the echoed audio; unmute brings it back.
  ASSERT_TRUE(echo_->Mute(true));
  EXPECT_TRUE(WaitTone(false)) << "rms " << Output(500).rms;
  ASSERT_TRUE(echo_->Mute(false));
  EXPECT_TRUE(WaitTone(true));

  // The plugin stops echoing audio.
  ASSERT_TRUE(echo_->set_audio(false));
  ASSERT_TRUE(PumpUntil([&] { return !echo_->audio(); }, 5000));
  EXPECT_TRUE(WaitTone(false)) << "rms " << Output(500).rms;
}

TEST_F(RealEchoTest, StatisticsEverySecondOnBothSides) {
  ASSERT_TRUE(WaitEchoedFrames(10, 20000)) << janus_->log();
  ASSERT_TRUE(echo_->loadStats(1000));
  // The round trips come with the gateway's receiver reports, every few seconds.
  auto has_rtt = [&](bool video) {
    for (const auto& s : echo_->samples) {
      if (s.second.send_bytes > 0 && (video ? s.second.video.rtt : s.second.audio.rtt) > 0)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(PumpUntil([&] { return echo_->samples.size() >= 8 && has_rtt(true) && has_rtt(false); },
                        20000));
  // Per member key: counters only grow. The own sending connection is "", the echoed tracks
  // come under the keys their track ids give.
  std::map<std::string, MemberStats> last;
  for (const auto& s : echo_->samples) {
    MemberStats& before = last[s.first];
    EXPECT_GE(s.second.send_bytes, before.send_bytes) << s.first;
    EXPECT_GE(s.second.recv_bytes, before.recv_bytes) << s.first;
    before = s.second;
  }
  const MemberStats& sent = last[""];
  EXPECT_GT(sent.video.packets, 0);
  EXPECT_GT(sent.audio.packets, 0);
  EXPECT_GT(sent.send_bitrate, 0);
  int64_t recv_audio = 0, recv_video = 0;
  double recv_rate = 0;
  for (const auto& m : last) {
    if (m.second.recv_bytes > 0) {
      recv_audio += m.second.audio.packets;
      recv_video += m.second.video.packets;
      recv_rate += m.second.recv_bitrate;
    }
  }
  EXPECT_GT(recv_audio, 0);
  EXPECT_GT(recv_video, 0);
  EXPECT_GT(recv_rate, 0);
  // The own connection's record lives under "" and holds the latest figures.
  ASSERT_NE(nullptr, echo_->GetStats(""));
  EXPECT_EQ(sent.send_bytes, echo_->GetStats("")->send_bytes);
}

TEST_F(RealEchoTest, IceFailureEndsTheSessionWithReasonFour) {
  // Both sides gather on the namespace address, but every UDP packet to it is dropped, so no
  // candidate pair passes its checks. (A pair that already works never turns "failed": the ICE
  // agent here does not check consent once connected.)
  ASSERT_EQ(0, system("ip rule add pref 10 table local && ip rule del pref 0 && "
                      "ip rule add pref 5 to 127.0.0.2 ipproto udp blackhole"));
  Attach();
  ASSERT_TRUE(PumpUntil([&] { return !events_->disconnects.empty(); }, 60000));
  EXPECT_EQ(4, events_->disconnects[0]);
}

TEST_F(RealEchoTest, ClosingWhileMediaFlow) {
  ASSERT_TRUE(WaitEchoedFrames(10, 20000)) << janus_->log();
  ASSERT_TRUE(echo_->loadStats(200));
  echo_->Close();
  EXPECT_FALSE(echo_->connection_active());
  ASSERT_TRUE(PumpUntil([&] { return !client_->IsPluginAttached(echo_.get()); }, 10000));
  int frames = Echoed();
  janus_test::Pump(500);
  EXPECT_EQ(frames, Echoed());
  echo_ = nullptr;  // the last reference: the sanitizers see anything left behind
}

}  // namespace
}  // namespace handles_test
