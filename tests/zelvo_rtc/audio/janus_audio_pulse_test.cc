/*
 * Runs the audio device module and the engine's device calls against a PulseAudio server started
 * for each test. Tones are played into the server's sinks and heard again through the sinks'
 * monitor sources, so gain, mute, device switches and recovery are judged by measured sound. Audio
 * arrives on other threads, so the tests wait for enough samples with a time limit and drop those
 * that may predate a change. The second fixture adds a temporary configuration home for tests that
 * save or load settings.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/audio/pulse_server.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "tests/webrtc/modules/audio_device/test_transports.h"
#include "tests/zelvo_rtc/audio/log_capture.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"
#include "webrtc/modules/utility/include/process_thread.h"
#include "zelvo_rtc/janus_audio_device_module.h"
#include "zelvo_rtc/janus_config.h"
#include "zelvo_rtc/janus_device_api.h"

namespace {

using audio_test::Sine;
using audio_test::TestTransport;
using audio_test::WaitUntil;

// A tap that keeps the order of the taps it shares a journal with, and the last block.
class RecordingTap : public JanusAudioObserver {
 public:
  // The journal and the mutex are borrowed and shared by the taps and the test. One mutex guards
  // them all, so the ids stand in the order in which the taps were called.
  RecordingTap(int id, std::vector<int>* order, std::mutex* mutex)
      : id_(id), order_(order), mutex_(mutex) {}
  void OnAudioRecord(const void* data, unsigned n, uint8_t channels, unsigned) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    // The cap keeps the journal short however long the capture runs; the first calls are enough to
    // check the order.
    if (order_->size() < 64)
      order_->push_back(id_);
    const int16_t* in = static_cast<const int16_t*>(data);
    // Captured samples are appended over the whole run, unlike playout, where each block replaces
    // the one before.
    recorded_.insert(recorded_.end(), in, in + n * channels);
  }
  void OnAudioPlay(const void* data, unsigned n, uint8_t channels, unsigned) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    const int16_t* in = static_cast<const int16_t*>(data);
    played_.assign(in, in + n * channels);
    ++play_blocks_;
  }
  // Returns a copy made under the lock, so the test can study it while the audio thread goes on
  // adding samples.
  std::vector<int16_t> recorded() {
    std::lock_guard<std::mutex> lock(*mutex_);
    return recorded_;
  }
  std::vector<int16_t> played() {
    std::lock_guard<std::mutex> lock(*mutex_);
    return played_;
  }
  int play_blocks() {
    std::lock_guard<std::mutex> lock(*mutex_);
    return play_blocks_;
  }

 private:
  int id_;
  std::vector<int>* order_;
  std::mutex* mutex_;
  std::vector<int16_t> recorded_;
  std::vector<int16_t> played_;
  int play_blocks_ = 0;
};

class JanusAudioPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the module is created, so that values from the surrounding shell do not carry
    // over into the tests.
    unsetenv("PELORIN_AUDIO_FILE_IN");
    unsetenv("PELORIN_AUDIO_FILE_OUT");
    ASSERT_TRUE(server_.Start());
    module_ = JanusAudioDeviceModule::Create(999);
    ASSERT_TRUE(module_);
    module_->RegisterAudioCallback(&engine_);
  }
  // Undoes the setup in reverse: the streams stop, the engine is detached, the module is released,
  // and the server goes last because the module plays through it. The module is null if the setup
  // ended early.
  void TearDown() override {
    if (module_) {
      module_->StopRecording();
      module_->StopPlayout();
      module_->RegisterAudioCallback(nullptr);
    }
    module_ = nullptr;
    server_.Stop();
  }

  std::string Temp(const char* name) { return server_.dir() + "/" + name; }

  // Starts playout of the engine's tone on the sink.
  void PlayOn(const char* sink) {
    // The device is looked up and set first, then playout is initialised and started on it.
    int index = PlayDeviceIndex(module_.get(), sink);
    ASSERT_GE(index, 0) << sink;
    ASSERT_EQ(0, module_->SetPlayoutDevice(static_cast<uint16_t>(index)));
    ASSERT_EQ(0, module_->InitPlayout());
    ASSERT_EQ(0, module_->StartPlayout());
  }

  // RMS of 200 ms that the source carries, as a second client of the server hears it.
  double Listen(const char* source) {
    // Opens a module of its own, so what is heard has passed through the server and not just
    // through the module under test. The result is -1 if the client cannot be opened or too few
    // samples arrive in time.
    rtc::scoped_refptr<webrtc::AudioDeviceModule> ear =
        webrtc::CreateAudioDeviceModule(1, webrtc::AudioDeviceModule::kPlatformDefaultAudio);
    if (!ear)
      return -1;
    TestTransport heard;
    ear->RegisterAudioCallback(&heard);
    int index = RecordDeviceIndex(ear.get(), source);
    if (index < 0 || ear->SetRecordingDevice(static_cast<uint16_t>(index)) != 0 ||
        ear->InitRecording() != 0 || ear->StartRecording() != 0)
      return -1;
    // The first blocks may predate the change under test.
    bool got = WaitUntil([&] { return heard.recorded().size() >= 4800; }, 3000);
    // The first 4800 samples, 100 ms at 48 kHz, are thrown away. The measurement uses the 9600
    // that follow.
    heard.ClearRecorded();
    got = got && WaitUntil([&] { return heard.recorded().size() >= 9600; }, 3000);
    // The client is stopped first and then detached, because the transport is a local that is
    // destroyed before the module. The samples are read once no more can arrive.
    ear->Terminate();
    ear->RegisterAudioCallback(nullptr);
    if (!got)
      return -1;
    std::vector<int16_t> samples = heard.recorded();
    return Analyse(samples.data(), 9600, 48000).rms;
  }

  PulseServer server_;
  rtc::scoped_refptr<JanusAudioDeviceModule> module_;
  // An amplitude of 12000 gives an RMS of 12000 / sqrt(2), about 8485. The tests take more than
  // 7000 as the tone being heard.
  TestTransport engine_{Sine(440, 12000)};
};

// Plays a tone into the "mic" sink from a child process and records its monitor, then checks the
// level, peak and frequency that reach the engine under two gains.
TEST_F(JanusAudioPulseTest, CapturedToneIsScaledSaturatedAndTappedInOrder) {
  ASSERT_TRUE(WriteTone(Temp("tone.pcm"), 1000, 16000, 5));
  std::mutex mutex;
  std::vector<int> order;
  RecordingTap first(1, &order, &mutex), second(2, &order, &mutex);
  ASSERT_TRUE(module_->audio_transport_->AddAudioObserver(&first));
  ASSERT_TRUE(module_->audio_transport_->AddAudioObserver(&second));
  int mic = RecordDeviceIndex(module_.get(), "mic.monitor");
  ASSERT_GE(mic, 0);
  ASSERT_EQ(0, module_->SetRecordingDevice(static_cast<uint16_t>(mic)));
  ASSERT_EQ(0, module_->InitRecording());
  ASSERT_EQ(0, module_->StartRecording());
  ChildProcess pacat;
  ASSERT_TRUE(PlayInto(&pacat, "mic", Temp("tone.pcm")));
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::vector<int16_t> got = engine_.recorded();
        // The capture begins before the tone does, so only the newest 100 ms are measured, until
        // the tone has clearly arrived.
        return got.size() >= 4800 && Analyse(&got[got.size() - 4800], 4800, 48000).rms > 5000;
      },
      5000));

  // A gain of 0.5 gives a peak of 8000 and an RMS of about 5657. A gain of 4 would give 64000 and
  // is cut at 32767; the flattened wave has a higher RMS than the 23170 of a pure sine with that
  // peak.
  struct Case {
    float scale;
    double rms_min, rms_max;
    int peak_min;
  } cases[] = {
      {0.5f, 5100, 6200, 7500},     // half of 16000 / sqrt(2)
      {4.0f, 26000, 32767, 32767},  // clipped at the limit, never wrapped
  };
  for (const Case& c : cases) {
    module_->set_microphone_scale(c.scale);
    // Lets blocks that were already under way with the former gain arrive before the record is
    // emptied.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine_.ClearRecorded();
    ASSERT_TRUE(WaitUntil([&] { return engine_.recorded().size() >= 14400; }, 3000));
    std::vector<int16_t> got = engine_.recorded();
    ToneStats stats = Analyse(got.data(), 14400, 48000);
    EXPECT_GT(stats.rms, c.rms_min) << c.scale;
    EXPECT_LT(stats.rms, c.rms_max) << c.scale;
    EXPECT_GE(stats.peak, c.peak_min) << c.scale;
    // Wrapped samples would flip sign and add crossings.
    EXPECT_NEAR(1000, stats.frequency, 20) << c.scale;
  }
  // The gain is still 4 from the last row, so the newest tapped samples must reach the limit.
  // Unscaled ones would peak near 16000.
  std::vector<int16_t> tapped = second.recorded();
  ASSERT_GE(tapped.size(), 4800u);
  EXPECT_GE(Analyse(&tapped[tapped.size() - 4800], 4800, 48000).peak, 32767)
      << "taps see the scaled block";
  // The taps are locals and must leave the transport before the test returns. Once they are out,
  // the journal no longer grows.
  ASSERT_TRUE(module_->audio_transport_->DelAudioObserver(&first));
  ASSERT_TRUE(module_->audio_transport_->DelAudioObserver(&second));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(order.size(), 4u);
  // Both taps are called for each block in the order they were added, so even positions hold 1 and
  // odd ones 2.
  for (size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(static_cast<int>(i % 2) + 1, order[i]) << "call " << i;
}

TEST_F(JanusAudioPulseTest, MutedOutputIsSilentAtTheSpeakerWhileTheEngineStillPlays) {
  std::mutex mutex;
  std::vector<int> order;
  RecordingTap tap(1, &order, &mutex);
  module_->audio_transport_->AddAudioObserver(&tap);
  PlayOn("speaker");
  EXPECT_GT(Listen("speaker.monitor"), 7000);
  ASSERT_TRUE(module_->set_mute_output(true));
  // Gives sound that was queued before the mute time to play out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  size_t asked = engine_.play_blocks();
  EXPECT_LT(Listen("speaker.monitor"), 50);
  // Listening takes at least 300 ms of sound. With blocks of 480 samples, 10 ms each, that is
  // about 30 requests, so more than 20 leaves some room.
  EXPECT_GT(engine_.play_blocks(), asked + 20) << "the engine keeps producing its playout";
  // The tap's last block is silent as well, because mute is applied before the taps are called.
  EXPECT_EQ(std::vector<int16_t>(480, 0), tap.played());
  module_->audio_transport_->DelAudioObserver(&tap);
}

TEST_F(JanusAudioPulseTest, SwitchingTheSpeakerWhilePlayingMovesTheStream) {
  PlayOn("speaker");
  EXPECT_TRUE(module_->Playing());
  EXPECT_GT(Listen("speaker.monitor"), 7000);
  int mic_sink = PlayDeviceIndex(module_.get(), "mic");
  ASSERT_GE(mic_sink, 0);
  // Only a playout index is given; -1 stands in place of a recording device.
  ASSERT_TRUE(zelvo_rtc::SetAdmDevice(module_.get(), -1, mic_sink));
  // The test does not start playout again, so the switch itself has to carry the running stream
  // over to the new sink.
  EXPECT_TRUE(module_->Playing());
  EXPECT_GT(Listen("mic.monitor"), 7000);
  EXPECT_LT(Listen("speaker.monitor"), 50);
}

// Removes the sink under a running stream and loads it again under the same name. The log tells
// when the loss was noticed and when the device was reopened.
TEST_F(JanusAudioPulseTest, LostSpeakerIsReopenedWhenItComesBack) {
  LogCapture log;
  std::unique_ptr<webrtc::ProcessThread> process = webrtc::ProcessThread::Create("audio_process");
  // Recovery happens in the module's Process(), and in this test only the process thread calls it.
  process->RegisterModule(module_.get());
  process->Start();
  PlayOn("speaker");
  // Waits for real playout, so that the sink is lost from a stream that is running.
  ASSERT_TRUE(WaitUntil([&] { return engine_.play_blocks() >= 5; }, 5000));
  int sink_module = server_.SinkModule("speaker");
  ASSERT_GE(sink_module, 0);
  ASSERT_EQ(0, server_.Pactl("unload-module " + std::to_string(sink_module)));
  ASSERT_TRUE(WaitUntil([&] { return log.Has("OnErrorIsReported: 1, 1"); }, 5000));
  EXPECT_TRUE(module_->Playing()) << "playout stays wanted";
  // While the sink is missing the thread keeps running, and in this time no reset may be reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(log.Has("ResetPlayDevice"));

  ASSERT_GE(server_.LoadModule("module-null-sink sink_name=speaker rate=48000"), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Has("ResetPlayDevice speaker"); }, 5000));
  // Hearing the tone proves that the stream runs again on the new sink, though the test did not
  // restart it.
  EXPECT_GT(Listen("speaker.monitor"), 7000);
  // The thread must let go of the module before the fixture releases it.
  process->DeRegisterModule(module_.get());
  process->Stop();
}

// The engine's device calls over the same daemon.
class JanusDeviceAudioTest : public JanusAudioPulseTest {
 protected:
  // As a member it is constructed before SetUp() and the test body, so the configuration home is
  // in place when a test first asks for the device.
  TempConfigHome config_;
};

TEST_F(JanusDeviceAudioTest, ListsDevicesNeverPastTheCallersCount) {
  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  // A null array asks for the number of devices. A real array with a count of 0 gives 0 instead,
  // as nothing was filled in.
  EXPECT_EQ(2, device->GetAudioOutputDevices(nullptr, 0));
  EXPECT_EQ(2, device->GetAudioInputDevices(nullptr, 0));
  zelvo_rtc::IdName names[3];
  // Zeroed so that an entry that was not written reads as an empty id.
  memset(names, 0, sizeof(names));
  EXPECT_EQ(0, device->GetAudioOutputDevices(names, 0));
  EXPECT_EQ(1, device->GetAudioOutputDevices(names, 1));
  EXPECT_STREQ("", names[1].get_id()) << "entry past the count left alone";
  EXPECT_EQ(2, device->GetAudioOutputDevices(names, 3));
  std::vector<std::string> ids = {names[0].get_id(), names[1].get_id()};
  // Sorted because the check is about which devices are listed, not about their order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ((std::vector<std::string>{"mic", "speaker"}), ids);
  EXPECT_EQ(2, device->GetAudioInputDevices(names, 2));
}

TEST_F(JanusDeviceAudioTest, VolumesAreClampedAppliedAndSaved) {
  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  // The devices are chosen first, as the volume calls below act on them.
  ASSERT_TRUE(device->SetAudioDevice("mic.monitor", "speaker"));
  EXPECT_TRUE(device->SetMicrophoneVolume(50));
  EXPECT_EQ(50, GetCfgInt("Audio", "VolIn", -1));
  EXPECT_EQ(50, device->GetMicrophoneVolume());
  std::string volume;
  server_.Pactl("get-source-volume mic.monitor", &volume);
  // 50 percent of the server's full volume of 65536 is 32768. The microphone setting is saved as
  // the percentage, unlike the speaker's below.
  EXPECT_NE(std::string::npos, volume.find("32768")) << volume;

  // The speaker volume is saved on the scale up to 65536: 50 becomes 32768. 150 is clamped to 100
  // and saved as 65536, and -5 is clamped to 0. The call reports success for values outside the
  // range too.
  struct Case {
    int percent;
    int saved;
    int read_back;
  } cases[] = {{50, 32768, 50}, {150, 65536, 100}, {-5, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_TRUE(device->SetSpeakerVolume(c.percent));
    EXPECT_EQ(c.saved, GetCfgInt("Audio", "VolOut", -1)) << c.percent;
    EXPECT_EQ(c.read_back, device->GetSpeakerVolume()) << c.percent;
  }
  EXPECT_FALSE(device->SetMicrophoneBoost(1)) << "PulseAudio has no boost switch";
  EXPECT_FALSE(device->GetMicrophoneBoost());
  EXPECT_TRUE(device->set_mute_output(true));
  EXPECT_TRUE(device->mute_output());
  EXPECT_TRUE(device->set_microphone_scale(0.5f));
  EXPECT_FLOAT_EQ(0.5f, device->get_microphone_scale());
}

TEST_F(JanusDeviceAudioTest, SwitchingOnlyTheSpeakerSavesOnlyTheSpeaker) {
  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  // The text is longer than the device's name and still matches because the name begins it. The
  // empty microphone text leaves that setting alone.
  ASSERT_TRUE(device->SetAudioDevice("", "Speaker and more"));
  // The text is saved as it was given and not replaced by the name of the device found.
  EXPECT_EQ("Speaker and more", GetCfgStr("Device", "SpeakDev", ""));
  EXPECT_EQ("", GetCfgStr("Device", "MicDev", ""));
  char microphone[64], speaker[64];
  EXPECT_TRUE(device->GetAudioDevice(microphone, speaker));
  EXPECT_STREQ("", microphone);
  EXPECT_STREQ("Speaker and more", speaker);
  // A text that matches no device still reports success but saves nothing.
  EXPECT_TRUE(device->SetAudioDevice("nothing like it", nullptr)) << "unmatched: unchanged";
  EXPECT_EQ("", GetCfgStr("Device", "MicDev", ""));
}

}  // namespace

namespace {

TEST_F(JanusDeviceAudioTest, ConstructionAppliesTheSavedDevicesAndMicrophoneVolume) {
  const std::string app = std::string(getenv("XDG_CONFIG_HOME")) + "/zelvo_rtc_audio_pulse_tests";
  ASSERT_EQ(0, mkdir(app.c_str(), 0700));
  FILE* file = fopen((app + "/config.json").c_str(), "w");
  ASSERT_NE(nullptr, file);
  // Has to be on disk before Instance() is called, because the saved devices and volume are
  // applied while the device object is constructed.
  fputs("{\"Device\":{\"MicDev\":\"mic.monitor\",\"SpeakDev\":\"Speaker\"},"
        "\"Audio\":{\"VolIn\":30}}",
        file);
  fclose(file);

  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  char microphone[64], speaker[64];
  device->GetAudioDevice(microphone, speaker);
  EXPECT_STREQ("mic.monitor", microphone);
  EXPECT_STREQ("Speaker", speaker);
  std::string volume;
  server_.Pactl("get-source-volume mic.monitor", &volume);
  // 30 percent of 65536 is 19660.8, which is cut to 19660.
  EXPECT_NE(std::string::npos, volume.find("19660")) << volume;
  EXPECT_EQ(29, device->GetMicrophoneVolume()) << "19660 of 65536, truncated";
}

}  // namespace

namespace {

TEST_F(JanusDeviceAudioTest, EngineSwitchWhilePlayingMovesThePlayout) {
  // The fixture's own module makes way for the engine's.
  module_->StopPlayout();
  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  // This module belongs to the engine and is not the fixture's, so PlayOn() cannot be used and the
  // playout is set up step by step below.
  JanusAudioDeviceModule* engine_module = device->audio_module();
  ASSERT_NE(nullptr, engine_module);
  TestTransport tone(Sine(440, 12000));
  engine_module->RegisterAudioCallback(&tone);
  ASSERT_TRUE(device->SetAudioDevice(nullptr, "Speaker"));
  ASSERT_EQ(0, engine_module->InitPlayout());
  ASSERT_EQ(0, engine_module->StartPlayout());
  EXPECT_GT(Listen("speaker.monitor"), 7000);

  // Switches while the tone is playing. The test makes no further init or start call, so the tone
  // at the new sink shows that the device call moved the stream itself.
  ASSERT_TRUE(device->SetAudioDevice(nullptr, "Mic"));
  EXPECT_TRUE(engine_module->Playing());
  EXPECT_GT(Listen("mic.monitor"), 7000);
  EXPECT_LT(Listen("speaker.monitor"), 50);
  // The switch is also saved as the new speaker choice.
  EXPECT_EQ("Mic", GetCfgStr("Device", "SpeakDev", ""));
  // The tone source is a local of this test, so playout is stopped and the source detached before
  // it goes out of scope.
  engine_module->StopPlayout();
  engine_module->RegisterAudioCallback(nullptr);
}

}  // namespace
