// The player against ffmpeg-made media from files, from the range server over HTTP and from
// nginx-rtmp, measured at the file speaker and through the pictures it hands out.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fixtures/audio/pulse_server.h"
#include "tests/fixtures/http/http_server.h"
#include "tests/fixtures/rtmp/rtmp_fixture.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "tests/fixtures/voice/audio_test_util.h"
#include "tests/zelvo_rtc/player/player_media.h"
#include "webrtc/modules/audio_device/include/audio_device.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "zelvo_rtc/FlvPlayer.h"
#include "zelvo_rtc/janus_device_api.h"

using player_test::MakeMedia;
using player_test::Probe;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = voice_test::TempDir("player");
    out_ = dir_ + "/speaker.pcm";
    unsetenv("PELORIN_AUDIO_FILE_IN");
    setenv("PELORIN_AUDIO_FILE_OUT", out_.c_str(), 1);
    webrtc::VoiceEngine* engine = zelvo_rtc::JanusDevice::Instance()->getVoiceEngine();
    ASSERT_NE(nullptr, engine);
    base_ = webrtc::VoEBase::GetInterface(engine);
    // An idle channel keeps the speaker running, so its file is one continuous timeline.
    keep_alive_ = base_->CreateChannel();
    ASSERT_GE(keep_alive_, 0);
    ASSERT_EQ(0, base_->StartPlayout(keep_alive_));
  }
  void TearDown() override {
    StopSpeaker();
    if (base_) base_->Release();
    zelvo_rtc::JanusDevice::Instance()->Clear();
    voice_test::Shell("rm -rf " + dir_);
  }
  void StopSpeaker() {
    if (keep_alive_ >= 0) {
      base_->StopPlayout(keep_alive_);
      base_->DeleteChannel(keep_alive_);
      keep_alive_ = -1;
    }
  }
  // Everything the speaker played; stops it first so the file is complete.
  std::vector<int16_t> SpeakerOutput() {
    StopSpeaker();
    for (int i = 0; i < 300 && base_->audio_device_module()->Playing(); ++i) SleepMs(10);
    return voice_test::ReadRaw(out_);
  }

  TempConfigHome config_home_;
  std::string dir_;
  std::string out_;
  webrtc::VoEBase* base_ = nullptr;
  int keep_alive_ = -1;
};

struct Source {
  const char* kind;  // flv, vp8, vp9
  bool http;
};

class PlayerSources : public PlayerTest, public ::testing::WithParamInterface<Source> {};

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Mean lead of the pictures over their audio at the speaker, in ms (positive: video late).
double AvOffset(const std::vector<Probe::Shown>& shown, player_test::SpeakerClock& clock,
                const std::vector<double>& onsets) {
  double d = 0;
  for (size_t k = 0; k < onsets.size(); ++k) d += onsets[k] - 1000.0 * k;
  d /= static_cast<double>(onsets.size());
  double sum = 0;
  int n = 0;
  for (const Probe::Shown& s : shown) {
    if (s.number < 0) continue;
    sum += clock.SpeakerMsAt(s.at_ms) - (d + 1000.0 * s.number / player_test::kFps);
    ++n;
  }
  return n ? sum / n : 1e9;
}

}  // namespace

