// The microphone recorder fed with blocks of a known tone, and the two conversions against the
// lame command line; every file is read back by sox, ffprobe or ffmpeg.

#include "zelvo_rtc/janus_wav_record.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/recorders/recorder_test_util.h"

namespace {

using recorder_test::Capture;
using recorder_test::DecodeAudio;
using recorder_test::DominantFrequency;
using recorder_test::LogLines;
using recorder_test::Shell;

// The pitch in hertz, despite the name. It is both what the generators produce and what ToneOf
// must find, within 10 Hz.
const int kHz = 440;

// atof turns empty or non-numeric output into 0, so a tool that fails makes a nonzero expectation
// fail instead of stopping the test.
double Number(const std::string& cmd) { return atof(Capture(cmd).c_str()); }

struct Sound {
  int rate = 0;
  int channels = 0;
  double duration = 0;
};

// What ffprobe reads from the first audio stream of a WAV or MP3 file.
Sound Probe(const std::string& path) {
  Sound s;
  // csv=p=0 strips the section name, which leaves the bare value that atof needs. The path stands
  // in single quotes for the shell, so it must not contain one itself.
  s.rate = static_cast<int>(Number("ffprobe -v error -select_streams a -show_entries "
                                   "stream=sample_rate -of csv=p=0 '" + path + "'"));
  s.channels = static_cast<int>(Number("ffprobe -v error -select_streams a -show_entries "
                                       "stream=channels -of csv=p=0 '" + path + "'"));
  // The duration is the container's, so this call selects no stream.
  s.duration = Number("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  return s;
}

// An MP3 runs longer than its input by the encoder's delay and the padding of its last frame:
// up to two frames of 1152 samples.
double Mp3Slack(int rate) { return 0.02 + 2304.0 / rate; }

// soxi counts samples per channel: one second of 44100 Hz stereo gives 44100, not 88200. A file it
// cannot read gives 0.
long WavSamples(const std::string& path) {
  return static_cast<long>(Number("soxi -s '" + path + "' 2>/dev/null"));
}

// ffmpeg decodes the whole file without a complaint.
bool DecodesCleanly(const std::string& path) {
  // ffmpeg writes its complaints to stderr, so 2>&1 is what brings them into the captured text.
  // Success means that the text is empty; the exit code is not looked at.
  return Capture("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1").empty();
}

double ToneOf(const std::string& path) {
  std::vector<int16_t> pcm = DecodeAudio(path, 1);
  // The check also keeps the slice below inside the vector: 4000 samples give the range 0 to 4000,
  // and one second at 16 kHz gives 6000 to 10000. The 0 returned for a shorter file fails the
  // comparison with 440.
  if (pcm.size() < 4000) return 0;
  // A quarter second from the middle.
  std::vector<int16_t> middle(pcm.begin() + pcm.size() / 2 - 2000, pcm.begin() + pcm.size() / 2 + 2000);
  return DominantFrequency(middle, 16000, 200, 2000);
}

// Feeds `ms` of the tone in 10 ms blocks of the given format.
void Feed(JanusWavRecord* rec, int rate, int channels, int ms) {
  // Frames are counted per channel: 480 for a block at 48000 Hz, mono or stereo, and 441 at 44100
  // Hz.
  const size_t frames = static_cast<size_t>(rate / 100);
  for (int block = 0; block < ms / 10; ++block) {
    // The last argument is the number of frames sent before this block (0, 480, 960 at 48000 Hz),
    // so the tone carries on from block to block instead of starting again.
    std::vector<int16_t> pcm = voice_test::Tone(kHz, rate, frames, 12000, channels,
                                                frames * static_cast<size_t>(block));
    // Nothing here looks at finished(), so a recorder that has reached its limit or failed still
    // receives the remaining blocks and has to cope with them.
    rec->OnAudioRecord(pcm.data(), static_cast<unsigned>(frames), static_cast<uint8_t>(channels),
                       static_cast<unsigned>(rate));
  }
}

// Each test works in a temporary folder of its own. Recorders are locals of the test bodies, so
// they are destroyed before TearDown removes the folder.
class WavRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = voice_test::TempDir("wav-record"); }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  // A tone made by sox.
  std::string Tone(const std::string& name, int rate, int channels, double seconds) {
    const std::string path = File(name);
    // EXPECT_TRUE rather than ASSERT_TRUE because the function returns a value; a failed sox run
    // is reported and the path is returned all the same. The gain of -8 dB keeps the sine clear of
    // clipping.
    EXPECT_TRUE(Shell("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                      " -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine " +
                      std::to_string(kHz) + " gain -8"));
    return path;
  }

