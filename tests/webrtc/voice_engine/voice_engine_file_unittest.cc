/*
 * Plays and records audio files and streams through the voice engine and measures the sound that
 * results. Most tests run on a hand-driven audio device: a tone with a known frequency goes in,
 * blocks of 10 ms are stepped, and the output or the recording is checked for frequency, level and
 * length. Sox, lame and ffprobe make the inputs and read the recordings, so the engine's file code
 * is not judged by itself. The last test uses a device that reads and writes files in real time
 * and sends the sound through a codec and back.
 */
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "tests/webrtc/voice_engine/voice_engine_test_base.h"
#include "webrtc/common_audio/wav_file.h"
#include "webrtc/modules/audio_coding/codecs/mp3/mp3_in_stream.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"
#include "webrtc/modules/audio_device/include/audio_device.h"
#include "webrtc/modules/media_file/file_player.h"

namespace voice_test {
namespace {

// 16-bit mono PCM from memory; Rewind starts again while `rewinds` allows it.
class MemoryStream : public webrtc::InStream {
 public:
  // `rewinds` is the number of times Rewind will succeed, so 0 gives a stream that can be read
  // through just once.
  MemoryStream(std::vector<int16_t> pcm, int rewinds) : pcm_(std::move(pcm)), rewinds_(rewinds) {}
  int Read(void* buf, size_t len) override {
    // Logs the size asked for, not the size delivered, so a test can see how much the reader wants
    // per call.
    reads.push_back(len);
    // Works in whole samples. Near the end it returns fewer bytes than requested, and 0 once
    // everything is read; the reader has to notice this and call Rewind.
    size_t n = std::min(len / 2, pcm_.size() - pos_);
    memcpy(buf, pcm_.data() + pos_, n * 2);
    pos_ += n;
    return static_cast<int>(n * 2);
  }
  int Rewind() override {
    ++rewind_calls;
    // Refused calls are counted as well: with two rewinds allowed, the third call returns -1 and
    // leaves rewind_calls at 3. The position is untouched on refusal, so reads keep returning 0.
    if (rewinds_-- <= 0) return -1;
    pos_ = 0;
    return 0;
  }
  std::vector<size_t> reads;
  int rewind_calls = 0;

 private:
  std::vector<int16_t> pcm_;
  size_t pos_ = 0;
  int rewinds_;
};

// Describes raw 16-bit PCM at the given rate with packets of 20 ms. For 16000 that is a pacsize of
// 320 and a rate of 320000; for 11025 the integer division gives 220.
webrtc::CodecInst L16(int rate, size_t channels = 1) {
  webrtc::CodecInst c;
  c.pltype = 100;
  strcpy(c.plname, "L16");
  c.plfreq = rate;
  c.pacsize = rate / 50;
  c.channels = channels;
  c.rate = 20 * rate;
  return c;
}

class VoiceEngineFileTest : public VoiceEngineTest {
 protected:
  void SetUp() override {
    // The base fixture must come first, because base_ does not exist until it has run.
    VoiceEngineTest::SetUp();
    dir_ = TempDir("file");
    ch_ = base_->CreateChannel();
    ASSERT_EQ(0, base_->StartPlayout(ch_));
  }
  void TearDown() override {
    // The engine is shut down before the directory is deleted, so files it was using are not
    // removed while it still runs.
    VoiceEngineTest::TearDown();
    Shell("rm -rf " + dir_);
  }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  // Steps the engine with a silent microphone at 48 kHz mono, so each block yields 480 samples.
  std::vector<int16_t> Play(size_t blocks) { return VoiceEngineTest::Step(blocks); }