// Each source plays every picture in order, its tone reaches the speaker, and pictures are
// shown with their audio.
TEST_P(PlayerSources, PicturesToneAndSync) {
  const Source& src = GetParam();
  std::string media = MakeMedia(src.kind);
  http_test::RangeServer server;
  std::string url = media;
  if (src.http) {
    ASSERT_TRUE(server.Start(fixtures::TempDir(), dir_));
    url = server.url("ok", Basename(media));
  }
  double offset;
  std::vector<Probe::Shown> shown;
  std::vector<double> onsets;
  {
    player_test::SpeakerClock clock(out_);
    Probe probe;
    FlvPlayer player(false);
    player.observer_ = &probe;
    ASSERT_TRUE(player.Open(url.c_str()));
    probe.WaitQuiet(1000, 10000);
    EXPECT_NEAR(4000, player.duration(), 100);
    player.stop();
    EXPECT_FALSE(player.started_);
    shown = probe.shown();
    onsets = player_test::BurstOnsets(SpeakerOutput());
    ASSERT_GE(onsets.size(), 3u);
    offset = AvOffset(shown, clock, onsets);
  }
  std::vector<int> numbers;
  for (const Probe::Shown& s : shown) numbers.push_back(s.number);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(numbers.end(), std::adjacent_find(numbers.begin(), numbers.end()));
  EXPECT_GE(numbers.size(), 97u);
  EXPECT_LE(numbers.size(), 100u);
  EXPECT_GE(numbers.front(), 0);
  EXPECT_GE(numbers.back(), 98);
  EXPECT_LE(onsets.size(), 4u);
  for (size_t k = 1; k < onsets.size(); ++k) EXPECT_NEAR(1000, onsets[k] - onsets[k - 1], 30);
  printf("A/V offset %s%s: %.1f ms\n", src.kind, src.http ? " over HTTP" : "", offset);
  // The goal is 40 ms (bench/player prints the figure); the bound leaves room for a loaded CI.
  EXPECT_LT(fabs(offset), 60);

  // The tone itself: the bursts carry 1 kHz.
  std::vector<int16_t> pcm = voice_test::ReadRaw(out_);
  size_t at = static_cast<size_t>(onsets[1] * 48);
  std::vector<int16_t> burst(pcm.begin() + at + 480, pcm.begin() + at + 480 + 4800);
  EXPECT_GT(player_test::ToneShare(burst, 1000), 0.8);
}

INSTANTIATE_TEST_SUITE_P(Media, PlayerSources,
                         ::testing::Values(Source{"flv", false}, Source{"flv", true},
                                           Source{"vp8", false}, Source{"vp8", true},
                                           Source{"vp9", false}, Source{"vp9", true}),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return std::string(info.param.kind) + (info.param.http ? "Http" : "File");
                         });

class PlayerSeek : public PlayerTest, public ::testing::WithParamInterface<const char*> {};

// Seeks forward and back land on the picture at the target (decoded from the key frame before
// it) and playing goes on from there; a seek past the end reports -1.
TEST_P(PlayerSeek, ForwardBackAndPastTheEnd) {
  std::string kind = GetParam();
  const bool http = kind.size() > 5 && kind.substr(kind.size() - 5) == "-http";
  std::string media = MakeMedia(http ? kind.substr(0, kind.size() - 5) : kind, 6);
  http_test::RangeServer server;
  if (http) {
    ASSERT_TRUE(server.Start(fixtures::TempDir(), dir_));
    media = server.url("ok", Basename(media));
  }
  Probe probe;
  FlvPlayer player(false);
  player.observer_ = &probe;
  ASSERT_TRUE(player.Open(media.c_str()));
  ASSERT_TRUE(probe.WaitFor(3000, [](Probe& p) { return p.shown_.size() >= 10; }));
  for (unsigned target : {3500u, 1000u}) {
    size_t before = probe.seeks().size();
    player.seek(target);
    ASSERT_TRUE(probe.WaitFor(3000, [&](Probe& p) { return p.seeks_.size() > before; }));
    EXPECT_EQ(std::make_pair(target, 0), probe.seeks().back());
    size_t first = probe.seek_frame_index();
    bool ten = probe.WaitFor(3000, [&](Probe& p) { return p.shown_.size() >= first + 10; });
    std::vector<Probe::Shown> shown = probe.shown();
    std::string seen;
    for (size_t i = first; i < shown.size(); ++i) seen += std::to_string(shown[i].number) + " ";
    ASSERT_TRUE(ten) << "after seeking to " << target << ": " << seen;
    const int expected = static_cast<int>(target) * player_test::kFps / 1000;
    EXPECT_NEAR(expected, shown[first].number, 2) << target;
    EXPECT_GT(shown[first + 9].number, shown[first].number);
    EXPECT_LE(shown[first + 9].number, expected + 12);
  }
  size_t before = probe.seeks().size();
  player.seek(60000);
  ASSERT_TRUE(probe.WaitFor(3000, [&](Probe& p) { return p.seeks_.size() > before; }));
  EXPECT_EQ(std::make_pair(60000u, -1), probe.seeks().back());
  player.stop();
}