  std::string dir_;
};

TEST_F(WavRecordTest, InitTakesRates8000To48000AndOneOrTwoChannels) {
  struct Case {
    bool mp3;
    int rate;
    int channels;
    bool ok;
    // A fragment that the log must contain. It has to match the recorder's own text to the letter,
    // odd spelling and spacing included.
    const char* line;
  };
  // The rate limits are tried on both sides: 7999 fails and 8000 passes, 48000 passes and 48001
  // fails.
  const Case cases[] = {
      {false, 7999, 1, false, "sampleRate 7999 args error"},
      {false, 8000, 1, true, "InitWav "},
      {false, 48000, 2, true, "InitWav "},
      {false, 48001, 1, false, "sampleRate 48001 args error"},
      {false, 16000, 0, false, "nChannel 0args error"},
      {false, 16000, 3, false, "nChannel 3args error"},
      {true, 7999, 1, false, "sampleRate 7999 args error"},
      {true, 48000, 2, true, "InitMp3 "},
      {true, 16000, 3, false, "Mp3 Channel only supoort <23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "x" + std::to_string(c.channels));
    // A new capture for each case, so a line logged by an earlier one cannot satisfy the check. It
    // exists before the Init call whose output it has to catch.
    LogLines log;
    JanusWavRecord rec(0);
    const std::string path = File(c.mp3 ? "a.mp3" : "a.wav");
    EXPECT_EQ(c.ok, c.mp3 ? rec.InitMp3(path.c_str(), c.rate, c.channels)
                          : rec.InitWav(path.c_str(), c.rate, c.channels));
    EXPECT_TRUE(log.Has(c.line));
  }
}

// Both kinds test the path at once, so a folder that does not exist fails the start.
TEST_F(WavRecordTest, InitFailsForAPathThatCannotBeCreated) {
  // The fixture creates only its own folder, so "missing" does not exist inside it.
  const std::string path = File("missing/x");
  JanusWavRecord wav(0), mp3(0);
  EXPECT_FALSE(wav.InitWav((path + ".wav").c_str(), 16000, 1));
  EXPECT_FALSE(mp3.InitMp3((path + ".mp3").c_str(), 16000, 1));
}

TEST_F(WavRecordTest, BlocksOfAnotherFormatAreRemixedAndResampled) {
  struct Case {
    bool mp3;
    int in_rate, in_channels, rate, channels;
  };
  // The WAV cases cover a downmix with a threefold rate reduction, an upmix with the uneven ratio
  // 44100/16000 = 2.75625, and a format that needs no change.
  const Case cases[] = {
      {false, 48000, 2, 16000, 1}, {false, 16000, 1, 44100, 2}, {false, 48000, 1, 48000, 1},
      {true, 48000, 1, 8000, 1},   {true, 48000, 2, 44100, 2},  {true, 16000, 1, 16000, 1},
  };
  for (const Case& c : cases) {
    const std::string path = File("r" + std::to_string(c.rate) + "x" +
                                  std::to_string(c.channels) + (c.mp3 ? ".mp3" : ".wav"));
    SCOPED_TRACE(path + " from " + std::to_string(c.in_rate) + "x" +
                 std::to_string(c.in_channels));
    {
      // The inner scope matters: destroying the recorder completes the file, and only then may the
      // tools below read it.
      JanusWavRecord rec(0);
      ASSERT_TRUE(c.mp3 ? rec.InitMp3(path.c_str(), c.rate, c.channels)
                        : rec.InitWav(path.c_str(), c.rate, c.channels));
      Feed(&rec, c.in_rate, c.in_channels, 1000);
    }
    Sound s = Probe(path);
    EXPECT_EQ(c.rate, s.rate);
    // LAME keeps its default two channels: a mono recording goes to both.
    EXPECT_EQ(c.mp3 ? 2 : c.channels, s.channels);
    // The MP3 allowance depends on the rate: 0.02 + 2304/8000 = 0.308 s at 8000 Hz, but only about
    // 0.072 s at 44100 Hz.
    EXPECT_NEAR(1.0, s.duration, c.mp3 ? Mp3Slack(c.rate) : 0.001);
    // The 100 blocks make exactly one second, so the resampler may neither lose nor add a sample:
    // 16000 Hz input must give 44100 samples at 44100 Hz.
    if (!c.mp3) EXPECT_EQ(c.rate, WavSamples(path));
    EXPECT_TRUE(DecodesCleanly(path));
    EXPECT_NEAR(kHz, ToneOf(path), 10);
  }
}

// The limit completes the file at once: it is whole while the recorder still lives.
TEST_F(WavRecordTest, SizeLimitCompletesTheFileAndReportsIt) {
  LogLines log;
  const std::string wav = File("limit.wav");
  JanusWavRecord wav_rec(32100);
  ASSERT_TRUE(wav_rec.InitWav(wav.c_str(), 16000, 1));
  // The limit counts bytes of the output format, not of the 48000 Hz stereo input. After 100
  // blocks the file holds 32000 bytes, under 32100; the next one takes it to 32320, and the other
  // 99 blocks add nothing.
  Feed(&wav_rec, 48000, 2, 2000);
  EXPECT_TRUE(wav_rec.finished());
  // 16050 samples allowed; the 101st block of 160 crosses the limit and is kept whole.
  EXPECT_EQ(16160, WavSamples(wav));
  EXPECT_TRUE(log.Has("recording " + wav + " ends: size limit reached"));

  const std::string mp3 = File("limit.mp3");
  JanusWavRecord mp3_rec(8000);
  ASSERT_TRUE(mp3_rec.InitMp3(mp3.c_str(), 16000, 1));
  Feed(&mp3_rec, 16000, 1, 5000);
  EXPECT_TRUE(mp3_rec.finished());
  struct stat st;
  ASSERT_EQ(0, stat(mp3.c_str(), &st));
  // The limit is checked against encoded bytes, and the file may overshoot it, though by less than
  // 8192 bytes.
  EXPECT_GE(st.st_size, 8000);
  EXPECT_LT(st.st_size, 8000 + 8192);
  EXPECT_TRUE(DecodesCleanly(mp3));
  Sound s = Probe(mp3);
  // 8000 bytes last 4 s at 16 kbit/s and 0.3 s at about 213 kbit/s, so the bounds leave the
  // bitrate open. The upper one also lies below the 5 s that were fed, which shows that the
  // recording stopped early.
  EXPECT_GT(s.duration, 0.3);
  EXPECT_LT(s.duration, 4.0);
  EXPECT_TRUE(log.Has("recording " + mp3 + " ends: size limit reached"));
}

TEST_F(WavRecordTest, WriteErrorEndsTheRecordingAndReportsIt) {
  for (bool mp3 : {false, true}) {
    SCOPED_TRACE(mp3 ? "mp3" : "wav");
    LogLines log;
    JanusWavRecord rec(0);
    // On Linux /dev/full opens normally and fails each write with "no space left", so Init has to
    // succeed and the error comes later.
    ASSERT_TRUE(mp3 ? rec.InitMp3("/dev/full", 16000, 1) : rec.InitWav("/dev/full", 16000, 1));
    // Buffered output reports an error only when it is flushed, so the input is long: 3 s of 16
    // kHz mono are 96000 bytes of samples.
    Feed(&rec, 16000, 1, 3000);
    EXPECT_TRUE(rec.finished());
    EXPECT_TRUE(log.Has("recording /dev/full ends: write error"));
  }
}

TEST_F(WavRecordTest, VoiceEngineBlocksSkipTheirWavHeader) {
  const std::string path = File("stream.wav");
  {
    JanusWavRecord rec(0);
    ASSERT_TRUE(rec.InitWav(path.c_str(), 16000, 1));
    uint8_t header[44] = {'R', 'I', 'F', 'F'};
    // The header block is accepted with true but must not become sound.
    EXPECT_TRUE(rec.Write(header, sizeof(header)));
    // 320 bytes: 10 ms of 16 kHz mono.
    for (int block = 0; block < 50; ++block) {
      std::vector<int16_t> pcm = voice_test::Tone(kHz, 16000, 160, 12000, 1, 160 * block);
      EXPECT_TRUE(rec.Write(pcm.data(), 320));
    }
  }
  // 50 blocks of 160 samples. Had the 44 header bytes been stored as audio, there would be 22
  // more, 8022.
  EXPECT_EQ(8000, WavSamples(path));
  EXPECT_EQ(16000, Probe(path).rate);
  EXPECT_NEAR(kHz, ToneOf(path), 10);
}

TEST_F(WavRecordTest, RecordingWithoutAudioLeavesAnEmptyWav) {
  const std::string path = File("silent.wav");
  {
    JanusWavRecord rec(0);
    ASSERT_TRUE(rec.InitWav(path.c_str(), 44100, 2));
  }
  // WavSamples also gives 0 for a file that soxi cannot read; the rate and channel checks that
  // follow show that a valid header is there.
  EXPECT_EQ(0, WavSamples(path));
  EXPECT_EQ("44100", Capture("soxi -r '" + path + "'"));
  EXPECT_EQ("2", Capture("soxi -c '" + path + "'"));
}

TEST_F(WavRecordTest, Wav2Mp3MatchesTheLameCommandLine) {
  struct Case {
    int rate, channels, bitrate, quality;
  };
  for (const Case& c : {Case{16000, 1, 32, 5}, Case{44100, 2, 64, 2}, Case{8000, 1, 16, 7}}) {
    const std::string name = std::to_string(c.rate) + "x" + std::to_string(c.channels);
    SCOPED_TRACE(name);
    const std::string wav = Tone(name + ".wav", c.rate, c.channels, 3);
    const std::string ours = File(name + "-ours.mp3"), theirs = File(name + "-lame.mp3");
    // The result counts the samples of all channels together: 44100 * 3 * 2 = 264600 for the
    // stereo case. Note the argument order, quality before bitrate, the reverse of Case.
    EXPECT_EQ(c.rate * 3 * c.channels,
              JanusWavRecord::Wav2Mp3(wav.c_str(), ours.c_str(), c.quality, c.bitrate));
    // "-m m" makes lame write mono, to match the single channel that Wav2Mp3 produces even from
    // stereo input.
    ASSERT_TRUE(Shell("lame --quiet -m m -b " + std::to_string(c.bitrate) + " -q " +
                      std::to_string(c.quality) + " '" + wav + "' '" + theirs + "'"));
    Sound a = Probe(ours), b = Probe(theirs);
    // Compared with lame's rate and not with the input's, because lame may pick a lower output
    // rate for a low bitrate.
    EXPECT_EQ(b.rate, a.rate);
    EXPECT_EQ(1, a.channels);
    EXPECT_EQ(1, b.channels);
    // lame writes a header frame of its own; one frame is at most 72 ms.
    EXPECT_NEAR(b.duration, a.duration, 0.08);
    EXPECT_NEAR(3.0, a.duration, Mp3Slack(a.rate));
    EXPECT_TRUE(DecodesCleanly(ours));
    EXPECT_NEAR(kHz, ToneOf(ours), 10);
  }
}

TEST_F(WavRecordTest, Wav2Mp3Failures) {
  const std::string wav = Tone("three.wav", 16000, 3, 1);
  // A valid input, so the last two failures below can come only from the output path.
  const std::string mono = Tone("mono.wav", 16000, 1, 1);
  const std::string mp3 = File("out.mp3");
  EXPECT_EQ(0, JanusWavRecord::Wav2Mp3(wav.c_str(), mp3.c_str(), 5, 32));
  EXPECT_EQ(0, JanusWavRecord::Wav2Mp3(File("missing.wav").c_str(), mp3.c_str(), 5, 32));
  EXPECT_EQ(0, JanusWavRecord::Wav2Mp3(nullptr, mp3.c_str(), 5, 32));
  EXPECT_EQ(0, JanusWavRecord::Wav2Mp3(mono.c_str(), nullptr, 5, 32));
  EXPECT_EQ(0, JanusWavRecord::Wav2Mp3(mono.c_str(), File("missing/out.mp3").c_str(), 5, 32));
}

// Small frames put several into one 512-byte piece of the file; all of them are decoded.
TEST_F(WavRecordTest, Mp3ToWavMatchesLameDecode) {
  struct Case {
    int rate, channels, bitrate;
  };
  // At 8 kbit/s and 8000 Hz a frame of 576 samples lasts 72 ms and takes 72 bytes, so about seven
  // share a 512-byte piece. At 128 kbit/s and 44100 Hz a frame has 417 or 418 bytes.
  for (const Case& c : {Case{44100, 2, 128}, Case{16000, 1, 32}, Case{8000, 1, 8}}) {
    const std::string name = std::to_string(c.rate) + "x" + std::to_string(c.channels);
    SCOPED_TRACE(name);
    const std::string wav = Tone(name + ".wav", c.rate, c.channels, 3);
    const std::string mp3 = File(name + ".mp3");
    ASSERT_TRUE(Shell("lame --quiet -b " + std::to_string(c.bitrate) + " '" + wav + "' '" + mp3 +
                      "'"));
    const std::string ours = File(name + "-ours.wav"), theirs = File(name + "-lame.wav");
    const int written = JanusWavRecord::Mp3ToWav(mp3.c_str(), ours.c_str());
    ASSERT_TRUE(Shell("lame --quiet --decode '" + mp3 + "' '" + theirs + "'"));
    // The return value is the number of samples written. The output is mono for stereo input too,
    // so it equals soxi's count per channel.
    EXPECT_EQ(WavSamples(ours), written);
    EXPECT_EQ(Capture("soxi -r '" + theirs + "'"), Capture("soxi -r '" + ours + "'"));
    EXPECT_EQ("1", Capture("soxi -c '" + ours + "'"));
    // lame --decode trims the encoder's delay and padding; hip hands them out.
    EXPECT_NEAR(static_cast<double>(WavSamples(theirs)), written, 3 * 1152);
    EXPECT_NEAR(kHz, ToneOf(ours), 10);
  }
}

TEST_F(WavRecordTest, Mp3ToWavFailures) {
  const std::string text = File("text.mp3");
  // Base64 is plain ASCII and never contains the byte 0xFF that starts an MPEG frame's sync word.
  // Raw random bytes could hold something that looks like a frame.
  ASSERT_TRUE(Shell("head -c 20000 /dev/urandom | base64 > '" + text + "'"));
  EXPECT_EQ(-1, JanusWavRecord::Mp3ToWav(File("missing.mp3").c_str(), File("a.wav").c_str()));
  EXPECT_EQ(-1, JanusWavRecord::Mp3ToWav(text.c_str(), File("b.wav").c_str()));
  struct stat st;
  // The path itself is writable, so the output must not be created before some audio has been
  // decoded.
  EXPECT_NE(0, stat(File("b.wav").c_str(), &st)) << "no audio, no file";
}

}  // namespace
