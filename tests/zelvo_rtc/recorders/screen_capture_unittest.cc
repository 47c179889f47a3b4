#include "zelvo_rtc/screen_capture.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/recorders/recorder_test_util.h"
#include "vendors/flv/FlvWrite/flv_writer.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/media/base/videocapturer.h"
#include "zelvo_rtc/avi_wrapper.h"
#include "zelvo_rtc/screen_capture_flv.h"

namespace {

using recorder_test::Capture;
using recorder_test::LogLines;
using recorder_test::MakeFrame;
using recorder_test::Probe;
using recorder_test::ProbeFile;
using recorder_test::TempPath;

// Keeps what the base hands its subclass.
class ProbeCapture : public ScreenCapture {
 public:
  explicit ProbeCapture(int fps) : ScreenCapture(fps) {}
  void MixWrite(int kind, int samples, int sample_rate) override {
    calls.push_back({kind, samples, sample_rate});
    ScreenCapture::MixWrite(kind, samples, sample_rate);
  }
  void OnGotAudio(short* data, int count, int) override {
    blocks.emplace_back(data, data + count);
  }
  struct Call {
    int kind, samples, rate;
  };
  std::vector<Call> calls;
  std::vector<std::vector<int16_t>> blocks;
};

// A capturer that runs once started and only counts its sinks.
class StubCapturer : public cricket::VideoCapturer {
 public:
  StubCapturer() : cricket::VideoCapturer(nullptr) {}
  cricket::CaptureState Start(const cricket::VideoFormat&) override {
    running_ = true;
    return cricket::CS_RUNNING;
  }
  void Stop() override { running_ = false; }
  bool IsRunning() override { return running_; }
  bool IsScreencast() const override { return true; }
  bool GetPreferredFourccs(std::vector<uint32_t>*) override { return false; }

