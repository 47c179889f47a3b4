/*
 * Reads real MP3 files through Mp3InStream and checks the channel it returns, the end of the
 * stream, rewinding, tag skipping, the length estimate and refused files. The suite makes its
 * shared files once, so sox and lame must be installed, and tests that need other files add them
 * to the same directory. ReadAll drains a stream into one vector, which lets two passes or two
 * files be compared sample by sample.
 */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fixtures/voice/audio_test_util.h"
#include "webrtc/modules/audio_coding/codecs/mp3/mp3_in_stream.h"

namespace {

// MP3 files made by sox and the lame command-line tool, once per test binary.
class Mp3InStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = voice_test::TempDir("mp3");
    // Stereo: 440 Hz left, 1500 Hz right, 1 s at 44100 Hz; CBR without an info (Xing) header.
    ASSERT_TRUE(voice_test::Shell("sox -n -r 44100 -c 2 -b 16 " + dir_ +
                                "/stereo.wav synth 1 sine 440 sine 1500 gain -6"));
    ASSERT_TRUE(voice_test::Shell("lame -t -b 128 --cbr " + dir_ + "/stereo.wav " + dir_ +
                                "/stereo.mp3"));
    // The WAV file must stay beside the MP3, as the test for bad files opens it as input that is
    // not MP3.
    ASSERT_TRUE(voice_test::Shell("sox -n -r 32000 -c 1 -b 16 " + dir_ +
                                "/short.wav synth 0.3 sine 800 gain -6"));
    ASSERT_TRUE(voice_test::Shell("lame -t -b 64 " + dir_ + "/short.wav " + dir_ + "/short.mp3"));
  }

  // Also removes the files that single tests wrote into the directory.
  static void TearDownTestSuite() { voice_test::Shell("rm -rf " + dir_); }

  static std::string Path(const char* name) { return dir_ + "/" + name; }

  // Sizes are in bytes on both sides of Read, hence the halving to samples. It stops on 0 and on a
  // negative result alike, so an error looks like the end and shows up only as missing samples.
  static std::vector<int16_t> ReadAll(Mp3InStream* s, size_t chunk_bytes = 640) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(chunk_bytes / 2);
    for (;;) {
      int n = s->Read(buf.data(), chunk_bytes);
      if (n <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + n / 2);
    }
    return out;
  }

  static std::string dir_;
};

std::string Mp3InStreamTest::dir_;

TEST_F(Mp3InStreamTest, StereoFileGivesItsLeftChannelToTheEnd) {
  Mp3InStream s;
  ASSERT_TRUE(s.Open(Path("stereo.mp3").c_str()));
  EXPECT_EQ(44100, s.sample_rate());
  EXPECT_EQ(2, s.info().stereo);
  EXPECT_EQ(0, s.audio_start());
  std::vector<int16_t> pcm = ReadAll(&s);
  // One second plus the encoder's padding, and only the left tone.
  EXPECT_GE(pcm.size(), 44100u);
  // Leaves room for up to three extra frames of 1152 samples.
  EXPECT_LE(pcm.size(), 44100u + 3 * 1152);
  // Skips the first 0.1 s (4410 samples) and takes the next 0.2 s (8820), clear of both ends.
  std::vector<int16_t> middle(pcm.begin() + 4410, pcm.begin() + 4410 + 8820);
  // The search range of 100 to 3000 Hz includes the right channel's 1500 Hz, so returning the
  // wrong channel would fail here.
  EXPECT_NEAR(440, voice_test::DominantFrequency(middle, 44100, 100, 3000), 6);
  EXPECT_EQ(0, s.Read(middle.data(), 640));  // the end stays the end
}

TEST_F(Mp3InStreamTest, ShortReadAtTheEndThenZero) {
  Mp3InStream s;
  ASSERT_TRUE(s.Open(Path("short.mp3").c_str()));
  // Chunks of 2 bytes fetch one sample a call, so decoded samples must be kept from one Read to
  // the next.
  std::vector<int16_t> all = ReadAll(&s, 2);
  ASSERT_GT(all.size(), 200u);
  ASSERT_EQ(0, s.Rewind());
  // Read up to 100 samples before the end, then ask for 320.
  std::vector<int16_t> buf(320);
  size_t left = all.size();
  while (left > 100) {
    // Never reads past the mark: with 500 left it takes 320, then 80, and stops at exactly 100.
    size_t want = left - 100 < 320 ? left - 100 : 320;
    ASSERT_EQ(static_cast<int>(want * 2), s.Read(buf.data(), want * 2));
    left -= want;
  }
  // 100 samples remain, so a request for 640 bytes gets 200, and only the call after that returns
  // 0.
  EXPECT_EQ(200, s.Read(buf.data(), 640));
  EXPECT_EQ(0, s.Read(buf.data(), 640));
}

