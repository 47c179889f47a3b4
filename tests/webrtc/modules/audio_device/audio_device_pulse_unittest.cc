/*
 * Checks the module that the factory makes for the platform default layer against a running
 * PulseAudio server, from both ends. The fixture starts the server first, since the module
 * connects while it is created, then hooks up a transport that supplies and collects samples and
 * an observer that counts errors. Tests drive the module through its own calls and compare the
 * outcome with what helper processes play or record and with what the server reports. The last two
 * tests use no fixture: they point the client at a socket that is missing or silent and expect no
 * module.
 */
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/audio/pulse_server.h"
#include "tests/webrtc/modules/audio_device/test_transports.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"
#include "webrtc/modules/audio_device/include/audio_device.h"

namespace webrtc {
namespace {

using audio_test::Sine;
using audio_test::TestTransport;
using audio_test::WaitUntil;

// Counts reported errors in two atomics, so the test thread can poll them whichever thread
// reports. Every code other than kPlayoutError counts as a recording error.
class ErrorCounter : public AudioDeviceObserver {
 public:
  void OnErrorIsReported(const ErrorCode error) override {
    if (error == kPlayoutError)
      ++play_errors;
    else
      ++record_errors;
  }
  void OnWarningIsReported(const WarningCode) override {}
  std::atomic<int> play_errors{0};
  std::atomic<int> record_errors{0};
};

// Index of the device with the given PulseAudio name; -1 when absent.
int FindDevice(AudioDeviceModule* adm, bool playout, const std::string& id) {
  // A count of zero or below skips the loop and ends in -1, the same answer as for an absent
  // device.
  int16_t n = playout ? adm->PlayoutDevices() : adm->RecordingDevices();
  for (int16_t i = 0; i < n; ++i) {
    char name[kAdmMaxDeviceNameSize] = {0}, guid[kAdmMaxGuidSize] = {0};
    int result = playout ? adm->PlayoutDeviceName(i, name, guid)
                         : adm->RecordingDeviceName(i, name, guid);
    // The match is on the guid, which holds the PulseAudio name such as "speaker"; the name buffer
    // holds the description, "Speaker".
    if (result == 0 && id == guid)
      return i;
  }
  return -1;
}

// Members are destroyed in reverse order, so transport_ and errors_ would go before adm_. TearDown
// therefore lets go of the module itself, while both objects it was given still exist.
class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names left in the environment or set in code would make the factory choose the file
    // device instead of PulseAudio.
    unsetenv("PELORIN_AUDIO_FILE_IN");
    unsetenv("PELORIN_AUDIO_FILE_OUT");
    FileAudioDeviceFactory::ClearFilenames();
    ASSERT_TRUE(server_.Start()) << "pulseaudio did not come up";
    adm_ = CreateAudioDeviceModule(7, AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_TRUE(adm_);
    adm_->RegisterAudioCallback(&transport_);
    adm_->RegisterEventObserver(&errors_);
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, for instance because the server did not start, and
    // then there is no module to shut down.
    if (adm_) {
      adm_->Terminate();
      adm_->RegisterAudioCallback(nullptr);
    }
    // The module is released before the server stops, so that its shutdown still has a live server
    // to talk to.
    adm_ = nullptr;
    server_.Stop();
  }

  std::string Temp(const char* name) { return server_.dir() + "/" + name; }