  std::string dir_;
  int ch_ = -1;
};

TEST(FilePlayer, FormatsItCreates) {
  // The formats are cast from plain numbers, so values the factory must refuse can be tried as
  // well. Together the two lists cover 0 to 10.
  for (int f : {1, 2, 4, 6, 7, 8, 9})
    EXPECT_NE(nullptr, webrtc::FilePlayer::CreateFilePlayer(0, static_cast<webrtc::FileFormats>(f)))
        << f;
  for (int f : {0, 3, 5, 10})
    EXPECT_EQ(nullptr, webrtc::FilePlayer::CreateFilePlayer(0, static_cast<webrtc::FileFormats>(f)))
        << f;
}

// WAV files made by sox at several rates play their tone and end by themselves.
TEST_F(VoiceEngineFileTest, WavFilesPlayAndEnd) {
  // The encoding text is put after sox's -e option and carries the -b option with it. The rate is
  // also part of the file name, so the rates must differ from case to case.
  struct Case {
    int rate;
    int channels;
    const char* encoding;
  } cases[] = {{16000, 1, "signed-integer -b 16"}, {22050, 1, "signed-integer -b 16"},
               {44100, 2, "signed-integer -b 16"}, {8000, 1, "a-law -b 8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    std::string wav = Path("tone" + std::to_string(c.rate) + ".wav");
    ASSERT_TRUE(Shell("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                    " -e " + c.encoding + " " + wav + " synth 0.5 sine 660 gain -6"));
    ASSERT_EQ(0, file_->StartPlayingFileLocally(ch_, wav.c_str(), false, webrtc::kFileFormatWavFile));
    EXPECT_EQ(1, file_->IsPlayingFileLocally(ch_));
    // 40 blocks are 400 ms and lie wholly inside the 500 ms tone. The next 20 bring the total to
    // 600 ms, past the end, after which the channel must have stopped and the output must be
    // exactly zero.
    std::vector<int16_t> out = Play(40);
    EXPECT_NEAR(660, DominantFrequency(out, 48000, 100, 2000), 8);
    EXPECT_GT(Rms(out), 5000);
    Play(20);
    EXPECT_EQ(0, file_->IsPlayingFileLocally(ch_));
    EXPECT_EQ(0, Peak(Play(5)));
  }
  ASSERT_TRUE(Shell("sox -n -r 16000 -c 1 -b 16 " + Path("loop.wav") + " synth 0.1 sine 700"));
  ASSERT_EQ(0, file_->StartPlayingFileLocally(ch_, Path("loop.wav").c_str(), true,
                                              webrtc::kFileFormatWavFile));
  Play(100);  // ten times its length
  EXPECT_EQ(1, file_->IsPlayingFileLocally(ch_));
  EXPECT_EQ(0, file_->StopPlayingFileLocally(ch_));
  EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, Path("missing.wav").c_str(), false,
                                               webrtc::kFileFormatWavFile));
  FILE* f = fopen(Path("bad.wav").c_str(), "wb");
  // The RIFF and WAVE marks are in place but no usable chunk follows, so opening succeeds and the
  // refusal has to come from reading the header.
  fputs("RIFF....WAVEjunk", f);
  fclose(f);
  EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, Path("bad.wav").c_str(), false,
                                               webrtc::kFileFormatWavFile));
}

TEST_F(VoiceEngineFileTest, CodecRatePcmStreams) {
  // The collector keeps every line from here to the end of the test, so each refusal is checked by
  // a text that the earlier ones do not produce.
  TraceCollector trace;
  // Shared by all the refused calls below. No rewind is allowed, and nothing is expected to play
  // from it.
  MemoryStream none(Tone(400, 16000, 1600), 0);
  EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, &none, webrtc::kFileFormatPcmCodecRateFile,
                                               1.0, 0, 0, nullptr));
  EXPECT_TRUE(trace.Contains("Codec info required for file format specified!"));

  webrtc::CodecInst c24 = L16(24000);
  EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, &none, webrtc::kFileFormatPcmCodecRateFile,
                                               1.0, 0, 0, &c24));
  EXPECT_TRUE(trace.Contains("not supported."));
  EXPECT_EQ(0, Peak(Play(5)));

  webrtc::CodecInst stereo = L16(16000, 2);
  EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, &none, webrtc::kFileFormatPcmCodecRateFile,
                                               1.0, 0, 0, &stereo));
  EXPECT_TRUE(trace.Contains("Stereo is only allowed for WAV files"));

  // From 100 to 110 ms is just 10 ms, below the 20 ms minimum. The next call puts the stop at 50
  // ms, before the start.
  EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, &none, webrtc::kFileFormatPcm16kHzFile, 1.0,
                                               100, 110, nullptr));
  EXPECT_TRUE(trace.Contains("minimum play duration for files is 20 ms!"));
  EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, &none, webrtc::kFileFormatPcm16kHzFile, 1.0,
                                               100, 50, nullptr));
  EXPECT_TRUE(trace.Contains("startPointMs must be less than stopPointMs!"));

  struct Case {
    int rate;
  } cases[] = {{8000}, {16000}, {32000}, {11025}, {22050}, {44100}, {48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // One second of tone for half a second of playing, so the end of the stream and its refused
    // rewind are not reached.
    MemoryStream stream(Tone(450, c.rate, static_cast<size_t>(c.rate)), 0);
    webrtc::CodecInst codec = L16(c.rate);
    ASSERT_EQ(0, file_->StartPlayingFileLocally(ch_, &stream, webrtc::kFileFormatPcmCodecRateFile,
                                                1.0, 0, 0, &codec));
    std::vector<int16_t> out = Play(50);
    // 50 blocks give 24000 samples, so Tail returns the whole output here.
    EXPECT_NEAR(450, DominantFrequency(Tail(out, 24000), 48000, 100, 2000), 6);
    EXPECT_GT(Rms(Tail(out, 24000)), 5000);
    if (c.rate == 16000) {
      // 320 bytes are 160 samples, which is 10 ms at 16 kHz.
      EXPECT_EQ(320u, stream.reads.front());  // 10 ms at a time
      // The channel is still playing, so a second start must be refused without disturbing the
      // first.
      EXPECT_EQ(-1, file_->StartPlayingFileLocally(ch_, &none, webrtc::kFileFormatPcm16kHzFile));
      EXPECT_TRUE(trace.Contains("StartPlaying called, but already playing"));
    }
    // The engine was given a pointer to a stream that dies with this loop pass, so playing has to
    // stop first. The next pass also needs the channel free.
    file_->StopPlayingFileLocally(ch_);
  }
}