TEST_F(Mp3InStreamTest, RewindStartsAgainWithTheSameSamples) {
  Mp3InStream s;
  ASSERT_TRUE(s.Open(Path("short.mp3").c_str()));
  std::vector<int16_t> first = ReadAll(&s);
  // MP3 frames depend on data and overlap from earlier ones, so decoder state left from the first
  // pass would change the opening samples.
  ASSERT_EQ(0, s.Rewind());
  std::vector<int16_t> second = ReadAll(&s);
  EXPECT_EQ(first, second);
  s.Close();
  // Once closed there is no stream to go back in.
  EXPECT_EQ(-1, s.Rewind());
}

TEST_F(Mp3InStreamTest, Id3v2TagIsSkipped) {
  // A 1000-byte tag (synchsafe size) in front of the same audio.
  std::string tagged = Path("tagged.mp3");
  FILE* out = fopen(tagged.c_str(), "wb");
  ASSERT_TRUE(out);
  // A synchsafe size has 7 bits a byte: 1000 >> 7 is 7 and 1000 & 0x7F is 104, and 7 * 128 + 104 =
  // 1000. The size leaves out the 10 header bytes, so the audio starts at 1010.
  const uint8_t header[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 1000 >> 7, 1000 & 0x7F};
  fwrite(header, 1, 10, out);
  std::vector<uint8_t> pad(1000, 0);
  fwrite(pad.data(), 1, pad.size(), out);
  FILE* in = fopen(Path("short.mp3").c_str(), "rb");
  ASSERT_TRUE(in);
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0) fwrite(buf, 1, n, out);
  fclose(in);
  // Closing flushes what is still buffered; opening the file for reading earlier could find it cut
  // short.
  fclose(out);

  Mp3InStream plain, with_tag;
  ASSERT_TRUE(plain.Open(Path("short.mp3").c_str()));
  ASSERT_TRUE(with_tag.Open(tagged.c_str()));
  EXPECT_EQ(1010, with_tag.audio_start());
  std::vector<int16_t> a = ReadAll(&plain);
  EXPECT_EQ(a, ReadAll(&with_tag));
  ASSERT_EQ(0, with_tag.Rewind());
  EXPECT_EQ(a, ReadAll(&with_tag));
}

TEST_F(Mp3InStreamTest, ConstantBitRateEstimateDoesNotOverflow) {
  // About 1 MB of 128 kbit/s audio: bytes * rate * 8 is far past 2^32.
  std::string wav = Path("long.wav"), mp3 = Path("long.mp3");
  ASSERT_TRUE(voice_test::Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 63 sine 300"));
  ASSERT_TRUE(voice_test::Shell("lame -t -b 128 --cbr " + wav + " " + mp3));
  struct stat st;
  ASSERT_EQ(0, stat(mp3.c_str(), &st));
  Mp3InStream s;
  ASSERT_TRUE(s.Open(mp3.c_str()));
  EXPECT_EQ(128, s.info().bitrate);
  // The cast makes the whole product 64 bits wide. 63 s at 128 kbit/s is about 1008000 bytes, and
  // 1008000 * 44100 * 8 / 128 / 1000 = 2778300 = 63 * 44100.
  const uint64_t expected = static_cast<uint64_t>(st.st_size) * 44100 * 8 / 128 / 1000;
  EXPECT_EQ(expected, s.total_samples());
  // 0.2 s of tolerance covers the encoder's padding.
  EXPECT_NEAR(63.0 * 44100, static_cast<double>(s.total_samples()), 44100 * 0.2);
}

TEST_F(Mp3InStreamTest, BadFilesAreRefused) {
  Mp3InStream s;
  EXPECT_FALSE(s.Open(Path("missing.mp3").c_str()));
  EXPECT_FALSE(s.Open(Path("short.wav").c_str()));  // a WAV file is no MP3
  std::string tiny = Path("tiny.mp3");
  FILE* f = fopen(tiny.c_str(), "wb");
  // Three bytes start like a tag but end before its 10-byte header is complete.
  fwrite("ID3", 1, 3, f);
  fclose(f);
  EXPECT_FALSE(s.Open(tiny.c_str()));
  int16_t buf[16];
  // After a failed Open, Read reports the end of the stream, and the same object can still open a
  // good file.
  EXPECT_EQ(0, s.Read(buf, sizeof(buf)));
  EXPECT_TRUE(s.Open(Path("short.mp3").c_str()));
  EXPECT_TRUE(s.Open(Path("short.mp3").c_str()));  // an open stream is closed first
}

}  // namespace
