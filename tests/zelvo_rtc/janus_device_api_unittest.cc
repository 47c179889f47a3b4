#include "zelvo_rtc/janus_device_api.h"

#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/foundation_test_util.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_config.h"

namespace zelvo_rtc {

// Reads the engine's private state.
class JanusDeviceTestPeer {
 public:
  static rtc::Thread* signal_thread(JanusDevice* device) { return device->signal_thread_; }
  static rtc::Thread* work_thread(JanusDevice* device) { return device->work_thread_.get(); }
  static bool own_signal_thread(JanusDevice* device) { return device->own_signal_thread_; }
};

namespace {

using foundation_test::TempFolder;
using foundation_test::WriteBytes;
using Peer = JanusDeviceTestPeer;

// Each case runs in a process of its own, so the engine is made fresh from the config.json
// that the case puts into its own application-data folder.
class JanusDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1); }

  void WriteConfig(const std::string& json) {
    std::string app = folder_.File("zelvo_rtc_foundation_unittests");
    ASSERT_EQ(0, mkdir(app.c_str(), 0700));
    WriteBytes(app + "/config.json", json);
  }

  // The OS name of the thread, as the thread itself reports it.
  static std::string OsName(rtc::Thread* thread) {
    return thread->Invoke<std::string>([] {
      char name[16] = "";
      pthread_getname_np(pthread_self(), name, sizeof(name));
      return std::string(name);
    });
  }

  TempFolder folder_;
};

TEST_F(JanusDeviceTest, ThreadsAreMadeOnceAndNamed) {
  JanusDevice* device = JanusDevice::Instance();
  EXPECT_EQ(device, JanusDevice::Instance());

  rtc::Thread* work = device->work_thread();
  ASSERT_NE(nullptr, work);
  EXPECT_EQ(work, device->work_thread());
  EXPECT_EQ(0u, work->name().rfind("ZVWork", 0)) << work->name();
  EXPECT_EQ(0u, OsName(work).rfind("ZVWork", 0));

  rtc::Thread* signal = device->signal_thread();
  ASSERT_NE(nullptr, signal);
  EXPECT_NE(work, signal);
  EXPECT_EQ(signal, device->signal_thread());
  EXPECT_EQ(signal, device->preview_thread());
  EXPECT_TRUE(Peer::own_signal_thread(device));
  EXPECT_EQ(0u, signal->name().rfind("ZVSignal", 0)) << signal->name();
  EXPECT_EQ(0u, OsName(signal).rfind("ZVSignal", 0));
  EXPECT_TRUE(signal->Invoke<bool>([signal] { return signal->IsCurrent(); }));
}

TEST_F(JanusDeviceTest, FirstCallsFromManyThreadsShareOneThreadEach) {
  JanusDevice* device = JanusDevice::Instance();
  const int kCallers = 16;
  std::vector<rtc::Thread*> work(kCallers), signal(kCallers);
  std::atomic<int> ready(0);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // All callers arrive at once, so unguarded creation would make several threads.
      ready.fetch_add(1);
      while (ready.load() < kCallers) {
      }
      if (i % 2) {
        work[i] = device->work_thread();
        signal[i] = device->signal_thread();
      } else {
        signal[i] = device->signal_thread();
        work[i] = device->work_thread();
      }
    });
  }
  for (auto& caller : callers)
    caller.join();
  EXPECT_EQ(1u, std::set<rtc::Thread*>(work.begin(), work.end()).size());
  EXPECT_EQ(1u, std::set<rtc::Thread*>(signal.begin(), signal.end()).size());
}

TEST_F(JanusDeviceTest, InitAdoptsTheCallingThreadInModesOneAndTwo) {
  JanusDevice* device = JanusDevice::Instance();
  rtc::Thread* made = device->signal_thread();
  ASSERT_TRUE(Peer::own_signal_thread(device));

  for (int mode : {1, 2}) {
    rtc::AutoThread host;
    EXPECT_TRUE(device->Init(mode));
    EXPECT_EQ(&host, device->signal_thread()) << mode;
    EXPECT_FALSE(Peer::own_signal_thread(device)) << mode;
  }

  // A thread the kit does not know adopts nothing; the next use makes "ZVSignal" again.
  std::thread([device] { device->Init(2); }).join();
  EXPECT_EQ(nullptr, Peer::signal_thread(device));
  rtc::Thread* again = device->signal_thread();
  ASSERT_NE(nullptr, again);
  EXPECT_TRUE(Peer::own_signal_thread(device));
  EXPECT_EQ(0u, again->name().rfind("ZVSignal", 0));
  (void)made;
}

TEST_F(JanusDeviceTest, InitZeroReplacesAnOwnedThread) {
  JanusDevice* device = JanusDevice::Instance();
  rtc::Thread* first = device->signal_thread();
  EXPECT_TRUE(device->Init(0));
  rtc::Thread* second = device->signal_thread();
  ASSERT_NE(nullptr, second);
  EXPECT_TRUE(Peer::own_signal_thread(device));
  // The new thread runs messages; the old one was deleted (the sanitizer build would report a
  // use of it or a leak).
  EXPECT_EQ(42, second->Invoke<int>([] { return 42; }));
  (void)first;
}

TEST_F(JanusDeviceTest, ClearDropsTheSignalThreadAndStopsWork) {
  JanusDevice* device = JanusDevice::Instance();
  rtc::Thread* signal = device->signal_thread();
  rtc::Thread* work = device->work_thread();
  device->Clear();
  EXPECT_EQ(nullptr, Peer::signal_thread(device));
  EXPECT_EQ(work, Peer::work_thread(device));
  EXPECT_FALSE(work->RunningForTest());
  // The made signal thread stays alive and working, unowned.
  EXPECT_EQ(7, signal->Invoke<int>([] { return 7; }));
}