// A stream that comes up short is rewound; playing goes on while Rewind agrees.
TEST_F(VoiceEngineFileTest, ShortStreamLoopsByRewind) {
  MemoryStream stream(Tone(500, 16000, 1600), 2);  // 100 ms, two rewinds allowed
  ASSERT_EQ(0, file_->StartPlayingFileLocally(ch_, &stream, webrtc::kFileFormatPcm16kHzFile));
  std::vector<int16_t> out = Play(40);
  // Two rewinds succeed and the third is refused, which ends the playing.
  EXPECT_EQ(3, stream.rewind_calls);
  EXPECT_EQ(0, file_->IsPlayingFileLocally(ch_));
  // About 300 ms of tone, then silence.
  EXPECT_GT(Rms(std::vector<int16_t>(out.begin() + 4800, out.begin() + 14000)), 5000);
  EXPECT_EQ(0, Peak(std::vector<int16_t>(out.begin() + 15500, out.end())));
}

TEST_F(VoiceEngineFileTest, Mp3FilePlaysThroughItsStream) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 " + Path("t.wav") + " synth 1 sine 550 gain -6"));
  ASSERT_TRUE(Shell("lame -t -b 96 " + Path("t.wav") + " " + Path("t.mp3")));
  Mp3InStream mp3;
  ASSERT_TRUE(mp3.Open(Path("t.mp3").c_str()));
  // The sample rate is known after Open, and the codec has to state that rate because this file
  // format carries none.
  webrtc::CodecInst codec = L16(mp3.sample_rate());
  ASSERT_EQ(0, file_->StartPlayingFileLocally(ch_, &mp3, webrtc::kFileFormatPcmCodecRateFile, 1.0,
                                              0, 0, &codec));
  std::vector<int16_t> out = Play(60);
  // 60 blocks give 28800 samples; taking the last 24000 leaves out the first 100 ms, where the
  // decoder starts up.
  EXPECT_NEAR(550, DominantFrequency(Tail(out, 24000), 48000, 100, 2000), 6);
  // The stream's Rewind loops it: still playing after its end.
  Play(80);
  // 1400 ms have been played from a file of about one second, so the stream must have been rewound
  // by now.
  EXPECT_EQ(1, file_->IsPlayingFileLocally(ch_));
  EXPECT_GT(Rms(Tail(Play(20), 4800)), 3000);
  // The stream is a local object and is destroyed before TearDown runs, so the player must let go
  // of it here.
  file_->StopPlayingFileLocally(ch_);
}

