// The audio device test against a PulseAudio daemon of the test's own: a tone played into the
// "mic" sink is captured from its monitor, looped back, and heard at the "speaker" monitor.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/audio/pulse_server.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "tests/fixtures/voice/audio_test_util.h"
#include "tests/zelvo_rtc/audio/log_capture.h"
#include "webrtc/base/helpers.h"
#include "zelvo_rtc/audio_test.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"

namespace {

const double kTone = 440;

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class AudioDeviceTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenSSL is set up before the engine, so that its exit handler runs after the engine's
    // and "ZVWork" can still give back what OpenSSL keeps for it.
    rtc::CreateRandomId();
    unsetenv("PELORIN_AUDIO_FILE_IN");
    unsetenv("PELORIN_AUDIO_FILE_OUT");
    ASSERT_TRUE(server_.Start());
    resources_ = server_.dir() + "/resources";
    ASSERT_EQ(0, mkdir(resources_.c_str(), 0700));
    setenv("PELORIN_RESOURCES", resources_.c_str(), 1);
    ASSERT_TRUE(WriteTone(server_.dir() + "/tone.pcm", kTone, 12000, 30));
  }
  // The process-wide test and the engine end at exit, in that order.
  void TearDown() override {
    tone_.Stop();
    server_.Stop();
  }

  void SetMode(int mode) {
    FILE* ini = fopen((resources_ + "/config.ini").c_str(), "w");
    ASSERT_NE(nullptr, ini);
    fprintf(ini, "[App]\nAudioTestMode = %d\n", mode);
    fclose(ini);
  }
  void PlayToneIntoTheMicrophone() { ASSERT_TRUE(PlayInto(&tone_, "mic", server_.dir() + "/tone.pcm")); }

  // Until both levels of the test's meter show sound, at most 5 s.
  bool MeterMoves(IAudioTest* test, unsigned least) {
    for (int waited = 0; waited < 5000; waited += 20) {
      unsigned in = 0, out = 0;
      if (test->GetAudioLevel(in, out) && in >= least && out >= least)
        return true;
      SleepMs(20);
    }
    return false;
  }

  // RMS and pitch of what the speaker plays, over the end of the next 1.2 s.
  ToneStats Heard() {
    std::string path = server_.dir() + "/heard" + std::to_string(++listens_) + ".pcm";
    ChildProcess ear;
    EXPECT_TRUE(RecordFrom(&ear, "speaker.monitor", path));
    SleepMs(1200);
    ear.Stop();
    std::vector<int16_t> samples = ReadRaw(path);
    // The last 400 ms: the recorder itself takes a moment to start.
    if (samples.size() < 19200)
      return ToneStats();
    return Analyse(samples.data() + samples.size() - 19200, 19200, 48000);
  }

  TempConfigHome config_home_;
  PulseServer server_;
  ChildProcess tone_;
  std::string resources_;
  int listens_ = 0;
};

class AudioTestTest : public AudioDeviceTestBase {};

TEST_F(AudioTestTest, WithoutAModeTheTestRunsOnItsOwnModule) {
  IAudioTest* test = IAudioTest::Instance();
  ASSERT_NE(nullptr, dynamic_cast<AudioTest*>(test));
  EXPECT_EQ(test, IAudioTest::Instance());
  ASSERT_NE(nullptr, test->audioDevice());
  EXPECT_NE(zelvo_rtc::JanusDevice::Instance()->audio_module(), test->audioDevice());
}

TEST_F(AudioTestTest, LoopsTheMicrophoneToTheSpeakerAndTheMeterMoves) {
  LogCapture log;
  IAudioTest* test = IAudioTest::Instance();
  ASSERT_NE(nullptr, dynamic_cast<AudioTest*>(test));
  unsigned in = 99, out = 99;
  ASSERT_TRUE(test->GetAudioLevel(in, out));
  EXPECT_EQ(0u, in);
  EXPECT_EQ(0u, out);
  unsigned microphone = 0, speaker = 0;
  EXPECT_TRUE(test->GetVolumeLevel(microphone, speaker));

  PlayToneIntoTheMicrophone();
  ASSERT_TRUE(test->StartLoopback("mic.monitor", "speaker", false));
  EXPECT_TRUE(log.Has("Loopback audio is now active."));
  EXPECT_TRUE(MeterMoves(test, 5)) << "the recorded and the played level";
  ToneStats heard = Heard();
  EXPECT_GT(heard.rms, 3000) << "the loop plays the microphone";
  EXPECT_NEAR(kTone, heard.frequency, 15);

  EXPECT_TRUE(test->StopLoopback());
  EXPECT_LT(Heard().rms, 50) << "silence once stopped";
  // Repeatable.
  ASSERT_TRUE(test->StartLoopback("mic.monitor", "speaker", false));
  EXPECT_GT(Heard().rms, 3000);
  EXPECT_TRUE(test->StopLoopback());
}

