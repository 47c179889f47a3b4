// Recordings made through the real engine: the screen and a window of an Xvfb of their own, a
// test camera, the file audio device's microphone (one tone) and the voice engine's playout
// (another tone), written to FLV and RTMP and read back by ffprobe, ffmpeg and nginx-rtmp.

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/rtmp/rtmp_fixture.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "tests/fixtures/video/xvfb.h"
#include "tests/zelvo_rtc/recorders/recorder_test_util.h"
#include "vendors/flv/FlvWrite/flv_writer.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_file.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/avi_wrapper.h"
#include "zelvo_rtc/janus_video_capturer.h"
#include "zelvo_rtc/screen_capture_flv.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using recorder_test::Channel;
using recorder_test::DecodeAudio;
using recorder_test::DominantFrequency;
using recorder_test::LogLines;
using recorder_test::Probe;
using recorder_test::ProbeFile;
using recorder_test::Rms;

const int kMicHz = 440;
const int kSpeakerHz = 1000;
const int kFps = 10;
const int kSeconds = 3;

// The file positions of the key-frame index against those of ffprobe's key packets.
void ExpectIndexMatchesKeyPackets(const std::string& path, const Probe& p) {
  FLVWriter reader(true);
  ASSERT_TRUE(reader.Open(path.c_str(), FLVIO::kRead));
  std::vector<long> indexed, keys;
  for (const auto& entry : reader.keyframes_) indexed.push_back(static_cast<long>(entry.second));
  reader.Close();
  for (const auto& packet : p.video)
    if (packet.key) keys.push_back(packet.pos);
  EXPECT_FALSE(keys.empty());
  EXPECT_EQ(keys, indexed);
}

// Which tone each channel of the recording carries.
void ExpectTones(const std::string& path, AudioCaptureMode mode, const Probe& p) {
  if (mode == ACM_NONE) {
    EXPECT_EQ("", p.audio_codec);
    return;
  }
  ASSERT_EQ("aac", p.audio_codec);
  EXPECT_EQ(16000, p.sample_rate);
  const int channels = mode == ACM_BOTH ? 2 : 1;
  ASSERT_EQ(channels, p.channels);
  std::vector<int16_t> pcm = DecodeAudio(path, channels);
  // Half a second from the middle of the recording.
  const size_t skip = pcm.size() / channels / 3;
  std::vector<int16_t> first = Channel(pcm, channels, 0, skip);
  first.resize(std::min<size_t>(first.size(), 8000));
  ASSERT_GE(first.size(), 4000u);
  const int want_first = mode == ACM_SPEAKER ? kSpeakerHz : kMicHz;
  EXPECT_NEAR(want_first, DominantFrequency(first, 16000, 200, 2000), 10);
  EXPECT_GT(Rms(first), 300);
  if (mode == ACM_BOTH) {
    std::vector<int16_t> right = Channel(pcm, channels, 1, skip);
    right.resize(std::min<size_t>(right.size(), 8000));
    EXPECT_NEAR(kSpeakerHz, DominantFrequency(right, 16000, 200, 2000), 10);
    EXPECT_GT(Rms(right), 300);
  }
}

class RecorderEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("RECORDER_TEST_LOG")) rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    dir_ = voice_test::TempDir("recorder-engine");
    // The microphone: a tone at 48 kHz for the file audio device.
    std::vector<int16_t> mic = voice_test::Tone(kMicHz, 48000, 48000 * 30, 8000);
    FILE* f = fopen((dir_ + "/mic.pcm").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(mic.data(), 2, mic.size(), f);
    fclose(f);
    setenv("PELORIN_AUDIO_FILE_IN", (dir_ + "/mic.pcm").c_str(), 1);
    setenv("PELORIN_AUDIO_FILE_OUT", (dir_ + "/speaker.pcm").c_str(), 1);
    setenv("PELORIN_TEST_CAMERAS", "1", 1);
    ASSERT_TRUE(recorder_test::SoxTone(dir_ + "/speaker.wav", kSpeakerHz, 2));
    xvfb_.reset(new Xvfb(640, 480));
    ASSERT_TRUE(xvfb_->ok());
    xvfb_->Export();
    device_ = zelvo_rtc::JanusDevice::Instance();
    ASSERT_NE(nullptr, device_->getVoiceEngine());
  }
  void TearDown() override {
    StopSpeaker();
    if (display_) XCloseDisplay(display_);
    if (!getenv("RECORDER_KEEP")) voice_test::Shell("rm -rf '" + dir_ + "'");
  }

  // The speaker tone: a looped file played out through a voice-engine channel.
  void StartSpeaker() {
    device_->work_thread()->Invoke<void>([this] {
      webrtc::VoiceEngine* engine = device_->getVoiceEngine();
      webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
      webrtc::VoEFile* file = webrtc::VoEFile::GetInterface(engine);
      channel_ = base->CreateChannel();
      EXPECT_EQ(0, file->StartPlayingFileLocally(channel_, (dir_ + "/speaker.wav").c_str(), true,
                                                 webrtc::kFileFormatWavFile));
      EXPECT_EQ(0, base->StartPlayout(channel_));
      file->Release();
      base->Release();
    });
  }
  void StopSpeaker() {
    if (channel_ < 0) return;
    device_->work_thread()->Invoke<void>([this] {
      webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(device_->getVoiceEngine());
      base->StopPlayout(channel_);
      base->DeleteChannel(channel_);
      base->Release();
    });
    channel_ = -1;
  }

  // A mapped window of the Xvfb with a pattern that changes.
  unsigned long MakeWindow() {
    display_ = XOpenDisplay(xvfb_->display().c_str());
    if (!display_) return 0;
    Window win = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40, 30, 320, 240, 0,
                                     0, 0x3366cc);
    XMapWindow(display_, win);
    XSync(display_, False);
    return win;
  }

  std::unique_ptr<ScreenCaptureFlv> NewRecorder(AudioCaptureMode mode) {
    std::unique_ptr<ScreenCaptureFlv> rec(new ScreenCaptureFlv(kFps, 500000, 48000));
    rec->SetupVideo(kFps, 640, 480);
    rec->SetAudio(mode, device_->audio_module());
    return rec;
  }

  std::string dir_;
  TempConfigHome config_home_;
  std::unique_ptr<Xvfb> xvfb_;
  Display* display_ = nullptr;
  zelvo_rtc::JanusDevice* device_ = nullptr;
  int channel_ = -1;
};

struct Case {
  bool window;
  AudioCaptureMode mode;
};

class ScreenAndWindowTest : public RecorderEngineTest,
                            public ::testing::WithParamInterface<Case> {};

TEST_P(ScreenAndWindowTest, RecordsH264AndTheTonesOfItsMode) {
  const Case c = GetParam();
  StartSpeaker();
  std::unique_ptr<ScreenCaptureFlv> rec = NewRecorder(c.mode);
  if (c.window) {
    unsigned long win = MakeWindow();
    ASSERT_NE(0u, win);
    ASSERT_TRUE(rec->SelectWindow(static_cast<long>(win), false));
  } else {
    ASSERT_TRUE(rec->SelectScreen(0));
  }
  const std::string path = dir_ + "/rec.flv";
  ASSERT_EQ(0, rec->Start(path.c_str()));
  rtc::Thread::SleepMs(kSeconds * 1000);
  EXPECT_TRUE(rec->Stop());
  rec.reset();

  Probe p = ProbeFile(path);
  EXPECT_EQ("h264", p.video_codec);
  EXPECT_EQ(c.window ? 320 : 640, p.width);
  EXPECT_EQ(c.window ? 240 : 480, p.height);
  // The clock starts with the first written frame, 100 ms after the capturer started.
  EXPECT_NEAR(kFps * kSeconds, static_cast<double>(p.video.size()), kFps * kSeconds * 0.2);
  EXPECT_NEAR(kSeconds, p.duration, 0.5);
  ExpectIndexMatchesKeyPackets(path, p);
  ExpectTones(path, c.mode, p);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScreenAndWindowTest,
    ::testing::Values(Case{false, ACM_NONE}, Case{false, ACM_MIC}, Case{false, ACM_SPEAKER},
                      Case{false, ACM_BOTH}, Case{true, ACM_NONE}, Case{true, ACM_MIC},
                      Case{true, ACM_SPEAKER}, Case{true, ACM_BOTH}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.window ? "Window" : "Screen") +
             AudioCaptureModeStr(info.param.mode);
    });

// A screen or window that cannot be selected leaves the recorder without a running source.
TEST_F(RecorderEngineTest, SelectionsThatCannotRunFail) {
  LogLines log;
  std::unique_ptr<ScreenCaptureFlv> rec = NewRecorder(ACM_NONE);
  EXPECT_FALSE(rec->SelectScreen(7));
  EXPECT_TRUE(log.Has("unable to find screen 7"));
  EXPECT_FALSE(rec->SelectWindow(0x7fffff, false));
  EXPECT_TRUE(log.Has("unable to find window "));
  EXPECT_TRUE(log.Has("detach old capture ")) << "the failed screen capturer was replaced";
  EXPECT_TRUE(rec->Stop());
}