TEST_F(VoiceEngineFileTest, MicrophoneAndPlayoutRecordingsReadBackBySox) {
  // Microphone to a 16 kHz WAV file with a size limit.
  webrtc::CodecInst codec = L16(16000);
  // At 2 bytes a sample this is 8000 samples. The test runs for a full second, so recording has to
  // stop at the limit by itself.
  const int max_bytes = 16000;  // 0.5 s of 16 kHz mono
  ASSERT_EQ(0, file_->StartRecordingMicrophone(Path("mic.wav").c_str(), &codec, max_bytes));
  EXPECT_TRUE(adm_->Recording());
  // Playout mix to a mu-law WAV file.
  webrtc::CodecInst pcmu;
  strcpy(pcmu.plname, "PCMU");
  pcmu.plfreq = 8000;
  pcmu.channels = 1;
  // Channel -1 stands for the mix of all channels, and a size limit of -1 means no limit.
  ASSERT_EQ(0, file_->StartRecordingPlayout(-1, Path("mix.wav").c_str(), &pcmu, -1));
  MemoryStream stream(Tone(900, 16000, 16000), 0);
  ASSERT_EQ(0, file_->StartPlayingFileLocally(ch_, &stream, webrtc::kFileFormatPcm16kHzFile));
  // The microphone hears 350 Hz while the channel plays 900 Hz, so each recording shows by its
  // frequency which side it was taken from.
  VoiceEngineTest::Step(100, Tone(350, 48000, 48000));
  // Both recordings are stopped before sox opens them, so the files are finished when they are
  // read.
  file_->StopRecordingMicrophone();
  file_->StopRecordingPlayout(-1);

  EXPECT_EQ("16000", Capture("soxi -r " + Path("mic.wav")));
  EXPECT_EQ("1", Capture("soxi -c " + Path("mic.wav")));
  EXPECT_EQ(std::to_string(max_bytes / 2), Capture("soxi -s " + Path("mic.wav")));
  ASSERT_TRUE(Shell("sox " + Path("mic.wav") + " -t raw -e signed -b 16 " + Path("mic.raw")));
  EXPECT_NEAR(350, DominantFrequency(ReadRaw(Path("mic.raw")), 16000, 100, 2000), 8);

  EXPECT_EQ("pcm_mulaw 8000 1",
            Capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                    "default=nw=1:nk=1 " + Path("mix.wav") + " | tr '\\n' ' '"));
  ASSERT_TRUE(Shell("sox " + Path("mix.wav") + " -t raw -e signed -b 16 " + Path("mix.raw")));
  std::vector<int16_t> mix = ReadRaw(Path("mix.raw"));
  // 100 blocks of 10 ms at 8 kHz are 8000 samples, so no block of the mix may be missing.
  EXPECT_EQ(8000u, mix.size());
  EXPECT_NEAR(900, DominantFrequency(mix, 8000, 100, 3000), 8);

  webrtc::CodecInst opus = Codec("opus");
  // Opus is expected to be refused as a codec for this recording, and so is a path whose directory
  // does not exist.
  EXPECT_EQ(-1, file_->StartRecordingMicrophone(Path("x.opus").c_str(), &opus, -1));
  EXPECT_EQ(-1, file_->StartRecordingMicrophone(Path("no/such/dir.wav").c_str(), &codec, -1));
}

TEST_F(VoiceEngineFileTest, StreamRecordingWithoutCodecIs16kHzPcm) {
  CollectingStream mix;
  MemoryStream stream(Tone(600, 32000, 32000), 0);
  ASSERT_EQ(0, file_->StartPlayingFileLocally(ch_, &stream, webrtc::kFileFormatPcm32kHzFile));
  ASSERT_EQ(0, file_->StartRecordingPlayout(-1, &mix, nullptr));
  Play(50);
  ASSERT_EQ(0, file_->StopRecordingPlayout(-1));
  // Each 10 ms block adds 160 samples at 16 kHz, although the source is 32 kHz and the device runs
  // at 48 kHz.
  EXPECT_EQ(50u * 160, mix.pcm.size());
  EXPECT_NEAR(600, DominantFrequency(Tail(mix.pcm, 4000), 16000, 100, 3000), 8);
}

