/*
 * Checks the module that wraps a platform audio device module and adds device lookup, recovery of
 * lost devices, gain and mute. A scripted platform module notes the device operations it receives,
 * so the tests can tell what was passed on and in which order. Errors start at the platform;
 * Process() on the wrapper passes them to the registered observer and tries to reopen a wanted
 * device by its key. The fixture connects the parts through SetADM(), and single tests change the
 * device lists or the start result to steer what happens.
 */
#include "zelvo_rtc/janus_audio_device_module.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/audio/log_capture.h"
#include "webrtc/base/refcount.h"
#include "webrtc/modules/audio_device/audio_device_module_base.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"

namespace {

// A platform module with a device list the test sets, noting every device operation.
class ScriptedAdm : public webrtc::AudioDeviceModuleBase {
 public:
  ScriptedAdm() : AudioDeviceModuleBase(1, kDummyAudio) {}

  using Devices = std::vector<std::pair<std::string, std::string>>;  // name, unique id
  // The position in a list is the device index, so inserting or erasing an entry renumbers those
  // after it, as plugging devices does.
  Devices play_devices;
  Devices record_devices;
  std::vector<std::string> calls;
  // Shared by both start calls. A value other than 0 makes them fail and leaves the stream marked
  // as stopped.
  int32_t start_result = 0;
  bool playing = false;
  bool recording = false;
  bool play_initialized = false;
  bool record_initialized = false;

  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return static_cast<int16_t>(play_devices.size()); }
  int16_t RecordingDevices() override { return static_cast<int16_t>(record_devices.size()); }
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* guid) override {
    return Name(play_devices, index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char* name, char* guid) override {
    return Name(record_devices, index, name, guid);
  }
  // The call is noted even when the index is out of range and -1 is returned.
  int32_t SetPlayoutDevice(uint16_t index) override {
    return Note("SetPlayoutDevice " + std::to_string(index),
                index < play_devices.size() ? 0 : -1);
  }
  // The word "type" in the note tells this overload from the one that takes an index.
  int32_t SetPlayoutDevice(WindowsDeviceType type) override {
    return Note("SetPlayoutDevice type " + std::to_string(type), 0);
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    return Note("SetRecordingDevice " + std::to_string(index),
                index < record_devices.size() ? 0 : -1);
  }
  int32_t SetRecordingDevice(WindowsDeviceType type) override {
    return Note("SetRecordingDevice type " + std::to_string(type), 0);
  }
  int32_t PlayoutIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t InitPlayout() override {
    // Stays set once initialised; stopping the stream does not clear it.
    play_initialized = true;
    return Note("InitPlayout", 0);
  }
  bool PlayoutIsInitialized() const override { return play_initialized; }
  int32_t RecordingIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t InitRecording() override {
    record_initialized = true;
    return Note("InitRecording", 0);
  }
  bool RecordingIsInitialized() const override { return record_initialized; }
  int32_t StartPlayout() override {
    // Set from the result before the call is noted, so a failed start also clears a flag that was
    // true.
    playing = start_result == 0;
    return Note("StartPlayout", start_result);
  }
  int32_t StopPlayout() override {
    playing = false;
    return Note("StopPlayout", 0);
  }
  bool Playing() const override { return playing; }
  int32_t StartRecording() override {
    recording = start_result == 0;
    return Note("StartRecording", start_result);
  }
  int32_t StopRecording() override {
    recording = false;
    return Note("StopRecording", 0);
  }
  bool Recording() const override { return recording; }

  // Raises an error as a lost device would. The tests run Process() before they look at what the
  // observer got.
  void Lose(webrtc::AudioDeviceObserver::ErrorCode error) { ReportError(error); }
  // Feeds one mono block at 48 kHz into the capture path. With one channel the number of samples
  // is also the number of frames.
  uint32_t Capture(const std::vector<int16_t>& block) {
    return DeliverRecordedData(block.data(), block.size(), 1, 48000, 0, 0);
  }

 private:
  // Records the call and hands the result back, so an override can note and return in one
  // statement.
  int32_t Note(const std::string& call, int32_t result) {
    calls.push_back(call);
    return result;
  }
  // Fills both texts for one entry. snprintf cuts a long text to the size of the field and always
  // ends it with a zero; an index past the list gives -1 and leaves both fields alone.
  static int32_t Name(const Devices& devices, uint16_t index, char* name, char* guid) {
    if (index >= devices.size())
      return -1;
    snprintf(name, webrtc::kAdmMaxDeviceNameSize, "%s", devices[index].first.c_str());
    snprintf(guid, webrtc::kAdmMaxGuidSize, "%s", devices[index].second.c_str());
    return 0;
  }
};

