/*
 * Checks the audio device that reads its microphone from one raw file and writes its speaker to
 * another. Each test names the files through the factory or the environment, creates a module, and
 * drives it in the order Init, then InitRecording or InitPlayout, then the matching start. A
 * TestTransport stands at the other end, so the samples in the files can be compared one by one
 * with those delivered or played. File names are process-wide state, which the fixture clears
 * after each test.
 */
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/audio/pulse_server.h"
#include "tests/webrtc/modules/audio_device/test_transports.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"
#include "webrtc/modules/audio_device/include/audio_device.h"

namespace webrtc {
namespace {

using audio_test::TestTransport;
using audio_test::WaitUntil;

// Gives each test a fresh directory. SetUp only forms the paths; a test that needs an input file
// writes it itself.
class FileAudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelorin-filedev-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    input_ = dir_ + "/in.pcm";
    output_ = dir_ + "/out.pcm";
  }
  void TearDown() override {
    // Names and variables left behind would turn the modules of later tests into file devices.
    FileAudioDeviceFactory::ClearFilenames();
    unsetenv("PELORIN_AUDIO_FILE_IN");
    unsetenv("PELORIN_AUDIO_FILE_OUT");
    // Not every test creates all of these; unlink just fails for an absent one. They must be gone
    // before rmdir, which needs an empty directory.
    for (const char* name : {"/in.pcm", "/out.pcm", "/raw_in.pcm", "/raw_out.pcm"})
      unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }

  std::string dir_, input_, output_;
};

