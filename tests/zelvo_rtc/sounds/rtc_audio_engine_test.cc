// Sounds from WAV and MP3 files made by sox and lame, played through the engine's voice engine
// into the file speaker and measured there.
#include <stdlib.h>

#include <math.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/video/temp_config_home.h"
#include "tests/fixtures/voice/audio_test_util.h"
#include "tests/zelvo_rtc/audio/log_capture.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "zelvo_rtc/RTCAudioEngine.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"

namespace {

using voice_test::Shell;

const int kSpeakerRate = 48000;
// 480 samples, the unit in which positions and lengths of the output are counted below.
const size_t kBlock = kSpeakerRate / 100;  // 10 ms

// Power of one frequency in a signal (Goertzel), normalised by its length.
double PowerAt(const std::vector<int16_t>& s, double frequency) {
  // Correlates the signal with a cosine and a sine, so the phase of the tone doesn't matter. A
  // sine of amplitude A at this frequency gives about A * A / 4 for any length long enough to hold
  // many periods, which makes slices comparable. An empty signal gives 0.
  double re = 0, im = 0;
  const double w = 2 * M_PI * frequency / kSpeakerRate;
  for (size_t i = 0; i < s.size(); ++i) {
    re += s[i] * cos(w * i);
    im += s[i] * sin(w * i);
  }
  return s.empty() ? 0 : (re * re + im * im) / (static_cast<double>(s.size()) * s.size());
}

// The 10 ms blocks of the speaker output that carry sound.
struct Activity {
  std::vector<bool> loud;
  // Block indices, both -1 when no block is loud.
  int first = -1;
  int last = -1;
  int count = 0;
  // The longest run of quiet blocks between first and last.
  int longest_gap = 0;
};

// A block is loud when its RMS exceeds the threshold. Samples after the last full block are
// ignored: 1000 samples make two blocks and leave 40 unread.
Activity Measure(const std::vector<int16_t>& out, double threshold = 300) {
  Activity a;
  for (size_t b = 0; (b + 1) * kBlock <= out.size(); ++b) {
    bool loud = voice_test::Rms(&out[b * kBlock], kBlock) > threshold;
    a.loud.push_back(loud);
    if (loud) {
      if (a.first < 0)
        a.first = static_cast<int>(b);
      a.last = static_cast<int>(b);
      ++a.count;
    }
  }
  int gap = 0;
  // Starts at the first loud block and ends at the last, so silence before and after the sound is
  // no gap. With no loud block, first is -1 and the loop is skipped.
  for (int b = a.first; b >= 0 && b <= a.last; ++b) {
    gap = a.loud[b] ? 0 : gap + 1;
    a.longest_gap = std::max(a.longest_gap, gap);
  }
  return a;
}

// Clamps to the samples there are: a negative start becomes block 0, and a range beyond the end
// comes back shorter or empty. Callers can therefore pass a.first + 5 without checking that a
// sound was found.
std::vector<int16_t> Slice(const std::vector<int16_t>& out, int first_block, int blocks) {
  size_t begin = static_cast<size_t>(std::max(first_block, 0)) * kBlock;
  size_t end = std::min(out.size(), begin + static_cast<size_t>(blocks) * kBlock);
  return begin < end ? std::vector<int16_t>(out.begin() + begin, out.begin() + end)
                     : std::vector<int16_t>();
}

// Finish callbacks as they arrive.
struct Finished {
  // Guards calls, which the engine's callback fills while the test thread polls the count.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> calls;
  static void Callback(int id, const char* path, void* user) {
    Finished* self = static_cast<Finished*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    // The path is copied into a string, so the record doesn't depend on how long the engine's
    // pointer stays valid. Null becomes an empty string, because a std::string can't be built from
    // a null pointer.
    self->calls.emplace_back(id, path ? path : "");
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
  size_t CountFor(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& call : calls)
      n += call.first == id;
    return n;
  }
};

// Tests the condition about every 10 ms and once more after the time is up, so a change during the
// last sleep still counts. Time spent inside the condition isn't counted in ms.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class RTCAudioEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = voice_test::TempDir("sounds");
    out_ = dir_ + "/speaker.pcm";
    // The file devices are chosen through the environment, so the variables are set before the
    // first call that fetches the engines.
    unsetenv("PELORIN_AUDIO_FILE_IN");
    setenv("PELORIN_AUDIO_FILE_OUT", out_.c_str(), 1);
    engine_ = RTCAudioEngine::Instance();
    ASSERT_NE(nullptr, engine_);
    voice_engine_ = zelvo_rtc::JanusDevice::Instance()->getVoiceEngine();
    ASSERT_NE(nullptr, voice_engine_);
    // GetInterface adds a reference that has to be given back with Release before the voice engine
    // goes away.
    base_ = webrtc::VoEBase::GetInterface(voice_engine_);
  }
  // The library's own teardown order: the sound engine, then the media engine, whose
  // "ZVWork" ends with it (and frees what OpenSSL keeps per thread).
  void TearDown() override {
    // The idle channel is deleted through base_, so this comes before the Release. The null checks
    // after it serve a test that has already taken the engine down itself.
    StopSpeaker();
    if (base_)
      base_->Release();
    if (engine_)
      engine_->destory();
    zelvo_rtc::JanusDevice::Instance()->Clear();
    Shell("rm -rf " + dir_);
  }

  // Keeps the speaker running with an idle channel of its own, so that a pause or the space
  // between two sounds shows as silence in the output instead of a stopped device.
  void StartSpeaker() {
    keep_alive_ = base_->CreateChannel();
    ASSERT_GE(keep_alive_, 0);
    ASSERT_EQ(0, base_->StartPlayout(keep_alive_));
  }
  void StopSpeaker() {
    // Makes a second call harmless: SpeakerOutput stops the speaker during a test and TearDown
    // does so again.
    if (keep_alive_ >= 0) {
      base_->StopPlayout(keep_alive_);
      base_->DeleteChannel(keep_alive_);
      keep_alive_ = -1;
    }
  }
  // Everything the speaker played; stops it first so the file is complete.
  std::vector<int16_t> SpeakerOutput() {
    StopSpeaker();
    // Other channels can keep the device running, so a test waits until its sounds are gone before
    // it asks for the output.
    EXPECT_TRUE(WaitUntil([&] { return !base_->audio_device_module()->Playing(); }, 3000));
    return voice_test::ReadRaw(out_);
  }

  // Generates a 16-bit file with sox; synth holds the effects, such as "synth 0.6 sine 440 vol
  // 0.3" for 0.6 seconds of a quiet tone.
  std::string Wav(const std::string& name, const std::string& synth, int rate = 16000,
                  int channels = 1) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(Shell("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                      " -b 16 " + path + " " + synth))
        << path;
    return path;
  }
  std::string Mp3(const std::string& name, const std::string& synth, int rate = 44100) {
    // The source is named after the MP3 with a suffix, so both files can lie in the same
    // directory.
    std::string wav = Wav(name + ".src.wav", synth, rate);
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(Shell("lame --quiet -b 128 " + wav + " " + path)) << path;
    return path;
  }
  // The engine answers a duration of 0 for an id it no longer knows, which serves here as the sign
  // that the sound has been removed.
  bool WaitGone(int id, int ms = 5000) {
    return WaitUntil([&] { return engine_->getDuration(id) == 0; }, ms);
  }

  TempConfigHome config_home_;
  std::string dir_;
  std::string out_;
  RTCAudioEngine* engine_ = nullptr;
  webrtc::VoiceEngine* voice_engine_ = nullptr;
  webrtc::VoEBase* base_ = nullptr;
  int keep_alive_ = -1;
};