TEST_F(JanusDeviceTest, ConstructionReadsSavedDevices) {
  WriteConfig("{\"Device\":{\"Camera\":\"USB Cam\",\"MicDev\":\"\"},\"Audio\":{\"VolIn\":0}}");
  JanusDevice* device = JanusDevice::Instance();
  EXPECT_EQ("USB Cam", device->default_video_device_);
  // The keys read while missing are stored with their defaults.
  EXPECT_EQ("", GetCfgStr("Device", "SpeakDev", "unset"));

  EXPECT_TRUE(device->SetDefaultVideoDevice(nullptr));
  EXPECT_EQ("USB Cam", device->default_video_device_);
  EXPECT_TRUE(device->SetDefaultVideoDevice("Other"));
  EXPECT_EQ("Other", device->default_video_device_);
  EXPECT_EQ("Other", GetCfgStr("Device", "Camera", ""));

  char microphone[64], speaker[64];
  memset(microphone, 'x', sizeof(microphone));
  memset(speaker, 'x', sizeof(speaker));
  EXPECT_TRUE(device->GetAudioDevice(microphone, speaker));
  EXPECT_STREQ("", microphone);
  EXPECT_STREQ("", speaker);
}

TEST_F(JanusDeviceTest, WithoutAudioModuleEveryCallGivesItsNeutralValue) {
  JanusDevice* device = JanusDevice::Instance();
  EXPECT_EQ(nullptr, device->audio_module());
  // Asking for the module made "ZVWork", where the module would be made.
  EXPECT_NE(nullptr, Peer::work_thread(device));
  EXPECT_FALSE(device->SetAudioDevice("mic", "speaker"));
  EXPECT_EQ(0, device->GetAudioInputDevices(nullptr, 0));
  EXPECT_EQ(0, device->GetAudioOutputDevices(nullptr, 0));
  EXPECT_FALSE(device->SetSpeakerVolume(50));
  EXPECT_EQ(0, device->GetSpeakerVolume());
  EXPECT_FALSE(device->SetMicrophoneVolume(50));
  EXPECT_FALSE(device->SetMicrophoneBoost(1));
  EXPECT_FALSE(device->GetMicrophoneBoost());
  EXPECT_FALSE(device->set_mute_output(true));
  EXPECT_FALSE(device->mute_output());
  EXPECT_FALSE(device->set_microphone_scale(2.0f));
  EXPECT_FLOAT_EQ(1.0f, device->get_microphone_scale());
  EXPECT_FALSE(SetAdmDevice(nullptr, 0, 0));
  // The factory is made without an audio module too (the voice engine comes with it), once.
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory = device->pc_factory();
  ASSERT_NE(nullptr, factory.get());
  EXPECT_TRUE(device->checkPcFactory());
  EXPECT_EQ(factory.get(), device->pc_factory().get());
  EXPECT_NE(nullptr, device->getVoiceEngine());
  factory = nullptr;
  EXPECT_NE(nullptr, device->dev_mgr()) << "the camera device manager needs no audio module";
  EXPECT_NE(nullptr, Peer::signal_thread(device)) << "the factory asks for its threads first";
  // Nothing was saved by the failed calls.
  EXPECT_EQ(-1, GetCfgInt("Audio", "VolOut", -1));
}

// Without an audio module a microphone recording fails and leaves no file; the maps start empty.
TEST_F(JanusDeviceTest, WithoutAudioModuleMicRecordingFailsAndLeavesNothing) {
  JanusDevice* device = JanusDevice::Instance();
  const std::string path = folder_.File("a.wav");
  EXPECT_EQ(0, device->StartMicRecord(path.c_str(), 16000, 1, 0));
  struct stat st;
  EXPECT_NE(0, stat(path.c_str(), &st));
  EXPECT_FALSE(device->StopMicRecord(0));
  EXPECT_FALSE(device->StopCapture(1));
  EXPECT_FALSE(device->NewSegment(1, "b.flv"));
  EXPECT_EQ(0, device->Wav2Mp3(folder_.File("missing.wav").c_str(), path.c_str(), 2, 64));
  EXPECT_FALSE(device->StopPreview());
}

TEST(Device2IdNamesTest, CountRules) {
  std::vector<cricket::Device> devices;
  for (int i = 0; i < 5; ++i)
    devices.emplace_back("name" + std::to_string(i), "id" + std::to_string(i));
  devices[4].name = std::string(70, 'n');

  struct Case {
    int count;
    int written;
  };
  // A count of 0 or less has room for no entry.
  for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{5, 5}, Case{9, 5}, Case{-3, 0}}) {
    IdName names[10];
    memset(names, 0, sizeof(names));
    EXPECT_EQ(c.written, Device2IdNames(devices, names, c.count)) << c.count;
    if (c.written > 1) {
      EXPECT_STREQ("id1", names[1].get_id());
      EXPECT_STREQ("name1", names[1].get_name());
    }
    EXPECT_STREQ("", names[c.written].get_id()) << "nothing written past the count";
  }
  IdName names[5];
  EXPECT_EQ(5, Device2IdNames(devices, names, 5));
  EXPECT_EQ(std::string(63, 'n'), names[4].get_name());
  EXPECT_EQ(0, Device2IdNames(devices, nullptr, 3));
  EXPECT_EQ(0, Device2IdNames({}, names, 3));
}

}  // namespace
}  // namespace zelvo_rtc