class ErrorObserver : public webrtc::AudioDeviceObserver {
 public:
  void OnErrorIsReported(const ErrorCode error) override { errors.push_back(error); }
  void OnWarningIsReported(const WarningCode warning) override { warnings.push_back(warning); }
  std::vector<int> errors;
  std::vector<int> warnings;
};

// The public constructor lets the fixture build the module directly and choose its platform module
// through SetADM(), without Create().
class TestModule : public JanusAudioDeviceModule {
 public:
  TestModule() {}
};

class JanusAudioDeviceModuleTest : public ::testing::Test {
 protected:
  JanusAudioDeviceModuleTest()
      : platform_(new rtc::RefCountedObject<ScriptedAdm>()),
        module_(new rtc::RefCountedObject<TestModule>()) {
    // The list is made for the lookup rules: the first name begins the second, the third device
    // has no unique id and the fourth has no name. An empty string begins every text, so it must
    // not count as a prefix match.
    platform_->play_devices = {{"USB Audio", "usb-1"}, {"USB Audio 2", "usb-2"},
                               {"Built-in", ""}, {"", "hdmi"}};
    platform_->record_devices = platform_->play_devices;
    EXPECT_TRUE(module_->SetADM(platform_.get()));
    module_->RegisterEventObserver(&observer_);
  }

  // The fixture's own reference keeps the platform module alive after ClearADM(), which lets a
  // test raise an error on it afterwards.
  rtc::scoped_refptr<ScriptedAdm> platform_;
  rtc::scoped_refptr<JanusAudioDeviceModule> module_;
  ErrorObserver observer_;
};