TEST_F(RTCAudioEngineTest, WavAndMp3SoundsPlayTheirToneForTheirLengthAndEndOnce) {
  struct Case {
    const char* name;
    bool mp3;
    int rate;
    double frequency;
  } cases[] = {
      {"tone.wav", false, 16000, 440},
      {"stereo.wav", false, 44100, 660},
      {"tone.mp3", true, 44100, 550},
      {"tone16.mp3", true, 16000, 770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string synth = "synth 0.6 sine " + std::to_string(static_cast<int>(c.frequency)) +
                        " vol 0.3";
    // WAV files at 44100 Hz are made with two channels, so the stereo path is covered too; the MP3
    // sources are mono.
    std::string path = c.mp3 ? Mp3(c.name, synth, c.rate)
                             : Wav(c.name, synth, c.rate, c.rate == 44100 ? 2 : 1);
    StartSpeaker();
    Finished finished;
    int id = engine_->play2d(path.c_str(), false, 1.0f);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(engine_->setFinishCallback(id, &Finished::Callback, &finished));
    if (!c.mp3)
      EXPECT_NEAR(600, engine_->getDuration(id), 1);
    // The callback and the removal from the map are separate steps, so both are awaited. The extra
    // 100 ms afterwards give a wrong second callback time to arrive before the count is checked.
    ASSERT_TRUE(WaitUntil([&] { return finished.count() > 0; }, 5000));
    ASSERT_TRUE(WaitGone(id));
    SleepMs(100);
    std::vector<int16_t> out = SpeakerOutput();
    ASSERT_EQ(1u, finished.count());
    EXPECT_EQ(id, finished.calls[0].first);
    EXPECT_EQ(path, finished.calls[0].second);

    Activity a = Measure(out);
    // 60 blocks of tone; an MP3 carries the encoder's delay and padding too.
    EXPECT_NEAR(60, a.last - a.first + 1, c.mp3 ? 8 : 3);
    EXPECT_LE(a.longest_gap, 1);
    // Skips the first 50 ms and takes 400 ms, which stays inside the 600 ms tone and keeps its
    // edges out of the frequency estimate.
    std::vector<int16_t> tone = Slice(out, a.first + 5, 40);
    EXPECT_NEAR(c.frequency, voice_test::DominantFrequency(tone, kSpeakerRate), 10);
    EXPECT_EQ(0, engine_->getDuration(id)) << "an ended sound leaves the map";
  }
}

TEST_F(RTCAudioEngineTest, DurationsOfFilesAndSoundsWithoutPlaying) {
  std::string wav = Wav("d.wav", "synth 1.25 sine 440");
  std::string mp3 = Mp3("d.mp3", "synth 3 sine 440");
  EXPECT_NEAR(1250, engine_->getFileDuration(wav.c_str()), 1);
  // The MP3's length as its headers state it, at the file's own rate (LAME adds a frame or two).
  EXPECT_NEAR(3000, engine_->getFileDuration(mp3.c_str()), 60);
  EXPECT_EQ(0, engine_->getFileDuration((dir_ + "/missing.wav").c_str()));
  // Ids that name no sound are answered with 0 or false, which other tests rely on when they ask
  // about a sound that has ended.
  EXPECT_EQ(0, engine_->getDuration(12345));
  EXPECT_EQ(0, engine_->getCurrentTime(12345));
  EXPECT_EQ(0, engine_->setCurrentTime(12345, 100));
  EXPECT_FALSE(engine_->setFinishCallback(12345, &Finished::Callback, nullptr));
}

TEST_F(RTCAudioEngineTest, FilesThatCannotPlayAreRefusedWithTheirChannelDeleted) {
  LogCapture log;
  std::string wav = Wav("real.wav", "synth 0.3 sine 440");
  std::string capitals = dir_ + "/real.WAV";
  std::string bare = dir_ + "/real";
  // The copies hold valid WAV data, so their refusal depends on the name: the ending is compared
  // with regard to case and can't be left out.
  ASSERT_TRUE(Shell("cp " + wav + " " + capitals + " && cp " + wav + " " + bare));
  // A rate the voice engine's raw-PCM player does not take.
  std::string odd_rate = Wav("odd.wav", "synth 0.3 sine 440", 24000);
  for (const std::string& path : {capitals, bare, dir_ + "/missing.mp3", odd_rate}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(-1, engine_->play2d(path.c_str(), false, 1.0f));
  }
  EXPECT_TRUE(log.Has("unable to open " + capitals));
  EXPECT_TRUE(log.Has("unable to open " + bare));
  // Every refused sound gave its channel back: the next one gets the lowest free number.
  int id = engine_->play2d(wav.c_str(), true, 1.0f);
  ASSERT_GE(id, 0);
  // The first sound loops and so still holds its channel, which makes the second one take the
  // number right after it.
  int next = engine_->play2d(wav.c_str(), true, 1.0f);
  EXPECT_EQ(id + 1, next);
  engine_->stop(id);
  engine_->stop(next);
  EXPECT_TRUE(WaitGone(id));
  EXPECT_TRUE(WaitGone(next));
  // Clearing the log leaves just the lines of the next call. A stop for an id that is gone is
  // logged but isn't passed on to the work thread.
  log.Clear();
  engine_->stop(id);
  EXPECT_TRUE(log.Has("stop: " + std::to_string(id)));
  EXPECT_FALSE(log.Has("stopInWork"));
}

TEST_F(RTCAudioEngineTest, LoopingSoundStartsAgainUntilItsLoopIsCleared) {
  std::string wav = Wav("loop.wav", "synth 0.25 sine 440 vol 0.3");
  StartSpeaker();
  Finished finished;
  int id = engine_->play2d(wav.c_str(), true, 1.0f);
  ASSERT_GE(id, 0);
  engine_->setFinishCallback(id, &Finished::Callback, &finished);
  // Long enough for three full passes of 250 ms and part of a fourth.
  SleepMs(900);
  EXPECT_EQ(0u, finished.count()) << "a looping sound never reports an end";
  EXPECT_NEAR(250, engine_->getDuration(id), 1);
  EXPECT_LT(engine_->getCurrentTime(id), 260) << "the position counts from the last start";
  // Clearing the loop doesn't cut the sound: the pass under way plays to its end and then reports
  // it. Ending the fourth pass gives 4 * 25 = 100 blocks, the minimum expected below.
  engine_->setLoop(id, false);
  ASSERT_TRUE(WaitUntil([&] { return finished.count() > 0; }, 3000));
  ASSERT_TRUE(WaitGone(id));
  SleepMs(50);
  EXPECT_EQ(1u, finished.count());
  Activity a = Measure(SpeakerOutput());
  EXPECT_GE(a.last - a.first + 1, 100) << "at least four passes";
  EXPECT_LE(a.longest_gap, 1) << "passes follow each other without a break";
}

TEST_F(RTCAudioEngineTest, PauseHoldsThePositionAndLeavesAGapOfItsLength) {
  std::string wav = Wav("pause.wav", "synth 1.0 sine 440 vol 0.3");
  StartSpeaker();
  Finished finished;
  int id = engine_->play2d(wav.c_str(), false, 1.0f);
  ASSERT_GE(id, 0);
  engine_->setFinishCallback(id, &Finished::Callback, &finished);
  SleepMs(300);
  engine_->pause(id);
  float held = engine_->getCurrentTime(id);
  SleepMs(500);
  EXPECT_FLOAT_EQ(held, engine_->getCurrentTime(id)) << "a paused sound is not read";
  // The bound is well below the 300 ms slept, which leaves room for the time the playout needs to
  // get going.
  EXPECT_GT(held, 150);
  engine_->resume(id);
  ASSERT_TRUE(WaitUntil([&] { return finished.count() > 0; }, 5000));
  ASSERT_TRUE(WaitGone(id));
  SleepMs(50);
  Activity a = Measure(SpeakerOutput());
  // One second of tone is 100 loud blocks, counted without the gap, and the pause of 500 ms is 50
  // quiet ones.
  EXPECT_NEAR(100, a.count, 4) << "all of the sound was played";
  EXPECT_NEAR(50, a.longest_gap, 6) << "the pause shows as silence of its length";
}

TEST_F(RTCAudioEngineTest, SeekMovesForwardByReadingAndBackwardByReopening) {
  // 0.5 s of 440 Hz, then 0.5 s of 880 Hz.
  std::string low = Wav("low.wav", "synth 0.5 sine 440 vol 0.3");
  std::string high = Wav("high.wav", "synth 0.5 sine 880 vol 0.3");
  std::string wav = dir_ + "/two.wav";
  ASSERT_TRUE(Shell("sox " + low + " " + high + " " + wav));
  std::string mp3 = dir_ + "/two.mp3";
  ASSERT_TRUE(Shell("lame --quiet -b 128 " + wav + " " + mp3));
  for (const std::string& path : {wav, mp3}) {
    SCOPED_TRACE(path);
    StartSpeaker();
    Finished finished;
    int id = engine_->play2d(path.c_str(), false, 1.0f);
    ASSERT_GE(id, 0);
    engine_->setFinishCallback(id, &Finished::Callback, &finished);
    // Pausing right away keeps playout from moving the position between the two seeks.
    engine_->pause(id);
    // Returns the position really reached. Reading goes in whole blocks: 2048 bytes are 1024 mono
    // samples, or 64 ms at 16000 Hz, so the result can lie up to that much past the target, and 70
    // leaves a small margin.
    float reached = engine_->setCurrentTime(id, 600);
    EXPECT_GE(reached, 600);
    EXPECT_LT(reached, 600 + 70) << "forward in 2048-byte blocks";
    // Backwards: reopened, then read up to the target.
    reached = engine_->setCurrentTime(id, 550);
    EXPECT_GE(reached, 550);
    EXPECT_LT(reached, 550 + 70);
    engine_->resume(id);
    ASSERT_TRUE(WaitUntil([&] { return finished.count() > 0; }, 5000));
    ASSERT_TRUE(WaitGone(id));
    SleepMs(50);
    std::vector<int16_t> out = SpeakerOutput();
    Activity a = Measure(out);
    // About 0.45 s is left after the seek, and it is the second tone.
    EXPECT_NEAR(45, a.last - a.first + 1, path == mp3 ? 8 : 4);
    std::vector<int16_t> tone = Slice(out, a.first + 2, 30);
    // Both powers come from the same slice, so their ratio shows which tone is playing whatever
    // the volume.
    EXPECT_GT(PowerAt(tone, 880), 20 * PowerAt(tone, 440));
  }
}

TEST_F(RTCAudioEngineTest, VolumeScalesTheChannelAndTwoSoundsMix) {
  std::string low = Wav("a.wav", "synth 3 sine 440 vol 0.05");
  std::string high = Wav("b.wav", "synth 3 sine 660 vol 0.05");
  StartSpeaker();
  // Both sounds loop, so neither can end while the volume phases are running.
  int a = engine_->play2d(low.c_str(), true, 1.0f);
  int b = engine_->play2d(high.c_str(), true, 1.0f);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Phases: both at the file's level; a five times louder (0.5); a silenced (0).
  SleepMs(400);
  engine_->setVolume(a, 0.5f);
  SleepMs(400);
  engine_->setVolume(a, 0.0f);
  SleepMs(400);
  engine_->setVolume(a, 0.1f);
  engine_->stopAll();
  ASSERT_TRUE(WaitGone(a));
  ASSERT_TRUE(WaitGone(b));
  std::vector<int16_t> out = SpeakerOutput();
  // These tones are much quieter than in the other tests, so the threshold is lowered from 300 to
  // 100.
  Activity act = Measure(out, 100);
  ASSERT_GE(act.first, 0);
  // The middle 200 ms of each phase.
  std::vector<int16_t> both = Slice(out, act.first + 10, 20);
  std::vector<int16_t> louder = Slice(out, act.first + 50, 20);
  std::vector<int16_t> alone = Slice(out, act.first + 90, 20);
  double level = PowerAt(both, 440);
  EXPECT_GT(level, 0);
  EXPECT_NEAR(PowerAt(both, 660), level, level * 0.3) << "the two sounds are mixed";
  // Power grows with the square of the amplitude, so five times the amplitude gives 25 times the
  // power.
  EXPECT_NEAR(25.0, PowerAt(louder, 440) / level, 5.0) << "0.5 is five times the amplitude";
  EXPECT_LT(PowerAt(alone, 440), level / 1000) << "0 silences the sound";
  EXPECT_NEAR(PowerAt(alone, 660), level, level * 0.3) << "the other sound plays on";
}

TEST_F(RTCAudioEngineTest, EachSoundReportsItsOwnEndOnceAndStopAllStopsEveryOne) {
  std::string shorter = Wav("s.wav", "synth 0.2 sine 440");
  std::string longer = Mp3("l.mp3", "synth 0.4 sine 660");
  Finished finished;
  int ids[3];
  // The first and third sounds share a file, so their ends can be told apart by id but not by
  // path.
  const std::string paths[3] = {shorter, longer, shorter};
  for (int i = 0; i < 3; ++i) {
    ids[i] = engine_->play2d(paths[i].c_str(), false, 1.0f);
    ASSERT_GE(ids[i], 0);
    engine_->setFinishCallback(ids[i], &Finished::Callback, &finished);
  }
  for (int id : ids)
    ASSERT_TRUE(WaitGone(id));
  SleepMs(100);
  ASSERT_EQ(3u, finished.count());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(1u, finished.CountFor(ids[i]));

  int loops[3];
  for (int& id : loops) {
    id = engine_->play2d(shorter.c_str(), true, 1.0f);
    ASSERT_GE(id, 0);
    engine_->setFinishCallback(id, &Finished::Callback, &finished);
  }
  engine_->stopAll();
  for (int id : loops)
    EXPECT_TRUE(WaitGone(id));
  // The callbacks were registered for the loops too, so the count would rise above the three
  // earlier ends if stopping reported one.
  EXPECT_EQ(3u, finished.count()) << "a stop is not an end";
}

// Operations from the host racing the stop that the playout thread posts at the end of each
// sound: every one of them works on its own reference to the sound.
TEST_F(RTCAudioEngineTest, HostCallsRacingTheEndOfSoundsAreSafe) {
  std::string blip = Wav("blip.wav", "synth 0.05 sine 440");
  std::atomic<bool> done{false};
  std::atomic<int> last{-1};
  std::thread host([&] {
    while (!done) {
      // The id may still be -1 or belong to a sound that has just ended, so each call below must
      // cope with an id that is unknown or vanishes midway.
      int id = last;
      engine_->setCurrentTime(id, 30);
      engine_->getDuration(id);
      engine_->setVolume(id, 0.2f);
      engine_->setLoop(id, false);
    }
  });
  for (int i = 0; i < 30; ++i) {
    int id = engine_->play2d(blip.c_str(), false, 1.0f);
    ASSERT_GE(id, 0);
    last = id;
    // Waiting lets the sound run into its own end while the host thread keeps calling. The result
    // isn't checked; 2 seconds just bound the wait.
    WaitGone(id, 2000);
  }
  // Has to be set before the join, since the host thread loops until it sees it.
  done = true;
  host.join();
}

TEST_F(RTCAudioEngineTest, RoomTeardownEndsTheEngine) {
  std::string wav = Wav("t.wav", "synth 0.3 sine 440");
  int id = engine_->play2d(wav.c_str(), true, 1.0f);
  ASSERT_GE(id, 0);
  ASSERT_EQ(engine_, RTCAudioEngine::Existing());
  // The idle channel and the interface are given back while the voice engine still exists, because
  // the room's teardown ends it. Setting base_ to null keeps TearDown from releasing it a second
  // time.
  StopSpeaker();
  base_->Release();
  base_ = nullptr;
  zelvo_rtc::RoomService::Destroy(1);
  EXPECT_EQ(0, engine_->getDuration(id)) << "its sounds were stopped";
  EXPECT_EQ(-1, engine_->play2d(wav.c_str(), false, 1.0f)) << "it plays nothing afterwards";
  // Calls that come after the teardown must do nothing, even with an id that was playing before.
  engine_->pause(id);
  engine_->setVolume(id, 1.0f);
  // Tells TearDown that the engine has already been ended, so it isn't destroyed again.
  engine_ = nullptr;
}

}  // namespace