 private:
  bool running_ = false;
};


TEST(AudioCaptureModeTest, NamesFollowTheValues) {
  EXPECT_STREQ("ACM_NONE", AudioCaptureModeStr(ACM_NONE));
  EXPECT_STREQ("ACM_MIC", AudioCaptureModeStr(ACM_MIC));
  EXPECT_STREQ("ACM_SPEAKER", AudioCaptureModeStr(ACM_SPEAKER));
  EXPECT_STREQ("ACM_BOTH", AudioCaptureModeStr(ACM_BOTH));
  EXPECT_STREQ("", AudioCaptureModeStr(4));
  EXPECT_STREQ("", AudioCaptureModeStr(-1));
}

TEST(ScreenCaptureTest, FrameIntervalFromFps) {
  EXPECT_EQ(100000, ProbeCapture(0).capture_format().interval);
  EXPECT_EQ(cricket::kNumNanosecsPerSec / 30, ProbeCapture(-5).capture_format().interval);
  ProbeCapture c(15);
  EXPECT_EQ(640, c.capture_format().width);
  EXPECT_EQ(480, c.capture_format().height);
  EXPECT_EQ(cricket::FOURCC_ANY, c.capture_format().fourcc);
  EXPECT_TRUE(c.SetupVideo(0, 1280, 720));
  EXPECT_EQ(cricket::kNumNanosecsPerSec / 15, c.capture_format().interval) << "fps 0 keeps the rate";
  EXPECT_TRUE(c.SetupVideo(10, 1280, 720));
  EXPECT_EQ(cricket::kNumNanosecsPerSec / 10, c.capture_format().interval);
  EXPECT_EQ(1280, c.capture_format().width);
}

TEST(ScreenCaptureTest, StreamSkipsWavHeaderAndReportsTenMillisecondBlocks) {
  ProbeCapture c(15);
  c.SetAudio(ACM_MIC, nullptr);
  c.mic_stream().set_owner(&c);
  char header[44] = "RIFF";
  EXPECT_TRUE(c.mic_stream().Write(header, sizeof(header)));
  EXPECT_EQ(0, c.mic_stream().buffer().unread());
  EXPECT_TRUE(c.calls.empty());
  // Without "RIFF" a 44-byte block is audio like any other.
  char other[44] = "RIFX";
  c.mic_stream().set_owner(nullptr);
  EXPECT_TRUE(c.mic_stream().Write(other, sizeof(other)));
  EXPECT_EQ(22, c.mic_stream().buffer().unread());
  EXPECT_TRUE(c.calls.empty()) << "without an owner the stream only buffers";
  c.mic_stream().buffer().Clear();
  c.mic_stream().set_owner(&c);
  std::vector<int16_t> block(160, 7);
  EXPECT_TRUE(c.mic_stream().Write(block.data(), 320));
  ASSERT_EQ(1u, c.calls.size());
  EXPECT_EQ(1, c.calls[0].kind);
  EXPECT_EQ(160, c.calls[0].samples);
  EXPECT_EQ(16000, c.calls[0].rate);
  ASSERT_EQ(1u, c.blocks.size());
  EXPECT_EQ(7, c.blocks[0][159]);
}

// A loud microphone and a loud speaker must not wrap into the opposite sign (an audible click).
TEST(ScreenCaptureTest, MonoMixSaturatesInsteadOfWrapping) {
  ProbeCapture c(15);
  c.SetAudio(ACM_BOTH, nullptr);
  const int16_t mic[4] = {30000, -30000, 100, 0};
  const int16_t spk[4] = {10000, -10000, -50, 5};
  c.mic_stream().buffer().WriteBuffer(mic, 4, 1);
  c.speaker_stream().buffer().WriteBuffer(spk, 4, 1);
  short* block = c.MixAudio1(1, 4);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(32767, block[0]);
  EXPECT_EQ(-32768, block[1]);
  EXPECT_EQ(50, block[2]);
  EXPECT_EQ(5, block[3]);
}

TEST(ScreenCaptureTest, StereoMixPutsMicrophoneLeftAndSpeakerRight) {
  ProbeCapture c(15);
  c.SetAudio(ACM_BOTH, nullptr);
  const int16_t mic[3] = {1, 2, 3};
  const int16_t spk[2] = {-1, -2};
  c.mic_stream().buffer().WriteBuffer(mic, 3, 1);
  c.speaker_stream().buffer().WriteBuffer(spk, 2, 1);
  short* block = c.MixAudio2(1, 3);
  ASSERT_NE(nullptr, block);
  const std::vector<int16_t> want = {1, -1, 2, -2, 3, 0};
  EXPECT_EQ(want, std::vector<int16_t>(block, block + 6)) << "missing speaker samples are silence";
  EXPECT_EQ(nullptr, c.MixAudio2(1, 3)) << "both buffers are empty now";
}

TEST(ScreenCaptureTest, MixingFollowsTheModeAndItsDrivingStream) {
  std::vector<int16_t> block(160, 1000);
  {
    // The microphone drives ACM_BOTH: a speaker alone produces nothing.
    ProbeCapture c(15);
    c.SetAudio(ACM_BOTH, nullptr);
    c.mic_stream().set_owner(nullptr);
    c.speaker_stream().set_owner(nullptr);
    for (int i = 0; i < 10; ++i) c.speaker_stream().Write(block.data(), 320);
    EXPECT_TRUE(c.blocks.empty());
    EXPECT_EQ(1600, c.speaker_stream().buffer().unread());
    // The first block sets the block size; a microphone block mixes both.
    c.mic_stream().set_owner(&c);
    c.mic_stream().Write(block.data(), 320);
    EXPECT_EQ(160, c.samples_per_frame());
    ASSERT_EQ(1u, c.blocks.size());
    EXPECT_EQ(2000, c.blocks[0][0]);
  }
  {
    ProbeCapture c(15);
    c.SetAudio(ACM_SPEAKER, nullptr);
    c.speaker_stream().set_owner(&c);
    c.speaker_stream().Write(block.data(), 320);
    ASSERT_EQ(1u, c.blocks.size());
    EXPECT_EQ(1000, c.blocks[0][159]);
  }
  {
    ProbeCapture c(15);
    c.SetAudio(ACM_NONE, nullptr);
    c.mic_stream().set_owner(&c);
    c.mic_stream().Write(block.data(), 320);
    EXPECT_TRUE(c.blocks.empty());
  }
}

TEST(ScreenCaptureTest, AttachingTheSameCapturerOnlyChangesOwnership) {
  LogLines log;
  ProbeCapture c(15);
  StubCapturer* capturer = new StubCapturer();
  EXPECT_TRUE(c.AttachCapture(capturer, false));
  EXPECT_TRUE(capturer->IsRunning());
  EXPECT_EQ(1u, capturer->sink_count());
  EXPECT_TRUE(c.AttachCapture(capturer, true));
  EXPECT_TRUE(log.Has("reset own_capture_ 0->1"));
  EXPECT_EQ(1u, capturer->sink_count());
  // Stop detaches and, now that it is owned, deletes it (ASan would see a leak otherwise).
  EXPECT_TRUE(c.Stop());
  EXPECT_EQ(nullptr, c.capturer());
  EXPECT_TRUE(log.Has("detach old capture "));
}

TEST(ScreenCaptureTest, StopWithoutStartLeavesTheVoiceEngineAlone) {
  LogLines log;
  ProbeCapture c(15);
  EXPECT_TRUE(c.Stop());
  EXPECT_FALSE(log.Has("StopAudio2"));
  EXPECT_FALSE(c.running());
}

TEST(ScreenCaptureFlvTest, BitrateFloorAndStartFailures) {
  LogLines log;
  EXPECT_EQ(307200, ScreenCaptureFlv(15, 100000, 8000).video_bitrate());
  EXPECT_EQ(800000, ScreenCaptureFlv(15, 800000, 8000).video_bitrate());
  std::unique_ptr<ScreenCapture> made(ScreenCapture::NewInstance(15, 1));
  ASSERT_NE(nullptr, dynamic_cast<ScreenCaptureFlv*>(made.get()));
  EXPECT_EQ(800000, static_cast<ScreenCaptureFlv*>(made.get())->video_bitrate());

  ScreenCaptureFlv rec(15, 500000, 32000);
  EXPECT_EQ(-1, rec.Start(nullptr));
  EXPECT_EQ(-1, rec.Start(""));
  EXPECT_TRUE(log.Has("start skip with empty path"));
  EXPECT_EQ(-1, rec.Start("/nonexistent-dir/a.flv"));
  EXPECT_TRUE(log.Has("unable to open flv /nonexistent-dir/a.flv"));
  EXPECT_FALSE(rec.running());
  // An RTMP URL naming an .flv stream also tries the local file of that name; the publish has
  // started but the start still fails. The stream name and its query stay out of the log.
  EXPECT_EQ(-1, rec.Start("rtmp://127.0.0.1:1/live/secret-name.flv?key=hidden"));
  EXPECT_FALSE(rec.running());
  EXPECT_TRUE(log.Has("Start rtmp://127.0.0.1:1/live, append 0 return -1"));
  // (The FLV writer names the local file it could not open; that is a file name.)
  for (const std::string& line : log.Matching("secret-name"))
    if (line.find("flv_writer") == std::string::npos) ADD_FAILURE() << line;
  EXPECT_FALSE(rec.NewSegment("b.flv"));
  EXPECT_TRUE(rec.Stop());
  // A broken stream reported after Stop is only logged.
  rec.OnClose(1009);
  EXPECT_TRUE(log.Has("OnClose 1009, retry count 0"));
  EXPECT_FALSE(log.Has("RtmpReconnect"));
}

// The first block in ACM_BOTH opens a stereo AAC encoder of 1024 samples per channel; the
// file carries stereo AAC with the microphone left and the speaker right.
TEST(ScreenCaptureFlvTest, BothModeEncodesStereoAac) {
  LogLines log;
  const std::string path = TempPath("both.flv");
  ScreenCaptureFlv rec(15, 500000, 64000);
  ASSERT_EQ(0, rec.Start(path.c_str()));
  rec.SetAudio(ACM_BOTH, nullptr);
  rec.mic_stream().set_owner(&rec);
  const std::vector<int16_t> mic = voice_test::Tone(440, 16000, 16000, 8000);
  const std::vector<int16_t> spk = voice_test::Tone(1000, 16000, 16000, 8000);
  for (int i = 0; i < 100; ++i) {
    rec.speaker_stream().Write(spk.data() + i * 160, 320);
    rec.mic_stream().Write(mic.data() + i * 160, 320);
    if (i == 0) {
      EXPECT_TRUE(log.Has("InitAudioCodec 16000x2"));
      EXPECT_EQ(1024, rec.samples_per_frame());
    }
  }
  EXPECT_TRUE(rec.Stop());
  Probe p = ProbeFile(path);
  EXPECT_EQ("aac", p.audio_codec);
  EXPECT_EQ(2, p.channels);
  std::vector<int16_t> pcm = recorder_test::DecodeAudio(path, 2);
  ASSERT_GT(pcm.size(), 2u * 8000);
  std::vector<int16_t> left = recorder_test::Channel(pcm, 2, 0, 3000);
  std::vector<int16_t> right = recorder_test::Channel(pcm, 2, 1, 3000);
  left.resize(4000);
  right.resize(4000);
  EXPECT_NEAR(440, voice_test::DominantFrequency(left, 16000, 200, 2000), 8);
  EXPECT_NEAR(1000, voice_test::DominantFrequency(right, 16000, 200, 2000), 8);
}

// Frames of 1280x720, then 1920x1080, then 1280x720 again: the encoder is reopened each time
// with a key frame first, the declared size only grows, and every frame is in the file.
TEST(ScreenCaptureFlvTest, SizeChangesReopenTheEncoderWithoutLosingTheStream) {
  LogLines log;
  const std::string path = TempPath("resize.flv");
  ScreenCaptureFlv rec(20, 800000, 32000);
  ASSERT_EQ(0, rec.Start(path.c_str()));
  const int sizes[3][2] = {{1280, 720}, {1920, 1080}, {1280, 720}};
  const int per_size = 8;
  int n = 0;
  for (const auto& size : sizes) {
    for (int i = 0; i < per_size; ++i, ++n) {
      rec.OnFrame(*MakeFrame(size[0], size[1], n));
      rtc::Thread::SleepMs(30);
    }
    if (n == per_size) {
      EXPECT_EQ(781, rec.encoder().bitrate);
      EXPECT_EQ(100, rec.encoder().keyint);
    }
  }
  EXPECT_EQ(1920, rec.video_width());
  EXPECT_EQ(1080, rec.video_height());
  EXPECT_EQ(2, log.Count("resize frame from "));
  EXPECT_TRUE(log.Has("resize frame from 1280x720 to 1920x1080"));
  EXPECT_TRUE(log.Has("resize frame from 1920x1080 to 1280x720"));
  ASSERT_TRUE(rec.Stop());

  Probe p = ProbeFile(path);
  EXPECT_EQ("h264", p.video_codec);
  ASSERT_EQ(3u * per_size, p.video.size()) << "every frame is in the file";
  for (int i = 0; i < 3 * per_size; ++i)
    EXPECT_EQ(i % per_size == 0, p.video[i].key) << "packet " << i;
  // Every picture decodes, across both changes of the parameter sets.
  EXPECT_EQ(std::to_string(3 * per_size),
            recorder_test::Capture("ffprobe -v error -count_frames -select_streams v "
                                   "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                   path + "'"));
  // The key-frame index points at ffprobe's key packets.
  FLVWriter reader(true);
  ASSERT_TRUE(reader.Open(path.c_str(), FLVIO::kRead));
  std::vector<long> indexed;
  for (const auto& entry : reader.keyframes_) indexed.push_back(static_cast<long>(entry.second));
  std::vector<long> keys;
  for (const auto& packet : p.video)
    if (packet.key) keys.push_back(packet.pos);
  EXPECT_EQ(keys, indexed);
  reader.Close();
}

// Pictures of noise code to more bytes than they have pixels; every one still reaches the file
// whole (ASan watches the encoder's output buffer).
TEST(ScreenCaptureFlvTest, NoisePicturesLargerThanTheirPixelCount) {
  const std::string path = TempPath("noise.flv");
  ScreenCaptureFlv rec(20, 5000000, 32000);
  ASSERT_EQ(0, rec.Start(path.c_str()));
  srand(7);
  for (int n = 0; n < 6; ++n) {
    std::unique_ptr<cricket::WebRtcVideoFrame> frame = MakeFrame(64, 64, n);
    for (int i = 0; i < 64 * frame->GetYPitch(); ++i)
      frame->GetYPlane()[i] = static_cast<uint8_t>(rand());
    rec.OnFrame(*frame);
    rtc::Thread::SleepMs(30);
  }
  ASSERT_TRUE(rec.Stop());
  Probe p = ProbeFile(path);
  ASSERT_EQ(6u, p.video.size());
  long largest = 0;
  for (size_t i = 1; i < p.video.size(); ++i)
    largest = std::max(largest, p.video[i].pos - p.video[i - 1].pos);
  EXPECT_GT(largest, 64 * 64) << "an access unit above the picture's pixel count";
  EXPECT_EQ("6", Capture("ffprobe -v error -count_frames -select_streams v -show_entries "
                         "stream=nb_read_frames -of csv=p=0 '" + path + "'"));
}

// A second recording appended to the first continues its clock and keeps both parts.
TEST(ScreenCaptureFlvTest, AppendContinuesTheFile) {
  const std::string path = TempPath("append.flv");
  // The parts' own length, from the first picture to the last, as this clock saw it: a loaded
  // machine stretches the 50 ms steps, and the file must follow it, not the nominal rate.
  double recorded = 0;
  for (int part = 0; part < 2; ++part) {
    ScreenCaptureFlv rec(20, 500000, 32000);
    rec.append_ = part == 1;
    ASSERT_EQ(0, rec.Start(path.c_str()));
    const uint32_t first = rtc::Time();
    for (int n = 0; n < 10; ++n) {
      rec.OnFrame(*MakeFrame(320, 240, n + part * 10));
      if (n < 9) rtc::Thread::SleepMs(50);
    }
    recorded += (rtc::Time() - first) / 1000.0 + 0.05;  // and the last picture's length
    ASSERT_TRUE(rec.Stop());
  }
  Probe p = ProbeFile(path);
  ASSERT_EQ(20u, p.video.size());
  for (size_t i = 1; i < p.video.size(); ++i)
    EXPECT_GE(p.video[i].pts, p.video[i - 1].pts) << "packet " << i;
  EXPECT_TRUE(p.video[10].key) << "the appended part starts with a key frame";
  EXPECT_GT(p.video[10].pts, 0.4);
  EXPECT_NEAR(recorded, p.duration, 0.3);
}

struct LoadCase {
  const char* name;
  bool avi;
  const char* video_codec;
  const char* audio_codec;
};

class StopUnderLoadTest : public ::testing::TestWithParam<LoadCase> {};

// A camera recorder is fed on the preview's thread and keeps receiving frames after Stop; no
// frame or audio block may reach the released encoders (ASan and the frame count tell).
TEST_P(StopUnderLoadTest, FramesKeepArrivingAfterStop) {
  const LoadCase c = GetParam();
  const std::string path = TempPath(std::string("load.") + (c.avi ? "avi" : "flv"));
  std::unique_ptr<ScreenCapture> rec(ScreenCapture::NewInstance(30, c.avi ? 0 : 1));
  ASSERT_EQ(0, rec->Start(path.c_str()));
  // Set after Start, so no voice-engine recording starts: the test feeds the stream itself.
  rec->SetAudio(ACM_MIC, nullptr);
  rec->mic_stream().set_owner(rec.get());
  std::atomic<bool> done(false);
  std::atomic<int> frames(0);
  std::thread video([&] {
    for (int n = 0; !done; ++n) {
      rec->OnFrame(*MakeFrame(320 + (n / 20 % 2) * 320, 240, n));
      ++frames;
      rtc::Thread::SleepMs(3);
    }
  });
  std::thread audio([&] {
    std::vector<int16_t> block = voice_test::Tone(440, 16000, 160);
    while (!done) {
      rec->mic_stream().Write(block.data(), 320);
      rtc::Thread::SleepMs(2);
    }
  });
  while (frames < 60) rtc::Thread::SleepMs(5);
  EXPECT_TRUE(rec->Stop());
  const int at_stop = frames;
  while (frames < at_stop + 30) rtc::Thread::SleepMs(5);
  done = true;
  video.join();
  audio.join();
  Probe p = ProbeFile(path);
  EXPECT_EQ(c.video_codec, p.video_codec);
  EXPECT_EQ(c.audio_codec, p.audio_codec);
  EXPECT_GT(p.video.size(), 20u);
  EXPECT_LE(p.video.size(), static_cast<size_t>(at_stop));
  EXPECT_FALSE(p.audio.empty());
}

INSTANTIATE_TEST_SUITE_P(Recorders, StopUnderLoadTest,
                         ::testing::Values(LoadCase{"Flv", false, "h264", "aac"},
                                           LoadCase{"Avi", true, "vp8", "pcm_alaw"}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