  PulseServer server_;
  rtc::scoped_refptr<AudioDeviceModule> adm_;
  // The playout signal is a 440 Hz sine with a peak of 12000, so its rms is 12000 / sqrt(2), about
  // 8485.
  TestTransport transport_{Sine(440, 12000)};
  ErrorCounter errors_;
};

TEST_F(PulseDeviceTest, ListsSinksAndSourcesByDescriptionAndName) {
  // The fixture never calls Init, so this holds only if the factory has already done it.
  ASSERT_TRUE(adm_->Initialized()) << "the factory hands out a connected module";
  AudioDeviceModule::AudioLayer layer;
  adm_->ActiveAudioLayer(&layer);
  EXPECT_EQ(AudioDeviceModule::kLinuxPulseAudio, layer);
  EXPECT_EQ(2, adm_->PlayoutDevices());
  EXPECT_EQ(2, adm_->RecordingDevices()) << "the sinks' monitors are recording devices";
  int speaker = FindDevice(adm_.get(), true, "speaker");
  ASSERT_GE(speaker, 0);
  char name[kAdmMaxDeviceNameSize], id[kAdmMaxGuidSize];
  ASSERT_EQ(0, adm_->PlayoutDeviceName(speaker, name, id));
  EXPECT_STREQ("Speaker", name);
  EXPECT_GE(FindDevice(adm_.get(), false, "mic.monitor"), 0);
  // With two devices the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(-1, adm_->PlayoutDeviceName(2, name, id));
  EXPECT_EQ(-1, adm_->SetPlayoutDevice(static_cast<uint16_t>(2)));
  EXPECT_EQ(-1, adm_->GetLoudspeakerStatus(nullptr));
}

TEST_F(PulseDeviceTest, CapturesAToneFromTheMicrophoneSink) {
  ASSERT_TRUE(WriteTone(Temp("tone.pcm"), 1000, 16000, 4));
  int mic = FindDevice(adm_.get(), false, "mic.monitor");
  ASSERT_GE(mic, 0);
  ASSERT_EQ(0, adm_->SetRecordingDevice(static_cast<uint16_t>(mic)));
  ASSERT_EQ(0, adm_->InitRecording());
  ASSERT_EQ(0, adm_->StartRecording());
  ChildProcess pacat;
  ASSERT_TRUE(PlayInto(&pacat, "mic", Temp("tone.pcm")));
  // Wait for the tone itself, then take half a second of it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::vector<int16_t> got = transport_.recorded();
        // The size test must come first: with fewer than 4800 samples the subtraction would wrap.
        // The window is the newest 100 ms at 48 kHz, and a full tone has an rms near 11314, so
        // 5000 rejects silence and a barely started tone.
        return got.size() >= 4800 && Analyse(&got[got.size() - 4800], 4800, 48000).rms > 5000;
      },
      5000));
  // Dropping the silence and the onset makes the next 24000 samples, half a second, pure tone.
  transport_.ClearRecorded();
  ASSERT_TRUE(WaitUntil([&] { return transport_.recorded().size() >= 24000; }, 3000));
  std::vector<int16_t> got = transport_.recorded();
  ToneStats stats = Analyse(got.data(), 24000, 48000);
  EXPECT_NEAR(1000, stats.frequency, 20);
  EXPECT_NEAR(16000 / sqrt(2.0), stats.rms, 1200);
  // 480 frames at 48000 Hz make blocks of 10 ms.
  EXPECT_EQ(480u, transport_.record_frames());
  EXPECT_EQ(48000u, transport_.record_rate());
  EXPECT_EQ(0, adm_->StopRecording());
  EXPECT_FALSE(adm_->Recording());
}

TEST_F(PulseDeviceTest, PlaysIntoTheChosenSinkAndSetsItsVolumeAndMute) {
  int speaker = FindDevice(adm_.get(), true, "speaker");
  ASSERT_GE(speaker, 0);
  ASSERT_EQ(0, adm_->SetPlayoutDevice(static_cast<uint16_t>(speaker)));
  ASSERT_EQ(0, adm_->InitPlayout());
  ChildProcess parec;
  // The recorder listens on the sink's monitor and is started before playout, then the wait below
  // absorbs its delay.
  ASSERT_TRUE(RecordFrom(&parec, "speaker.monitor", Temp("out.pcm")));
  ASSERT_EQ(0, adm_->StartPlayout());
  EXPECT_EQ(-1, adm_->SetPlayoutDevice(static_cast<uint16_t>(speaker))) << "not while playing";
  // parec takes its time to start delivering: wait for 400 ms of what it heard.
  ASSERT_TRUE(WaitUntil([&] { return ReadRaw(Temp("out.pcm")).size() >= 19200; }, 8000));
  parec.Stop();
  std::vector<int16_t> heard = ReadRaw(Temp("out.pcm"));
  // At least 19200 samples are there after the wait, so the last 9600, 200 ms, are in range and
  // lie well past the onset.
  ToneStats stats = Analyse(&heard[heard.size() - 9600], 9600, 48000);
  EXPECT_NEAR(440, stats.frequency, 15);
  EXPECT_NEAR(12000 / sqrt(2.0), stats.rms, 1000);

  // The starting values differ from the expected ones, so a call that returns 0 without writing
  // its result is noticed.
  uint32_t max = 0, min = 1, volume = 0;
  ASSERT_EQ(0, adm_->MaxSpeakerVolume(&max));
  ASSERT_EQ(0, adm_->MinSpeakerVolume(&min));
  EXPECT_EQ(65536u, max);
  EXPECT_EQ(0u, min);
  ASSERT_EQ(0, adm_->SetSpeakerVolume(32768));
  ASSERT_EQ(0, adm_->SpeakerVolume(&volume));
  EXPECT_EQ(32768u, volume);
  std::string sinks;
  server_.Pactl("get-sink-volume speaker", &sinks);
  // 32768 of 65536 is half, which pactl shows as 50%.
  EXPECT_NE(std::string::npos, sinks.find("50%")) << sinks;
  EXPECT_EQ(-1, adm_->SetSpeakerVolume(max + 1));

  // Starts as true because the first answer must be false.
  bool muted = true;
  ASSERT_EQ(0, adm_->SpeakerMute(&muted));
  EXPECT_FALSE(muted);
  ASSERT_EQ(0, adm_->SetSpeakerMute(true));
  ASSERT_EQ(0, adm_->SpeakerMute(&muted));
  EXPECT_TRUE(muted);
  std::string mute;
  server_.Pactl("get-sink-mute speaker", &mute);
  EXPECT_NE(std::string::npos, mute.find("yes")) << mute;
  EXPECT_EQ(0, adm_->StopPlayout());
}