INSTANTIATE_TEST_SUITE_P(Media, PlayerSeek,
                         ::testing::Values("flv", "vp8", "vp9", "flv-http", "vp9-http"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.find('-') == std::string::npos ? name : name.substr(0, 3) + "Http";
                         });

// Pause stops the pictures and the sound, resume brings them back; mute silences the speaker
// while the pictures go on.
TEST_F(PlayerTest, PauseResumeAndMute) {
  std::string media = MakeMedia("flv", 6);
  player_test::SpeakerClock clock(out_);
  Probe probe;
  FlvPlayer player(false);
  player.observer_ = &probe;
  ASSERT_TRUE(player.Open(media.c_str()));
  ASSERT_TRUE(probe.WaitFor(3000, [](Probe& p) { return p.shown_.size() >= 25; }));
  player.pause();
  SleepMs(1500);
  size_t paused = probe.shown().size();
  int64_t quiet_from = player_test::NowMs();
  SleepMs(600);
  int64_t quiet_to = player_test::NowMs();
  EXPECT_EQ(paused, probe.shown().size());
  player.resume();
  ASSERT_TRUE(probe.WaitFor(2000, [&](Probe& p) { return p.shown_.size() >= paused + 10; }));
  player.set_muted(true);
  EXPECT_TRUE(player.muted());
  SleepMs(1500);
  int64_t muted_from = player_test::NowMs();
  SleepMs(800);
  int64_t muted_to = player_test::NowMs();
  size_t while_muted = probe.shown().size();
  player.set_muted(false);
  unsigned lo = 9, hi = 9;
  EXPECT_TRUE(player.get_volume_range(lo, hi));
  EXPECT_EQ(0u, lo);
  EXPECT_EQ(255u, hi);
  double a = clock.SpeakerMsAt(quiet_from), b = clock.SpeakerMsAt(quiet_to);
  double c = clock.SpeakerMsAt(muted_from), d = clock.SpeakerMsAt(muted_to);
  player.stop();
  std::vector<int16_t> pcm = SpeakerOutput();
  auto rms = [&](double from_ms, double to_ms) {
    size_t f = static_cast<size_t>(from_ms * 48), t = static_cast<size_t>(to_ms * 48);
    t = std::min(t, pcm.size());
    return f < t ? voice_test::Rms(&pcm[f], t - f) : -1.0;
  };
  EXPECT_GE(rms(a, b), 0);
  EXPECT_LT(rms(a, b), 50);  // paused: silence
  EXPECT_GE(rms(c, d), 0);
  EXPECT_LT(rms(c, d), 50);  // muted: silence although the tone bursts play on
  EXPECT_GT(while_muted, paused + 40);
  EXPECT_GT(voice_test::Rms(pcm), 300);
}

// The single-thread play loop of start() hands pictures to the observer itself.
TEST_F(PlayerTest, StartPlaysLocalFileOnOneThread) {
  std::string media = MakeMedia("flv");
  Probe probe;
  FlvPlayer player(true);
  player.observer_ = &probe;
  EXPECT_FALSE(player.start(""));
  EXPECT_FALSE(player.start((dir_ + "/missing.flv").c_str()));
  ASSERT_TRUE(player.start(media.c_str()));
  EXPECT_TRUE(player.started_);
  probe.WaitQuiet(1000, 10000);
  std::vector<Probe::Shown> shown = probe.shown();
  player.stop();
  ASSERT_GE(shown.size(), 90u);
  EXPECT_GE(shown.back().number, 95);
  EXPECT_GT(shown.back().at_ms - shown.front().at_ms, 3000);  // paced, not burst out
}