// The engine over the paced file device: a tone read from the device's input file loops
// through a channel of each codec and lands in the device's output file, while the
// microphone is recorded to a WAV file.
TEST(VoiceEngineFileDevice, LoopsAndRecordsThroughTheFileDevice) {
  for (const char* name : {"opus", "PCMA", "mp3"}) {
    SCOPED_TRACE(name);
    std::string dir = TempDir("device");
    std::string in = dir + "/in.pcm", out = dir + "/out.pcm", mic = dir + "/mic.wav";
    {
      // Three seconds of input for a run of 1.2 seconds, so the device does not reach the end of
      // the file.
      std::vector<int16_t> tone = Tone(600, 48000, 48000 * 3);
      FILE* f = fopen(in.c_str(), "wb");
      ASSERT_TRUE(f);
      ASSERT_EQ(tone.size(), fwrite(tone.data(), 2, tone.size(), f));
      fclose(f);
    }
    // The names are static state of the factory. They are set just before the device is created
    // and cleared right after, so a device made later does not pick them up.
    webrtc::FileAudioDeviceFactory::SetFilenamesToUse(in.c_str(), out.c_str());
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm =
        webrtc::CreateAudioDeviceModule(0, webrtc::AudioDeviceModule::kDummyAudio);
    webrtc::FileAudioDeviceFactory::ClearFilenames();
    ASSERT_TRUE(adm);
    webrtc::VoiceEngine* engine = webrtc::VoiceEngine::Create();
    webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
    webrtc::VoENetwork* network = webrtc::VoENetwork::GetInterface(engine);
    webrtc::VoECodec* codec = webrtc::VoECodec::GetInterface(engine);
    webrtc::VoEFile* file = webrtc::VoEFile::GetInterface(engine);
    ASSERT_EQ(0, base->Init(adm.get()));
    int ch = base->CreateChannel();
    LoopbackTransport transport(network, ch);
    ASSERT_EQ(0, network->RegisterExternalTransport(ch, transport));
    webrtc::CodecInst send;
    for (int i = 0; i < codec->NumOfCodecs(); ++i) {
      codec->GetCodec(i, send);
      // The comparison is case-sensitive, so the names in the list above must be spelled as the
      // engine's codec table spells them.
      if (strcmp(send.plname, name) == 0) break;
    }
    // Sends mono whatever channel count the table entry has, matching the mono tone.
    send.channels = 1;
    ASSERT_EQ(0, codec->SetSendCodec(ch, send));
    webrtc::CodecInst l16 = L16(16000);
    ASSERT_EQ(0, file->StartRecordingMicrophone(mic.c_str(), &l16, -1));
    ASSERT_EQ(0, base->StartReceive(ch));
    ASSERT_EQ(0, base->StartPlayout(ch));
    ASSERT_EQ(0, base->StartSend(ch));
    // The device runs on its own clock here and not by steps, so the test has to wait in real
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    base->StopSend(ch);
    base->StopPlayout(ch);
    file->StopRecordingMicrophone();
    // The transport is a local object, so the channel must stop using it before it goes out of
    // scope.
    network->DeRegisterExternalTransport(ch);
    base->DeleteChannel(ch);
    base->Terminate();
    // The engine is deleted after all four interfaces are given back, since Delete is expected to
    // succeed. A braced list is evaluated from left to right, and the returned counts are not
    // needed.
    for (int r : {base->Release(), network->Release(), codec->Release(), file->Release()}) (void)r;
    EXPECT_TRUE(webrtc::VoiceEngine::Delete(engine));
    adm = nullptr;

    std::vector<int16_t> played = ReadRaw(out);
    ASSERT_GT(played.size(), 48000u / 2);
    // Takes 300 ms, from 400 ms to 100 ms before the end, which leaves out the start-up and the
    // shutdown. The size check above, more than 24000 samples, keeps the iterators in range.
    std::vector<int16_t> tail(played.end() - 19200, played.end() - 4800);
    EXPECT_NEAR(600, DominantFrequency(tail, 48000, 100, 2000), 10);
    EXPECT_GT(Rms(tail), 3000);
    EXPECT_EQ("16000", Capture("soxi -r " + mic));
    ASSERT_TRUE(Shell("sox " + mic + " -t raw -e signed -b 16 " + dir + "/mic.raw"));
    std::vector<int16_t> recorded = ReadRaw(dir + "/mic.raw");
    // More than 8000 samples are half a second, a loose bound because the run is timed by a sleep.
    EXPECT_GT(recorded.size(), 16000u / 2);
    EXPECT_NEAR(600, DominantFrequency(recorded, 16000, 100, 2000), 10);
    Shell("rm -rf " + dir);
  }
}

}  // namespace
}  // namespace voice_test