// The device-tap alternative: the recorder registers on the engine's audio transport, starts
// the device's recording, and mixes what the taps see.
TEST_F(RecorderEngineTest, DeviceTapsFeedTheMix) {
  LogLines log;
  class TapProbe : public ScreenCapture {
   public:
    TapProbe() : ScreenCapture(15) {}
    void OnGotAudio(short* data, int count, int rate) override {
      std::lock_guard<std::mutex> lock(mutex);
      samples.insert(samples.end(), data, data + count);
      last_rate = rate;
    }
    std::mutex mutex;
    std::vector<int16_t> samples;
    int last_rate = 0;
  } probe;
  JanusAudioDeviceModule* module = device_->audio_module();
  ASSERT_NE(nullptr, module);
  probe.SetAudio(ACM_MIC, module);
  device_->work_thread()->Invoke<void>([&] { probe.InitAudio(); });
  EXPECT_TRUE(log.Has("audio capture start with sampleRate 48000, stopMode 1"));
  EXPECT_EQ(480, probe.samples_per_frame());
  EXPECT_TRUE(module->Recording());
  rtc::Thread::SleepMs(1000);
  device_->work_thread()->Invoke<void>([&] { probe.StopAudio(); });
  EXPECT_FALSE(module->Recording()) << "no room is open: the recording the taps began ends";
  std::lock_guard<std::mutex> lock(probe.mutex);
  EXPECT_EQ(48000, probe.last_rate);
  ASSERT_GT(probe.samples.size(), 24000u);
  EXPECT_NEAR(kMicHz, DominantFrequency(std::vector<int16_t>(probe.samples.begin() + 4800,
                                                             probe.samples.begin() + 24000),
                                        48000, 200, 2000),
              10);
}

// The AVI recorder of the screen with the engine's microphone: VP8 with PCMA at 8 kHz.
TEST_F(RecorderEngineTest, AviRecorderOfTheScreenWithTheMicrophone) {
  std::unique_ptr<ScreenCapture> rec(ScreenCapture::NewInstance(kFps, 0));
  rec->SetupVideo(kFps, 640, 480);
  rec->SetAudio(ACM_MIC, device_->audio_module());
  ASSERT_TRUE(rec->SelectScreen(0));
  const std::string path = dir_ + "/rec.avi";
  ASSERT_EQ(0, rec->Start(path.c_str()));
  rtc::Thread::SleepMs(kSeconds * 1000);
  EXPECT_TRUE(rec->Stop());

  Probe p = ProbeFile(path);
  EXPECT_EQ("vp8", p.video_codec);
  EXPECT_EQ(640, p.width);
  EXPECT_NEAR(kFps * kSeconds, static_cast<double>(p.video.size()), kFps * kSeconds * 0.2);
  ASSERT_FALSE(p.video.empty());
  EXPECT_TRUE(p.video.front().key);
  EXPECT_EQ("pcm_alaw", p.audio_codec);
  EXPECT_EQ(8000, p.sample_rate);
  std::vector<int16_t> pcm = DecodeAudio(path, 1);
  ASSERT_GT(pcm.size(), 16000u);
  EXPECT_NEAR(kMicHz, DominantFrequency(std::vector<int16_t>(pcm.begin() + 8000,
                                                             pcm.begin() + 16000),
                                        16000, 200, 2000),
              10);
}

// A camera recorder has no capturer of its own: the preview's frames reach it through its sink.
TEST_F(RecorderEngineTest, CameraRecorderTakesFramesThroughItsSink) {
  LogLines log;
  rtc::Thread preview;
  preview.Start();
  std::unique_ptr<cricket::VideoCapturer> camera(
      zelvo_rtc::JanusVideoCapturer::CreateVideoCapture("Test Camera 1"));
  ASSERT_TRUE(camera);
  std::unique_ptr<ScreenCaptureFlv> rec = NewRecorder(ACM_MIC);
  rtc::VideoSinkWants wants;
  wants.rotation_applied = true;
  const cricket::VideoFormat format(320, 240, cricket::VideoFormat::FpsToInterval(15),
                                    cricket::FOURCC_I420);
  const std::string path = dir_ + "/camera.flv";
  ASSERT_EQ(0, rec->Start(path.c_str()));
  ASSERT_TRUE(preview.Invoke<bool>([&] {
    camera->AddOrUpdateSink(rec.get(), wants);
    return camera->StartCapturing(format);
  }));
  // The test camera takes a while to start; record 1.5 s from its first frame.
  for (int i = 0; i < 200 && !log.Has("Try to InitEncode with 320x240"); ++i)
    rtc::Thread::SleepMs(50);
  ASSERT_TRUE(log.Has("Try to InitEncode with 320x240"));
  rtc::Thread::SleepMs(1500);
  // Stopped while the camera still delivers; the preview stops afterwards.
  EXPECT_TRUE(rec->Stop());
  rtc::Thread::SleepMs(200);
  preview.Invoke<void>([&] {
    camera->RemoveSink(rec.get());
    camera->Stop();
    camera.reset();
  });
  preview.Stop();

  Probe p = ProbeFile(path);
  EXPECT_EQ("h264", p.video_codec);
  EXPECT_EQ(320, p.width);
  EXPECT_EQ(240, p.height);
  EXPECT_GT(p.video.size(), 8u) << "the test camera starts slowly, then runs at 15 fps";
  EXPECT_EQ("aac", p.audio_codec);
  ExpectIndexMatchesKeyPackets(path, p);
}