// stop() from an observer callback ends the loops without joining its own thread; the host's
// stop afterwards joins and clears.
TEST_F(PlayerTest, StopFromCallbackIsDeferred) {
  std::string media = MakeMedia("vp8");
  Probe probe;
  FlvPlayer player(false);
  player.observer_ = &probe;
  bool stopped_inside = false;
  probe.on_frame = [&] {
    if (!stopped_inside && probe.shown_.size() == 5) stopped_inside = player.stop();
  };
  ASSERT_TRUE(player.Open(media.c_str()));
  ASSERT_TRUE(probe.WaitFor(3000, [](Probe& p) { return p.shown_.size() >= 5; }));
  SleepMs(500);
  EXPECT_TRUE(stopped_inside);
  EXPECT_EQ(5u, probe.shown().size());  // the render loop ended at once
  EXPECT_TRUE(player.stop());
  EXPECT_FALSE(player.started_);
  // The player opens again after a deferred stop.
  probe.on_frame = nullptr;
  ASSERT_TRUE(player.Open(media.c_str()));
  ASSERT_TRUE(probe.WaitFor(3000, [](Probe& p) { return p.shown_.size() >= 15; }));
}

// An RTMP stream from nginx-rtmp, fed by ffmpeg, plays; when the server goes away the player
// reconnects three times and then reports OnClose(4).
TEST_F(PlayerTest, RtmpPlaysThenGivesUpAfterThreeReconnects) {
  std::string media = MakeMedia("flv", 6);
  rtmp_test::Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", dir_ + "/nginx"));
  std::string url = nginx.url("player");
  std::string feed_pid = rtmp_test::Run("ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i " +
                                        media + " -c copy -f flv " + url +
                                        " >/dev/null 2>&1 & echo $!");
  Probe probe;
  FlvPlayer player(false);
  player.observer_ = &probe;
  SleepMs(1000);  // the publisher is up before the player asks for the stream
  ASSERT_TRUE(player.OpenUrl(url.c_str()));
  EXPECT_TRUE(probe.WaitFor(8000, [](Probe& p) { return p.shown_.size() >= 50; }));
  std::vector<Probe::Shown> shown = probe.shown();
  EXPECT_GE(probe.opens_, 1);
  int in_order = 0;
  for (size_t i = 1; i < shown.size(); ++i) in_order += shown[i].number > shown[i - 1].number;
  EXPECT_GT(in_order, static_cast<int>(shown.size()) - 5);
  rtmp_test::Run("kill " + std::to_string(atoi(feed_pid.c_str())));
  nginx.Stop();
  EXPECT_TRUE(probe.WaitFor(20000, [](Probe& p) { return !p.closes_.empty(); }));
  EXPECT_EQ(std::vector<int>{4}, probe.closes());
  EXPECT_TRUE(player.started_);
  player.stop();
}

TEST(FlvPlayerJitter, Settings) {
  FlvPlayer player(false);
  EXPECT_FALSE(player.SetMiniJitter(50));  // at or below the current 100
  EXPECT_FALSE(player.SetMiniJitter(100));
  EXPECT_TRUE(player.SetMiniJitter(0));
  EXPECT_TRUE(player.SetMiniJitter(0));
  EXPECT_TRUE(player.SetMiniJitter(5000));  // limited to the maximum jitter
  EXPECT_FALSE(player.SetMaxJitter(1200));
  EXPECT_TRUE(player.SetMiniJitter(0));
  EXPECT_TRUE(player.SetMiniJitter(100));
  EXPECT_FALSE(player.SetMaxJitter(80));
  EXPECT_TRUE(player.SetMaxJitter(800));
  EXPECT_EQ(800, player.max_jitter_);
  EXPECT_EQ(0, player.audio_jitter());
  EXPECT_EQ(0, player.video_jitter());
  EXPECT_EQ(7, player.GetVideoDelay(7));
  EXPECT_FALSE(player.OpenUrl(""));
  EXPECT_TRUE(player.stop());
}