TEST_F(PulseDeviceTest, LosingTheSinkIsReportedInProcessAndItCanBeReopened) {
  int speaker = FindDevice(adm_.get(), true, "speaker");
  ASSERT_GE(speaker, 0);
  adm_->SetPlayoutDevice(static_cast<uint16_t>(speaker));
  adm_->InitPlayout();
  ASSERT_EQ(0, adm_->StartPlayout());
  // Five blocks prove that the stream is running before its sink is taken away.
  ASSERT_TRUE(WaitUntil([&] { return transport_.play_blocks() >= 5; }, 5000));
  int module = server_.SinkModule("speaker");
  ASSERT_GE(module, 0);
  ASSERT_EQ(0, server_.Pactl("unload-module " + std::to_string(module)));
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The loss is expected to reach the observer through Process, so each poll calls it;
        // waiting on the counter alone would not drive the module.
        adm_->Process();
        return errors_.play_errors > 0;
      },
      5000));
  EXPECT_EQ(0, errors_.record_errors.load());
  EXPECT_EQ(-1, FindDevice(adm_.get(), true, "speaker"));

  ASSERT_GE(server_.LoadModule("module-null-sink sink_name=speaker rate=48000"), 0);
  // The new sink has the old name but may have another index, so it is looked up again.
  speaker = FindDevice(adm_.get(), true, "speaker");
  ASSERT_GE(speaker, 0);
  // A device cannot be chosen while playing, so the lost playout has to be stopped before the sink
  // is set again.
  EXPECT_EQ(0, adm_->StopPlayout());
  ASSERT_EQ(0, adm_->SetPlayoutDevice(static_cast<uint16_t>(speaker)));
  ASSERT_EQ(0, adm_->InitPlayout());
  ASSERT_EQ(0, adm_->StartPlayout());
  // The block count is not reset by a restart, so progress is measured from here.
  size_t before = transport_.play_blocks();
  EXPECT_TRUE(WaitUntil([&] { return transport_.play_blocks() >= before + 10; }, 5000));
}

TEST(PulseDeviceNoServerTest, NoServerMeansNoModule) {
  unsetenv("PELORIN_AUDIO_FILE_IN");
  unsetenv("PELORIN_AUDIO_FILE_OUT");
  setenv("PULSE_SERVER", "unix:/nonexistent/pelorin-pulse", 1);
  EXPECT_FALSE(CreateAudioDeviceModule(1, AudioDeviceModule::kPlatformDefaultAudio));
  EXPECT_FALSE(CreateAudioDeviceModule(1, AudioDeviceModule::kWindowsCoreAudio));
}

// The kernel completes the connection without an accept, so connecting succeeds and only the
// server's reply is missing. The factory has to give up waiting by itself, or this test would
// hang.
TEST(PulseDeviceNoServerTest, ServerThatNeverAnswersGivesNoModule) {
  unsetenv("PELORIN_AUDIO_FILE_IN");
  unsetenv("PELORIN_AUDIO_FILE_OUT");
  // A socket that takes connections into its backlog and never speaks.
  char dir[] = "/tmp/pelorin-mute-XXXXXX";
  // mkdtemp replaces the X characters in place, hence the writable array.
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/native";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(listener, 4));
  // Set only once the socket is listening, so the client finds something to connect to.
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  EXPECT_FALSE(CreateAudioDeviceModule(1, AudioDeviceModule::kPlatformDefaultAudio));
  close(listener);
  // rmdir removes only an empty directory, so the socket file goes first.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace webrtc