// Published into nginx-rtmp while ffmpeg pulls; nginx restarts in the middle: the recorder
// waits longer before each reopen, and publishes again once the server is back.
TEST_F(RecorderEngineTest, RtmpReopensWithBackOffAfterTheServerRestarts) {
  LogLines log;
  rtmp_test::TempDir work;
  rtmp_test::Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", work.path() + "/a"));
  const int port = nginx.port();
  const std::string url = nginx.url("lesson-secret") + "?token=abc123";
  const std::string pull_url = nginx.url("lesson-secret");
  // ffmpeg waits on nginx for the stream, so it sees the stream from its first key frame.
  auto pull = [pull_url](const std::string& out) {
    return std::thread([pull_url, out] {
      rtmp_test::Run("timeout 20 ffmpeg -nostdin -v error -y -i '" + pull_url +
                     "' -t 2 -c copy -f flv '" + out + "'");
    });
  };
  // Connections to nginx's port (ffmpeg's, then also ours).
  auto clients = [port] {
    return atoi(rtmp_test::Run("ss -Htn state established '( dport = :" + std::to_string(port) +
                               " )' | wc -l")
                    .c_str());
  };
  std::thread first = pull(work.file("first.flv"));
  for (int i = 0; i < 200 && clients() < 1; ++i) rtc::Thread::SleepMs(25);
  // ffmpeg has connected; give it a moment to ask for the stream.
  rtc::Thread::SleepMs(200);
  std::unique_ptr<ScreenCaptureFlv> rec = NewRecorder(ACM_MIC);
  ASSERT_TRUE(rec->SelectScreen(0));
  ASSERT_EQ(0, rec->Start(url.c_str()));
  for (int i = 0; i < 100 && !log.Has("OnOpen "); ++i) rtc::Thread::SleepMs(50);
  ASSERT_TRUE(log.Has("OnOpen "));
  first.join();

  nginx.Stop();
  // Down for a while: reopen attempts come after 0.5 s, 1 s, 2 s...
  for (int i = 0; i < 100 && log.Count("RtmpReconnect ") < 3; ++i) rtc::Thread::SleepMs(50);
  EXPECT_TRUE(log.Has("RtmpReconnect 1 :rtmp://127.0.0.1:" + std::to_string(port) +
                      "/live after 500 ms"));
  EXPECT_TRUE(log.Has("RtmpReconnect 2 :"));
  EXPECT_TRUE(log.Has("after 1000 ms"));
  EXPECT_LE(log.Count("RtmpReconnect "), 4) << "no hammering while the server is down";
  rtmp_test::Server again;
  ASSERT_TRUE(again.Start("nginx", work.path() + "/b", std::string(), port));
  // Waiting before the reopen: the new stream must begin with a key frame of its own.
  std::thread second = pull(work.file("second.flv"));
  for (int i = 0; i < 200 && clients() < 1; ++i) rtc::Thread::SleepMs(25);
  for (int i = 0; i < 200 && log.Count("OnOpen ") < 2; ++i) rtc::Thread::SleepMs(50);
  ASSERT_EQ(2, log.Count("OnOpen "));
  EXPECT_EQ(0, rec->retry_count()) << "a stream that is up again starts the count over";
  EXPECT_EQ(ScreenCaptureFlv::kFirstRetryDelayMs, rec->next_retry_delay_ms());
  second.join();
  EXPECT_TRUE(rec->Stop());
  rec.reset();

  for (const char* name : {"first.flv", "second.flv"}) {
    SCOPED_TRACE(name);
    Probe p = ProbeFile(work.file(name));
    EXPECT_EQ("h264", p.video_codec);
    EXPECT_EQ("aac", p.audio_codec);
    EXPECT_GT(p.video.size(), 8u);
    ASSERT_FALSE(p.video.empty());
    EXPECT_TRUE(p.video.front().key) << "the stream starts with a key frame";
    EXPECT_GT(atoi(recorder_test::Capture("ffprobe -v error -count_frames -select_streams v "
                                          "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                          work.file(name) + "'")
                       .c_str()),
              0)
        << "the pulled pictures decode";
  }
  // Neither the stream name nor the query reach a log line.
  for (const std::string& line : log.Matching("lesson-secret")) ADD_FAILURE() << line;
  for (const std::string& line : log.Matching("abc123")) ADD_FAILURE() << line;
}

}  // namespace