// Without a cap a broken time stamp would make the pacing wait last its whole gap; it is cut
// to the longest wait, and a set event ends it at once.
TEST(DelayEvent, LongWaitsAreClampedAndStopEndsThem) {
  DelayEvent event;
  EXPECT_TRUE(event.Delay(0));
  auto begin = player_test::NowMs();
  EXPECT_TRUE(event.Delay(3 * 3600 * 1000));
  auto took = player_test::NowMs() - begin;
  EXPECT_GE(took, DelayEvent::kMaxWaitMs - 50);
  EXPECT_LT(took, DelayEvent::kMaxWaitMs + 1000);
  event.cap_ = 100;
  begin = player_test::NowMs();
  EXPECT_TRUE(event.Delay(5000));  // above the cap: not waited
  EXPECT_LT(player_test::NowMs() - begin, 50);
  std::thread setter([&] {
    SleepMs(100);
    event.Set();
  });
  event.cap_ = 0;
  EXPECT_FALSE(event.Delay(5000));
  setter.join();
}

// Volume 0 silences the real speaker (a PulseAudio null sink, heard through its monitor) while
// the tone bursts play on; the volume comes back afterwards.
TEST(PlayerPulse, VolumeZeroSilencesTheSpeaker) {
  PulseServer server;
  ASSERT_TRUE(server.Start()) << "pulseaudio did not come up";
  unsetenv("PELORIN_AUDIO_FILE_IN");
  unsetenv("PELORIN_AUDIO_FILE_OUT");
  TempConfigHome config_home;
  std::string dir = voice_test::TempDir("player-pulse");
  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  ASSERT_TRUE(device->SetAudioDevice("mic.monitor", "speaker"));
  ChildProcess parec;
  ASSERT_TRUE(RecordFrom(&parec, "speaker.monitor", dir + "/out.pcm"));
  {
    Probe probe;
    FlvPlayer player(false);
    player.observer_ = &probe;
    ASSERT_TRUE(player.Open(MakeMedia("flv", 6).c_str()));
    SleepMs(2000);
    ASSERT_TRUE(player.set_volume(0));
    EXPECT_EQ(0, player.volume());
    SleepMs(2000);
    ASSERT_TRUE(player.set_volume(255));
    EXPECT_EQ(255, player.volume());
    SleepMs(1800);
    player.stop();
  }
  SleepMs(200);
  parec.Stop();
  std::vector<int16_t> pcm = voice_test::ReadRaw(dir + "/out.pcm");
  zelvo_rtc::JanusDevice::Instance()->Clear();
  voice_test::Shell("rm -rf " + dir);
  // 50 ms blocks: loud ones carry a burst; the quiet run at volume 0 outlasts the 800 ms gaps
  // between bursts.
  const size_t block = 2400;
  int first = -1, last = -1, run = 0, longest = 0;
  for (size_t b = 0; (b + 1) * block <= pcm.size(); ++b) {
    bool loud = voice_test::Rms(&pcm[b * block], block) > 1000;
    if (loud) {
      if (first < 0) first = static_cast<int>(b);
      last = static_cast<int>(b);
      longest = std::max(longest, run);
      run = 0;
    } else if (first >= 0) {
      ++run;
    }
  }
  ASSERT_GE(first, 0) << "nothing was heard";
  EXPECT_GE((last - first) * 50, 4000);  // bursts before and after the silent stretch
  EXPECT_GE(longest * 50, 1500);
  EXPECT_LE(longest * 50, 3700);  // the 2 s at volume 0 and the gaps on either side
}