// An exact match anywhere in the list wins over an earlier prefix match. A prefix match means that
// the device's name or id begins the text asked for, not the other way round, so "Built" finds
// nothing. Each row runs against the playout and the recording list, which are equal.
TEST_F(JanusAudioDeviceModuleTest, DeviceLookupPrefersExactMatchesOverPrefixes) {
  struct Case {
    const char* text;
    int index;
  } cases[] = {
      {"USB Audio 2", 1},          // exact name, though "USB Audio" begins it
      {"usb-2", 1},                // exact unique id
      {"USB Audio", 0},            // exact
      {"USB Audio 2 (front)", 0},  // no exact match: the first device that begins the text
      {"Built-in Speakers", 2},    // a name followed by more characters
      {"hdmi-out", 3},             // id prefix of a device without a name
      {"Built", -1},               // shorter than every name and id
      {"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.index, PlayDeviceIndex(module_.get(), c.text)) << (c.text ? c.text : "null");
    EXPECT_EQ(c.index, RecordDeviceIndex(module_.get(), c.text)) << (c.text ? c.text : "null");
  }
  EXPECT_EQ(-1, PlayDeviceIndex(nullptr, "usb-1"));
  // With no devices left even a text that matched before gives -1.
  platform_->play_devices.clear();
  EXPECT_EQ(-1, PlayDeviceIndex(module_.get(), "usb-1"));
}

// Playing() on the wrapper tells what its caller wants, while the scripted flag tells what the
// platform does. The test sets the two apart to see which calls are passed on.
TEST_F(JanusAudioDeviceModuleTest, WantedStateAndInitialisationWrapThePlatform) {
  EXPECT_EQ(0, module_->InitPlayout());
  EXPECT_EQ(0, module_->InitPlayout()) << "already initialised: not asked again";
  EXPECT_EQ(1, std::count(platform_->calls.begin(), platform_->calls.end(), "InitPlayout"));

  platform_->start_result = -1;
  EXPECT_EQ(-1, module_->StartPlayout());
  // A failed start must not leave playout marked as wanted.
  EXPECT_FALSE(module_->Playing());
  platform_->start_result = 0;
  // The flag is set by hand, so the platform runs although the wrapper's own start failed. The
  // next start then has to succeed without any platform call.
  platform_->playing = true;  // already running on the platform
  platform_->calls.clear();
  EXPECT_EQ(0, module_->StartPlayout());
  EXPECT_TRUE(module_->Playing());
  EXPECT_TRUE(platform_->calls.empty()) << "a running platform is not started again";
  EXPECT_EQ(0, module_->StopPlayout());
  EXPECT_FALSE(module_->Playing());

  EXPECT_EQ(0, module_->SetPlayoutDevice(webrtc::AudioDeviceModule::kDefaultCommunicationDevice));
  EXPECT_EQ(0, module_->SetRecordingDevice(webrtc::AudioDeviceModule::kDefaultCommunicationDevice));
  // The recording call came last, so the playout call is the entry before it. The note shows that
  // the special value went to the overload for types.
  EXPECT_EQ("SetPlayoutDevice type -2", platform_->calls[platform_->calls.size() - 2]);
  EXPECT_EQ("SetRecordingDevice type -2", platform_->calls.back());
}

// Follows one lost microphone through its absence, a failed restart and a successful one. Each
// Process() call stands for one round of the recovery, and the noted calls are cleared between the
// stages so that each check sees its own stage only.
TEST_F(JanusAudioDeviceModuleTest, RecoveryReopensTheChosenDeviceOnceItIsBack) {
  LogCapture log;
  ASSERT_EQ(0, module_->SetRecordingDevice(static_cast<uint16_t>(1)));  // key "usb-2"
  module_->InitRecording();
  ASSERT_EQ(0, module_->StartRecording());

  // The device leaves the list before the error is raised, so the lookup by key fails when
  // Process() runs.
  platform_->record_devices.erase(platform_->record_devices.begin() + 1);
  platform_->Lose(webrtc::AudioDeviceObserver::kRecordingError);
  platform_->calls.clear();
  module_->Process();
  EXPECT_EQ(std::vector<int>{webrtc::AudioDeviceObserver::kRecordingError}, observer_.errors);
  EXPECT_TRUE(log.Has("OnErrorIsReported: 0, 1"));
  // The reset stays pending while the device is absent, and rounds like this one must not touch
  // the platform.
  module_->Process();
  EXPECT_TRUE(platform_->calls.empty()) << "nothing happens while the device is absent";

  // Back, at another place in the list; the first restart fails and is retried.
  platform_->record_devices.insert(platform_->record_devices.begin(), {"USB Audio 2", "usb-2"});
  // The device can be found again but does not start. The reset must stay pending, and the success
  // message must not be logged yet.
  platform_->start_result = -1;
  module_->Process();
  EXPECT_FALSE(log.Has("ResetRecordDevice"));
  platform_->start_result = 0;
  platform_->calls.clear();
  module_->Process();
  // The stream is stopped before another device is set, then initialised and started. The index is
  // now 0 where 1 was chosen, which shows that the device is found by its key and not by its old
  // position.
  EXPECT_EQ((std::vector<std::string>{"StopRecording", "SetRecordingDevice 0", "InitRecording",
                                      "StartRecording"}),
            platform_->calls);
  EXPECT_TRUE(log.Has("ResetRecordDevice usb-2"));
  platform_->calls.clear();
  module_->Process();
  EXPECT_TRUE(platform_->calls.empty()) << "the reset is done";
  EXPECT_TRUE(module_->Recording());
}

// Goes through three errors: a wanted device whose key is its name, a stream that was not started,
// and a started stream for which no device was chosen. Only the first leads to a reopening.
TEST_F(JanusAudioDeviceModuleTest, ErrorsWhileNotWantedOrWithoutAKeyReopenNothing) {
  // Wanted, but chosen by name only (no unique id): the name is the key.
  ASSERT_EQ(0, module_->SetPlayoutDevice(static_cast<uint16_t>(2)));
  ASSERT_EQ(0, module_->StartPlayout());
  platform_->Lose(webrtc::AudioDeviceObserver::kPlayoutError);
  platform_->calls.clear();
  module_->Process();
  // Device 2 has an empty unique id, so its name "Built-in" has to serve for finding it again.
  EXPECT_EQ((std::vector<std::string>{"StopPlayout", "SetPlayoutDevice 2", "InitPlayout",
                                      "StartPlayout"}),
            platform_->calls);

  // Recording never wanted: the error is passed on and sets nothing.
  platform_->Lose(webrtc::AudioDeviceObserver::kRecordingError);
  platform_->calls.clear();
  // Two rounds, so that a reset left pending by the first would show up in the second.
  module_->Process();
  module_->Process();
  EXPECT_TRUE(platform_->calls.empty());
  // One error came from playout and one from recording: the observer is told even when nothing is
  // reopened.
  EXPECT_EQ(2u, observer_.errors.size());

  // Wanted on the default device (no key): never re-opened this way.
  module_->StartRecording();
  platform_->Lose(webrtc::AudioDeviceObserver::kRecordingError);
  platform_->calls.clear();
  module_->Process();
  EXPECT_TRUE(platform_->calls.empty());

  module_->OnWarningIsReported(webrtc::AudioDeviceObserver::kPlayoutWarning);
  EXPECT_EQ(std::vector<int>{webrtc::AudioDeviceObserver::kPlayoutWarning}, observer_.warnings);
}

TEST_F(JanusAudioDeviceModuleTest, WithoutAPlatformModuleEveryCallFailsQuietly) {
  module_->ClearADM();
  // Clearing again with no platform module left must be harmless.
  module_->ClearADM();
  EXPECT_EQ(-1, module_->Init());
  EXPECT_EQ(-1, module_->PlayoutDevices());
  EXPECT_EQ(-1, module_->SetPlayoutDevice(static_cast<uint16_t>(0)));
  EXPECT_EQ(-1, module_->StartRecording());
  EXPECT_EQ(-1, module_->SetSpeakerVolume(5));
  EXPECT_EQ(-1, module_->StartRawInputFileRecording("/dev/null"));
  EXPECT_FALSE(module_->PlayoutIsInitialized());
  // Process() reports success and the wait stays positive, so a process thread that serves this
  // module is not made to call it again without pause.
  EXPECT_EQ(0, module_->Process());
  EXPECT_GT(module_->TimeUntilNextProcess(), 0);
  EXPECT_EQ(-1, PlayDeviceIndex(module_.get(), "usb-1"));
  EXPECT_FALSE(module_->SetADM(nullptr));
  // The released platform no longer reaches this module.
  platform_->Lose(webrtc::AudioDeviceObserver::kPlayoutError);
  // Gives the released platform its round to report the error. Were the wrapper still registered
  // there, the observer would receive it.
  platform_->Process();
  EXPECT_TRUE(observer_.errors.empty());

  // The names are kept by the factory's static functions and not by the platform module, so this
  // works without one.
  module_->SetFileSource(0, "in.pcm", "out.pcm");
  std::string in, out;
  EXPECT_TRUE(webrtc::FileAudioDeviceFactory::GetFilenames(&in, &out));
  EXPECT_EQ("in.pcm", in);
  EXPECT_EQ("out.pcm", out);
  // The names are static and would otherwise remain set for later tests.
  webrtc::FileAudioDeviceFactory::ClearFilenames();
  module_ = nullptr;  // the destructor copes with the missing platform module too
}

TEST_F(JanusAudioDeviceModuleTest, CapturedBlocksPassTheGainAndTapsOfTheModule) {
  class Sink : public webrtc::AudioTransport {
   public:
    int32_t RecordedDataIsAvailable(const void* samples, const size_t, const size_t,
                                    const size_t, const uint32_t, const uint32_t,
                                    const int32_t, const uint32_t, const bool,
                                    uint32_t&) override {
      // One sample is enough to show the gain; the captured blocks start with 1000.
      first = *static_cast<const int16_t*>(samples);
      return 0;
    }
    int32_t NeedMorePlayData(const size_t, const size_t, const size_t, const uint32_t, void*,
                             size_t&, int64_t*, int64_t*) override {
      return 0;
    }
    int16_t first = 0;
  } sink;
  LogCapture log;
  module_->RegisterAudioCallback(&sink);
  EXPECT_TRUE(module_->set_microphone_scale(2.0f));
  // The logged change also shows that the gain starts at 1.
  EXPECT_TRUE(log.Has("set_microphone_scale 1->2"));
  EXPECT_FLOAT_EQ(2.0f, module_->get_microphone_scale());
  platform_->Capture({1000, 0});
  // 1000 captured at a gain of 2 arrives as 2000, so the block went through the wrapper's
  // transport on its way to the sink.
  EXPECT_EQ(2000, sink.first);
  EXPECT_FALSE(module_->mute_output());
  EXPECT_TRUE(module_->set_mute_output(true));
  EXPECT_TRUE(log.Has("set_mute_output 0->1"));
  EXPECT_TRUE(module_->mute_output());
  module_->RegisterAudioCallback(nullptr);
  platform_->Capture({1000, 0});
  EXPECT_EQ(2000, sink.first) << "the engine's transport is gone";
}

}  // namespace