TEST_F(AudioTestTest, AnActiveRoomKeepsTheDevicesUnlessForced) {
  LogCapture log;
  IAudioTest* test = IAudioTest::Instance();
  ASSERT_NE(nullptr, dynamic_cast<AudioTest*>(test));
  PlayToneIntoTheMicrophone();
  std::unique_ptr<zelvo_rtc::RoomService> room(new zelvo_rtc::RoomService("me", 1234, true, ""));
  ASSERT_EQ(room.get(), zelvo_rtc::RoomService::Instance());

  ASSERT_TRUE(test->StartLoopback("mic.monitor", "speaker", false));
  EXPECT_FALSE(test->audioDevice()->Recording());
  EXPECT_FALSE(test->audioDevice()->Playing());
  EXPECT_FALSE(log.Has("Loopback audio is now active."));
  EXPECT_LT(Heard().rms, 50) << "the lesson keeps its speaker";

  ASSERT_TRUE(test->StartLoopback("mic.monitor", "speaker", true));
  EXPECT_TRUE(log.Has("Loopback audio is now active."));
  EXPECT_TRUE(MeterMoves(test, 5));
  EXPECT_GT(Heard().rms, 3000) << "forced, the loop runs";
  test->StopLoopback();
  room.reset();
}

class AudioTest2Test : public AudioDeviceTestBase {};

TEST_F(AudioTest2Test, ModeZeroLoopsThroughAVoiceEngineChannel) {
  SetMode(0);
  IAudioTest* test = IAudioTest::Instance();
  ASSERT_NE(nullptr, dynamic_cast<AudioTest2*>(test));
  EXPECT_EQ(zelvo_rtc::JanusDevice::Instance()->audio_module(), test->audioDevice());

  PlayToneIntoTheMicrophone();
  ASSERT_TRUE(test->StartLoopback("MIC.MONITOR", "Speaker", false));
  EXPECT_TRUE(MeterMoves(test, 3)) << "speech input level and the loop channel's output level";
  ToneStats heard = Heard();
  EXPECT_GT(heard.rms, 1500) << "the channel's packets came back to it and were played";
  EXPECT_NEAR(kTone, heard.frequency, 15);

  // Starting again replaces the loop: after one stop nothing plays any more.
  ASSERT_TRUE(test->StartLoopback("mic.monitor", "speaker", false));
  EXPECT_TRUE(MeterMoves(test, 3));
  EXPECT_GT(Heard().rms, 1500);
  EXPECT_TRUE(test->StopLoopback());
  EXPECT_LT(Heard().rms, 50) << "no channel of the first start was left playing";
  EXPECT_TRUE(test->StopLoopback()) << "nothing to stop";
}

TEST_F(AudioTest2Test, NamesThatMatchNoDeviceUseTheFirstOnes) {
  SetMode(0);
  IAudioTest* test = IAudioTest::Instance();
  ASSERT_NE(nullptr, dynamic_cast<AudioTest2*>(test));
  // Device 0 on both sides exists, so the loop starts.
  EXPECT_TRUE(test->StartLoopback("no such microphone", "no such speaker", false));
  EXPECT_TRUE(test->StopLoopback());
}

// The loop's queue, driven by hand: at most 15 blocks wait, an empty queue plays silence, and
// a 48 kHz stereo block is converted for a 44.1 kHz mono device.
TEST(AudioTransportImplTest, QueueLimitSilenceAndConversion) {
  AudioTransportImpl transport(nullptr);
  std::vector<int16_t> stereo = voice_test::Tone(1000, 48000, 480, 10000, 2);
  uint32_t level = 0;
  int16_t out[441 * 2];
  size_t got = 0;
  // Not full duplex: nothing is queued and the speaker gets silence.
  transport.RecordedDataIsAvailable(stereo.data(), 480, 4, 2, 48000, 0, 0, 0, false, level);
  EXPECT_EQ(0u, transport.queued());
  transport.SetFullDuplex(true);
  for (int i = 0; i < 20; ++i)
    transport.RecordedDataIsAvailable(stereo.data(), 480, 4, 2, 48000, 0, 0, 0, false, level);
  EXPECT_EQ(AudioTransportImpl::kMaxBlocks, transport.queued());
  std::vector<int16_t> played;
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(0, transport.NeedMorePlayData(441, 2, 1, 44100, out, got, nullptr, nullptr));
    EXPECT_EQ(441u, got);
    played.insert(played.end(), out, out + 441);
  }
  EXPECT_EQ(0u, transport.queued());
  std::vector<int16_t> settled(played.begin() + 441 * 5, played.end());
  EXPECT_NEAR(1000, voice_test::DominantFrequency(settled, 44100, 500, 2000), 10);
  EXPECT_GT(voice_test::Rms(settled), 5000);
  ASSERT_EQ(0, transport.NeedMorePlayData(441, 2, 1, 44100, out, got, nullptr, nullptr));
  EXPECT_EQ(0, voice_test::Peak(std::vector<int16_t>(out, out + 441))) << "empty queue";
  // Leaving full duplex empties the queue.
  transport.RecordedDataIsAvailable(stereo.data(), 480, 4, 2, 48000, 0, 0, 0, false, level);
  transport.SetFullDuplex(false);
  EXPECT_EQ(0u, transport.queued());
}

}  // namespace