TEST_F(FileAudioDeviceTest, MicrophoneDeliversTheFileExactlyThenSilence) {
  // 25 blocks of 480 samples, a quarter of a second at 48 kHz.
  std::vector<int16_t> given(25 * 480);
  for (size_t i = 0; i < given.size(); ++i)
    given[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  FILE* file = fopen(input_.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(given.size(), fwrite(given.data(), 2, given.size(), file));
  // Closing flushes the buffered samples, so the device finds the whole file.
  fclose(file);

  FileAudioDeviceFactory::SetFilenamesToUse(input_.c_str(), "");
  rtc::scoped_refptr<AudioDeviceModule> adm =
      CreateAudioDeviceModule(1, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_TRUE(adm);
  AudioDeviceModule::AudioLayer layer;
  ASSERT_EQ(0, adm->ActiveAudioLayer(&layer));
  EXPECT_EQ(AudioDeviceModule::kDummyAudio, layer);
  TestTransport transport;
  ASSERT_EQ(0, adm->RegisterAudioCallback(&transport));
  ASSERT_EQ(0, adm->Init());
  EXPECT_EQ(-1, adm->StartRecording()) << "not initialised";
  ASSERT_EQ(0, adm->InitRecording());
  const std::string raw = dir_ + "/raw_in.pcm";
  // Opened before recording starts and closed after it stops, so the raw copy misses neither the
  // first nor the last block.
  ASSERT_EQ(0, adm->StartRawInputFileRecording(raw.c_str()));
  ASSERT_EQ(0, adm->StartRecording());
  // The file lasts 25 blocks, so waiting for 30 yields at least five blocks from past its end.
  ASSERT_TRUE(WaitUntil([&] { return transport.record_blocks() >= 30; }, 5000));
  ASSERT_EQ(0, adm->StopRecording());
  ASSERT_EQ(0, adm->StopRawInputFileRecording());
  EXPECT_EQ(480u, transport.record_frames());
  EXPECT_EQ(48000u, transport.record_rate());

  std::vector<int16_t> got = transport.recorded();
  // std::equal below reads as many samples from got as given holds, so the length has to be
  // assured first.
  ASSERT_GE(got.size(), 30u * 480);
  EXPECT_TRUE(std::equal(given.begin(), given.end(), got.begin()));
  for (size_t i = given.size(); i < got.size(); ++i)
    ASSERT_EQ(0, got[i]) << "sample " << i << " past the end of the file";
  EXPECT_EQ(got, ReadRaw(raw)) << "the raw input recording holds every delivered block";
}

TEST_F(FileAudioDeviceTest, SpeakerWritesExactlyWhatWasPlayed) {
  FileAudioDeviceFactory::SetFilenamesToUse("", output_.c_str());
  rtc::scoped_refptr<AudioDeviceModule> adm =
      CreateAudioDeviceModule(1, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_TRUE(adm);
  // A ramp, 0, 3, 6 and so on, makes neighbouring samples differ, so a gap or a repeat in the file
  // is visible.
  TestTransport transport([](size_t n) { return static_cast<int16_t>(n * 3); });
  adm->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, adm->Init());
  ASSERT_EQ(0, adm->InitPlayout());
  ASSERT_EQ(0, adm->StartPlayout());
  EXPECT_TRUE(adm->Playing());
  ASSERT_TRUE(WaitUntil([&] { return transport.play_blocks() >= 20; }, 5000));
  ASSERT_EQ(0, adm->StopPlayout());
  EXPECT_FALSE(adm->Playing());
  // Read after StopPlayout, when no further block can be added to either side of the comparison.
  std::vector<int16_t> written = ReadRaw(output_);
  EXPECT_EQ(transport.played(), written);
  // Playout is written in whole blocks of 480 samples; a remainder would mean a cut block.
  EXPECT_EQ(0u, written.size() % 480);
}

// Both sides share the device's thread: either one stops, restarts and rereads its file while
// the other keeps its pace.
TEST_F(FileAudioDeviceTest, EachSideStopsAndRestartsWhileTheOtherRuns) {
  std::vector<int16_t> given(4 * 480);
  // The values run from 1 to 1920 and are never zero, so they cannot be confused with the silence
  // after the end of the file.
  for (size_t i = 0; i < given.size(); ++i) given[i] = static_cast<int16_t>(i + 1);
  FILE* file = fopen(input_.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(given.size(), fwrite(given.data(), 2, given.size(), file));
  fclose(file);
  FileAudioDeviceFactory::SetFilenamesToUse(input_.c_str(), output_.c_str());
  rtc::scoped_refptr<AudioDeviceModule> adm =
      CreateAudioDeviceModule(1, AudioDeviceModule::kDummyAudio);
  ASSERT_TRUE(adm);
  TestTransport transport([](size_t n) { return static_cast<int16_t>(n % 1000); });
  adm->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, adm->Init());
  ASSERT_EQ(0, adm->InitPlayout());
  ASSERT_EQ(0, adm->StartPlayout());
  ASSERT_EQ(0, adm->InitRecording());
  ASSERT_EQ(0, adm->StartRecording());
  // Five blocks take the microphone past its four-block file, so the restart below has to go back
  // to the beginning to deliver data again.
  ASSERT_TRUE(WaitUntil([&] { return transport.record_blocks() >= 5; }, 5000));

  ASSERT_EQ(0, adm->StopRecording());
  EXPECT_FALSE(adm->Recording());
  EXPECT_TRUE(adm->Playing());
  const size_t recorded = transport.record_blocks(), played = transport.play_blocks();
  ASSERT_TRUE(WaitUntil([&] { return transport.play_blocks() >= played + 10; }, 5000))
      << "playout stopped with the microphone";
  // Ten more blocks were played meanwhile, which gave a microphone still running ample time to
  // raise this count.
  EXPECT_EQ(recorded, transport.record_blocks());

  // Only the samples are dropped; the block count runs on, which is why the next wait is relative
  // to recorded.
  transport.ClearRecorded();
  ASSERT_EQ(0, adm->InitRecording());
  ASSERT_EQ(0, adm->StartRecording());
  // Four new blocks are 1920 samples, exactly the length of the file.
  ASSERT_TRUE(WaitUntil([&] { return transport.record_blocks() >= recorded + 4; }, 5000));
  ASSERT_EQ(0, adm->StopPlayout());
  EXPECT_TRUE(adm->Recording());
  const size_t after = transport.record_blocks();
  ASSERT_TRUE(WaitUntil([&] { return transport.record_blocks() >= after + 10; }, 5000))
      << "the microphone stopped with the playout";
  ASSERT_EQ(0, adm->StopRecording());

  std::vector<int16_t> again = transport.recorded();
  ASSERT_GE(again.size(), given.size());
  EXPECT_TRUE(std::equal(given.begin(), given.end(), again.begin()))
      << "a restarted microphone reads its file from the beginning";
  std::vector<int16_t> written = ReadRaw(output_);
  // Covers the whole playout, including the blocks played while the microphone was stopped and
  // restarted.
  EXPECT_EQ(transport.played(), written) << "playout written whole across the other side's stop";
  EXPECT_EQ(0, adm->Terminate());
}

TEST_F(FileAudioDeviceTest, EnvironmentMakesTheFileDeviceAndListsOneDeviceEachWay) {
  // Only the output is named, yet each direction is expected to list one device.
  setenv("PELORIN_AUDIO_FILE_OUT", output_.c_str(), 1);
  rtc::scoped_refptr<AudioDeviceModule> adm =
      CreateAudioDeviceModule(1, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_TRUE(adm);
  AudioDeviceModule::AudioLayer layer;
  adm->ActiveAudioLayer(&layer);
  EXPECT_EQ(AudioDeviceModule::kDummyAudio, layer);
  EXPECT_EQ(1, adm->PlayoutDevices());
  EXPECT_EQ(1, adm->RecordingDevices());
  char name[kAdmMaxDeviceNameSize], id[kAdmMaxGuidSize];
  EXPECT_EQ(0, adm->PlayoutDeviceName(0, name, id));
  EXPECT_STREQ("file-output", id);
  EXPECT_EQ(-1, adm->RecordingDeviceName(1, name, id));
  EXPECT_EQ(-1, adm->SetLoudspeakerStatus(true)) << "no loudspeaker routing here";

  // Names given in code win over the environment.
  FileAudioDeviceFactory::SetFilenamesToUse("a", "b");
  std::string in, out;
  ASSERT_TRUE(FileAudioDeviceFactory::GetFilenames(&in, &out));
  EXPECT_EQ("a", in);
  EXPECT_EQ("b", out);
}

// A missing input does not prevent the module from being created; the error is expected from
// StartRecording, which must also leave the module not recording.
TEST_F(FileAudioDeviceTest, MissingInputFileRefusesToStart) {
  FileAudioDeviceFactory::SetFilenamesToUse((dir_ + "/absent.pcm").c_str(), "");
  rtc::scoped_refptr<AudioDeviceModule> adm =
      CreateAudioDeviceModule(1, AudioDeviceModule::kDummyAudio);
  ASSERT_TRUE(adm);
  adm->Init();
  adm->InitRecording();
  EXPECT_EQ(-1, adm->StartRecording());
  EXPECT_FALSE(adm->Recording());
}

}  // namespace
}  // namespace webrtc
