// The engine's recording API for real: the file microphone (one tone) to WAV and MP3 through the
// taps and through the voice engine, the screen and a window of an Xvfb of their own to FLV and
// nginx-rtmp, a test camera through the shared preview; each file read back by sox, ffprobe and
// ffmpeg. Every case runs in a process of its own, so ids start at 1.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/rtmp/rtmp_fixture.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "tests/fixtures/video/xvfb.h"
#include "tests/zelvo_rtc/recorders/recorder_test_util.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videocommon.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_video_manager.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using recorder_test::Capture;
using recorder_test::DecodeAudio;
using recorder_test::DominantFrequency;
using recorder_test::LogLines;
using recorder_test::Probe;
using recorder_test::ProbeFile;
using recorder_test::Shell;
using zelvo_rtc::JanusDevice;

// The pitch in hertz of the tone in the microphone file; recordings with sound are checked against
// it.
const int kHz = 440;
// Used both as the device to open and as the video name that ties a window to that camera's
// frames.
const char kCamera[] = "Test Camera 1";

// Output that is empty or not a number reads as 0, so a missing file fails the duration checks.
double Number(const std::string& cmd) { return atof(Capture(cmd).c_str()); }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ffmpeg decodes the whole file without a complaint of its decoders or demuxer. (The null
// muxer's notes on video frames that share a millisecond are not about the file's integrity.)
bool DecodesCleanly(const std::string& path) {
  // Both streams of output are joined before the filter. "Last message repeated" is ffmpeg's
  // follow-up to a line it has just printed, so it has to go together with the time stamp note.
  return Capture("ffmpeg -nostdin -v error -i '" + path +
                 "' -f null - 2>&1 | grep -v 'non monotonically increasing dts' | "
                 "grep -v 'Last message repeated'")
      .empty();
}

// Every stream's packet time stamps, as ffprobe reads them, rise strictly (a copy into another
// container refuses equal ones).
bool StampsRise(const std::string& path) {
  // Decoding time stamps are used because presentation times may go back and forth when frames are
  // reordered. Each row reads like "0,100": stream index, then stamp.
  std::string rows = Capture("ffprobe -v error -show_entries packet=stream_index,dts -of csv=p=0 '" +
                             path + "'");
  // Kept per stream, since audio and video packets are interleaved and may carry equal stamps. The
  // rows 0,0 then 1,0 then 0,100 pass; a second 0,100 fails.
  std::map<int, long> last;
  std::istringstream lines(rows);
  std::string line;
  int packets = 0;
  while (std::getline(lines, line)) {
    int stream = 0;
    long dts = 0;
    // Rows without a numeric stamp, such as "N/A", are skipped and not counted.
    if (sscanf(line.c_str(), "%d,%ld", &stream, &dts) != 2) continue;
    // count() has to come first: operator[] would insert a 0 for a new stream, and a first stamp
    // of 0 would then look like a repeat.
    if (last.count(stream) && dts <= last[stream]) return false;
    last[stream] = dts;
    ++packets;
  }
  // A file without readable packets must not pass merely because nothing in it was out of order.
  return packets > 0;
}

// The tone of the middle of a recording, decoded by ffmpeg.
double ToneOf(const std::string& path) {
  std::vector<int16_t> pcm = DecodeAudio(path, 1);
  // Anything under half a second at 16 kHz returns 0, which fails the comparison with 440. The
  // limit also keeps the 4000-sample slice below within the vector.
  if (pcm.size() < 8000) return 0;
  std::vector<int16_t> middle(pcm.begin() + pcm.size() / 2 - 2000,
                              pcm.begin() + pcm.size() / 2 + 2000);
  return DominantFrequency(middle, 16000, 200, 2000);
}

// Gives the bare text of one field, or an empty string if the file has no audio stream.
std::string AudioField(const std::string& path, const char* field) {
  return Capture(std::string("ffprobe -v error -select_streams a -show_entries stream=") + field +
                 " -of csv=p=0 '" + path + "'");
}

// Frames of the preview as the host's callback sees them.
std::atomic<int> g_frames{0};
// A null frame is how the end of a preview reaches the callback. The counters are not reset
// anywhere here, so exact checks such as one null frame rely on each case having a process of its
// own. They are atomic so that frames may arrive on another thread.
std::atomic<int> g_null_frames{0};
void CountFrame(const cricket::VideoFrame* frame) { (frame ? g_frames : g_null_frames)++; }

// A host window that counts what the window manager hands it.
class CountingWindow : public zelvo_rtc::IVideoWnd {
 public:
  // Null frames are counted apart, so a test can tell that the window was told to go blank exactly
  // once.
  void RenderFrame(const cricket::VideoFrame* frame) override { (frame ? frames : nulls)++; }
  void Clear() override {}
  bool SetVisible(bool) override { return true; }
  bool GetVisible() override { return true; }
  bool SetRect(zelvo_rtc::WndRect) override { return true; }
  bool GetRect(zelvo_rtc::WndRect&) override { return true; }
  std::atomic<int> frames{0};
  std::atomic<int> nulls{0};
};

class RecordingApiTest : public ::testing::Test {
 protected:
  // The order counts: the microphone file, the variables and the display have to be ready before
  // Instance() is called, so that the engine finds them. A failed ASSERT here skips the test body,
  // but TearDown still runs.
  void SetUp() override {
    if (getenv("RECORDER_TEST_LOG")) rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    dir_ = voice_test::TempDir("recording-api");
    // 30 s of mono at 48000 Hz, 1,440,000 samples or 2,880,000 bytes. The longest sum of fixed
    // sleeps in one case is 6 s.
    std::vector<int16_t> mic = voice_test::Tone(kHz, 48000, 48000 * 30, 8000);
    FILE* f = fopen(File("mic.pcm").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(mic.data(), 2, mic.size(), f);
    // Closing flushes the buffered samples, so the whole file is on disk before the engine learns
    // its path.
    fclose(f);
    setenv("PELORIN_AUDIO_FILE_IN", File("mic.pcm").c_str(), 1);
    setenv("PELORIN_AUDIO_FILE_OUT", File("speaker.pcm").c_str(), 1);
    setenv("PELORIN_TEST_CAMERAS", "1", 1);
    xvfb_.reset(new Xvfb(640, 480));
    ASSERT_TRUE(xvfb_->ok());
    xvfb_->Export();
    device_ = JanusDevice::Instance();
    ASSERT_NE(nullptr, device_->getVoiceEngine());
    ASSERT_NE(nullptr, device_->audio_module());
  }
  void TearDown() override {
    // Only MakeWindow opens this connection. It is closed while the X server still runs, as xvfb_
    // is destroyed later with the fixture.
    if (display_) XCloseDisplay(display_);
    // Setting RECORDER_KEEP leaves the recorded files in place to be looked at after a run.
    if (!getenv("RECORDER_KEEP")) Shell("rm -rf '" + dir_ + "'");
  }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  // Returns 0 if the display cannot be opened. The connection stays open in display_ because the X
  // server destroys a client's windows when its connection closes.
  unsigned long MakeWindow() {
    display_ = XOpenDisplay(xvfb_->display().c_str());
    if (!display_) return 0;
    Window win = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40, 30, 320, 240, 0,
                                     0, 0x3366cc);
    XMapWindow(display_, win);
    // Xlib buffers requests. Without the sync the window might not exist yet when the recorder
    // looks for it over another connection.
    XSync(display_, False);
    return win;
  }

  // Waits until the preview delivers frames (the test camera starts slowly).
  static bool WaitForFrames(int more) {
    // Counting from the present value lets a test call this repeatedly and ask for new frames each
    // time. The wait ends after at most 300 * 50 ms = 15 s.
    const int start = g_frames;
    for (int i = 0; i < 300 && g_frames < start + more; ++i) rtc::Thread::SleepMs(50);
    return g_frames >= start + more;
  }

  std::string dir_;
  // Members are destroyed in reverse order, so the X server goes before the configuration folder.
  TempConfigHome config_home_;
  std::unique_ptr<Xvfb> xvfb_;
  Display* display_ = nullptr;
  JanusDevice* device_ = nullptr;
};

TEST_F(RecordingApiTest, MicrophoneToWavAndMp3AtEveryRateAndChannelCount) {
  struct Case {
    int rate, channels;
    bool mp3;
    std::string path;
    int id;
  };
  // Two kinds, four rates and two channel counts make 16 recordings, all running at once on one
  // device.
  std::vector<Case> cases;
  for (bool mp3 : {false, true})
    for (int rate : {8000, 16000, 44100, 48000})
      for (int channels : {1, 2})
        cases.push_back({rate, channels, mp3,
                         File(std::to_string(rate) + "x" + std::to_string(channels) +
                              (mp3 ? ".mp3" : ".wav")),
                         0});
  JanusAudioDeviceModule* module = device_->audio_module();
  ASSERT_FALSE(module->Recording());
  int expected_id = 1;
  for (Case& c : cases) {
    // The room service forwards unchanged.
    c.id = expected_id == 1
               ? zelvo_rtc::RoomService::StartMicRecord(c.path.c_str(), c.rate, c.channels, 0)
               : device_->StartMicRecord(c.path.c_str(), c.rate, c.channels, 0);
    // Ids follow the order of the starts, 1 to 16. The macro evaluates its argument once, so the
    // increment is safe inside it.
    EXPECT_EQ(expected_id++, c.id) << c.path;
  }
  EXPECT_TRUE(module->Recording()) << "the first recording started the device";
  rtc::Thread::SleepMs(2000);
  // The device has to survive the first 15 stops and go down with the last.
  for (const Case& c : cases) EXPECT_TRUE(device_->StopMicRecord(c.id)) << c.path;
  EXPECT_FALSE(module->Recording()) << "this API started it and no room uses it";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // LAME keeps its default two channels: a mono recording goes to both.
    const std::string stream = std::string(c.mp3 ? "mp3," : "pcm_s16le,") +
                               std::to_string(c.rate) + "," +
                               std::to_string(c.mp3 ? 2 : c.channels);
    // ffprobe prints one row for the stream and one for the container, for example
    // "pcm_s16le,16000,1" and then the duration.
    std::vector<std::string> probe = recorder_test::Lines(
        Capture("ffprobe -v error -select_streams a -show_entries "
                "stream=codec_name,sample_rate,channels:format=duration -of csv=p=0 '" +
                c.path + "'"));
    ASSERT_EQ(2u, probe.size());
    EXPECT_EQ(stream, probe[0]);
    // The length comes from a sleep and from stops made one after another, hence the wide
    // tolerance.
    EXPECT_NEAR(2.0, atof(probe[1].c_str()), 0.5);
    if (c.mp3)
      EXPECT_TRUE(DecodesCleanly(c.path));
    else
      EXPECT_EQ(std::to_string(c.rate) + " " + std::to_string(c.channels),
                Capture("soxi -r '" + c.path + "'") + " " + Capture("soxi -c '" + c.path + "'"));
    EXPECT_NEAR(kHz, ToneOf(c.path), 10);
  }
}

// The device was recording before: stopping the last recording leaves it running. Id 0 stops
// the lowest id; an MP3 path is told by its ending in any case, and "mp3" alone is a WAV name.
TEST_F(RecordingApiTest, StopMicRecordZeroTakesTheLowestAndLeavesAForeignDeviceRecording) {
  JanusAudioDeviceModule* module = device_->audio_module();
  // The test starts the device itself, so the recordings find it running and must not count it as
  // theirs to stop.
  ASSERT_EQ(0, module->InitRecording());
  ASSERT_EQ(0, module->StartRecording());
  // The bare name "mp3" below is a relative path; changing folder makes it land in the temporary
  // one.
  ASSERT_EQ(0, chdir(dir_.c_str()));
  LogLines log;
  EXPECT_EQ(1, device_->StartMicRecord(File("a.wav").c_str(), 16000, 1, 0));
  EXPECT_EQ(2, device_->StartMicRecord(File("B.MP3").c_str(), 16000, 1, 0));
  EXPECT_EQ(3, device_->StartMicRecord("mp3", 16000, 1, 0));
  rtc::Thread::SleepMs(1000);
  EXPECT_TRUE(device_->StopMicRecord(0));
  EXPECT_TRUE(log.Has("reset to first cap_id 1"));
  EXPECT_TRUE(Exists(File("a.wav")));
  // Two other recordings are still running here, so this file was completed by its own stop.
  EXPECT_GT(Number("soxi -D '" + File("a.wav") + "'"), 0.5) << "completed when stopped";
  // With 1 gone, id 0 now means 2, and on the next call 3. The fourth call finds nothing and
  // returns false.
  EXPECT_TRUE(device_->StopMicRecord(0));
  EXPECT_TRUE(device_->StopMicRecord(0));
  EXPECT_FALSE(device_->StopMicRecord(0)) << "nothing left to stop";
  EXPECT_FALSE(device_->StopMicRecord(3));
  EXPECT_TRUE(module->Recording());
  EXPECT_EQ("mp3", AudioField(File("B.MP3"), "codec_name"));
  EXPECT_EQ("pcm_s16le", AudioField(File("mp3"), "codec_name"));
  // The test started the device, so the test stops it.
  module->StopRecording();
}

// The taps and the voice engine's recordings share the device's recording: neither side's stop
// takes the microphone from the other.
TEST_F(RecordingApiTest, MicrophoneRecordingsAndScreenRecordingsShareTheDevice) {
  const std::string wav = File("a.wav"), flv = File("s.flv");
  EXPECT_EQ(1, device_->StartMicRecord(wav.c_str(), 16000, 1, 0));
  // Screen and microphone recordings draw their ids from one sequence, so this one gets 2.
  EXPECT_EQ(2, device_->StartScreen(flv.c_str(), ACM_MIC, 10, 640, 480, 500000, 32000, 0, false));
  rtc::Thread::SleepMs(1000);
  EXPECT_TRUE(device_->StopCapture(2));
  rtc::Thread::SleepMs(1000);
  EXPECT_TRUE(device_->StopMicRecord(1));
  // The tap ran for 1 s beside the screen recording and 1 s after it. Had StopCapture stopped the
  // device, only about 1 s would be in the file.
  EXPECT_NEAR(2.0, Number("soxi -D '" + wav + "'"), 0.3) << "the screen's stop left the taps";

  // The last tap's stop leaves the device to the screen recording, then to StartMicRecord2.
  const std::string flv2 = File("t.flv"), voice = File("voice.wav");
  EXPECT_EQ(3, device_->StartMicRecord(File("b.wav").c_str(), 16000, 1, 0));
  EXPECT_EQ(4, device_->StartScreen(flv2.c_str(), ACM_MIC, 10, 640, 480, 500000, 32000, 0, false));
  rtc::Thread::SleepMs(500);
  EXPECT_TRUE(device_->StopMicRecord(3));
  rtc::Thread::SleepMs(1500);
  EXPECT_TRUE(device_->StopCapture(4));
  std::vector<int16_t> pcm = DecodeAudio(flv2, 1);
  // DecodeAudio's samples are taken as 16 kHz, so this asks for more than 24000 of them, 1.5 s out
  // of about 2 s.
  ASSERT_GT(pcm.size(), 16000u * 3 / 2);
  // The slice runs from 250 ms to 62.5 ms before the end and leaves out the very last samples. It
  // lies after StopMicRecord(3), so silence here would mean that the tap's stop had taken the
  // microphone away.
  std::vector<int16_t> tail(pcm.end() - 4000, pcm.end() - 1000);
  EXPECT_GT(recorder_test::Rms(tail), 300) << "the screen recording's sound lasts to its end";

  EXPECT_EQ(5, device_->StartMicRecord(File("c.wav").c_str(), 16000, 1, 0));
  // This call returns a bool and takes no id; its recording is stopped by StopMicRecord2 and not
  // by StopMicRecord.
  EXPECT_TRUE(device_->StartMicRecord2(voice.c_str(), 16000, 1, 0));
  rtc::Thread::SleepMs(500);
  EXPECT_TRUE(device_->StopMicRecord(5));
  rtc::Thread::SleepMs(1500);
  EXPECT_TRUE(device_->StopMicRecord2(0));
  EXPECT_NEAR(2.0, Number("soxi -D '" + voice + "'"), 0.3);
  std::vector<int16_t> voice_pcm = DecodeAudio(voice, 1);
  ASSERT_GT(voice_pcm.size(), 16000u * 3 / 2);
  std::vector<int16_t> voice_tail(voice_pcm.end() - 4000, voice_pcm.end() - 1000);
  EXPECT_GT(recorder_test::Rms(voice_tail), 300) << "the voice engine's recording lasts too";
  EXPECT_FALSE(device_->audio_module()->Recording()) << "nobody records any more";
}

// Failed starts return their code, take no id and leave no file or preview behind.
TEST_F(RecordingApiTest, FailedStartsLeaveNothingBehind) {
  struct MicCase {
    const char* name;
    int rate, channels, result;
  };
  // Each row has one thing wrong: an empty name, a rate just outside 8000 to 48000, a channel
  // count of 3 or 0, or a folder that does not exist.
  for (const MicCase& c : {MicCase{"", 16000, 1, 0}, MicCase{"r.wav", 7999, 1, 0},
                           MicCase{"r.mp3", 48001, 1, 0}, MicCase{"c.wav", 16000, 3, 0},
                           MicCase{"c.mp3", 16000, 0, 0}, MicCase{"missing/m.mp3", 16000, 1, 0},
                           MicCase{"missing/m.wav", 16000, 1, 0}}) {
    SCOPED_TRACE(c.name);
    // An empty name stays empty; File("") would turn it into the folder's own path.
    const std::string path = *c.name ? File(c.name) : "";
    EXPECT_EQ(c.result, device_->StartMicRecord(path.c_str(), c.rate, c.channels, 0));
    if (*c.name) EXPECT_FALSE(Exists(path));
  }
  EXPECT_EQ(0, device_->StartMicRecord(nullptr, 16000, 1, 0));

  const std::string flv = File("screen.flv");
  // A path that cannot be used gives -1. A good path with a screen or window that cannot be found
  // gives -2, and then no output file may be left either.
  EXPECT_EQ(-1, device_->StartScreen("", ACM_MIC, 10, 640, 480, 500000, 32000, 0, false));
  EXPECT_EQ(-1, device_->StartScreen(nullptr, ACM_MIC, 10, 640, 480, 500000, 32000, 0, false));
  EXPECT_EQ(-1, device_->StartScreen(File("missing/s.flv").c_str(), ACM_MIC, 10, 640, 480,
                                     500000, 32000, 0, false));
  EXPECT_EQ(-2, device_->StartScreen(flv.c_str(), ACM_MIC, 10, 640, 480, 500000, 32000, 5, false));
  EXPECT_EQ(-2, device_->StartWindow(flv.c_str(), ACM_MIC, 10, 640, 480, 500000, 32000,
                                     0x7ffffff, false, false));
  EXPECT_FALSE(Exists(flv));
  device_->SetDefaultVideoDevice(kCamera);
  // The camera itself is valid, so the failure comes from the empty path. StopPreview returning
  // false afterwards shows that no preview is still held.
  EXPECT_EQ(-1, device_->StartCapture("", ACM_NONE, 15, 320, 240, 500000, 32000, false));
  EXPECT_FALSE(device_->StopPreview()) << "the preview started for it is gone";
  EXPECT_FALSE(device_->StopCapture(1));
  EXPECT_FALSE(device_->NewSegment(1, "b.flv"));
  EXPECT_FALSE(device_->StopMicRecord(1));

  // None of them took an id; a segment is refused and the recording goes on.
  EXPECT_EQ(1, device_->StartScreen(flv.c_str(), ACM_NONE, 10, 640, 480, 500000, 32000, 0, false));
  EXPECT_EQ(2, device_->StartMicRecord(File("ok.wav").c_str(), 16000, 1, 0));
  // The recording is running, unlike in the call above, and the segment is still refused. The
  // checks at the end confirm that no second file appeared and that the first one is a good video.
  EXPECT_FALSE(device_->NewSegment(1, File("b.flv").c_str()));
  rtc::Thread::SleepMs(1000);
  EXPECT_TRUE(device_->StopCapture(1));
  EXPECT_FALSE(device_->StopCapture(1));
  EXPECT_TRUE(device_->StopMicRecord(2));
  EXPECT_FALSE(Exists(File("b.flv")));
  EXPECT_EQ("h264", ProbeFile(flv).video_codec);
}

TEST_F(RecordingApiTest, StartMicRecord2RecordsThroughTheVoiceEngine) {
  struct Case {
    int rate, channels;
  };
  // The voice engine path is run one recording after another, each stopped before the next starts.
  for (const Case& c : {Case{16000, 1}, Case{48000, 2}, Case{8000, 1}}) {
    const std::string path = File(std::to_string(c.rate) + "x" + std::to_string(c.channels) + ".wav");
    SCOPED_TRACE(path);
    ASSERT_TRUE(zelvo_rtc::RoomService::StartMicRecord2(path.c_str(), c.rate, c.channels, 0));
    rtc::Thread::SleepMs(1500);
    EXPECT_TRUE(device_->StopMicRecord2(0));
    EXPECT_EQ(std::to_string(c.rate), Capture("soxi -r '" + path + "'"));
    EXPECT_EQ(std::to_string(c.channels), Capture("soxi -c '" + path + "'"));
    EXPECT_NEAR(1.5, Number("soxi -D '" + path + "'"), 0.4);
    EXPECT_NEAR(kHz, ToneOf(path), 10);
  }
  EXPECT_FALSE(device_->StartMicRecord2("", 16000, 1, 0));
  EXPECT_FALSE(device_->StartMicRecord2(nullptr, 16000, 1, 0));
}

TEST_F(RecordingApiTest, ScreenAndWindowToFlvAndNginxRtmp) {
  // Declared before the server, so it is destroyed after it, and the server's folder outlives the
  // server.
  rtmp_test::TempDir work;
  rtmp_test::Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", work.path() + "/n"));
  const std::string pulled = work.file("pulled.flv");
  const std::string pull_url = nginx.url("lesson");
  // The puller starts before anything is published, so it sees the stream from early on. It copies
  // 2 s without re-encoding, and the 20 s timeout makes sure that join() returns. The strings are
  // captured by value, so the thread has copies of its own.
  std::thread pull([pull_url, pulled] {
    rtmp_test::Run("timeout 20 ffmpeg -nostdin -v error -y -i '" + pull_url +
                   "' -t 2 -c copy -f flv '" + pulled + "'");
  });
  rtc::Thread::SleepMs(300);
  const unsigned long win = MakeWindow();
  ASSERT_NE(0u, win);
  const std::string screen = File("screen.flv"), window = File("window.flv");
  // The voice engine records the microphone into one stream at a time: the file gets it.
  EXPECT_EQ(1, zelvo_rtc::RoomService::StartScreen(screen.c_str(), ACM_MIC, 10, 640, 480, 500000,
                                                   32000, 0, false));
  // 640x480 is asked for, but the file takes the window's own size, 320x240, as the checks below
  // expect.
  EXPECT_EQ(2, device_->StartWindow(window.c_str(), ACM_NONE, 10, 640, 480, 500000, 32000,
                                    static_cast<long>(win), false, false));
  EXPECT_EQ(3, device_->StartScreen(pull_url.c_str(), ACM_NONE, 10, 640, 480, 500000, 32000, 0,
                                    false));
  // The recordings may stop only after the puller has its 2 s; stopping them earlier would cut the
  // stream short.
  pull.join();
  rtc::Thread::SleepMs(500);
  for (int id : {1, 2, 3}) EXPECT_TRUE(device_->StopCapture(id)) << id;

  Probe s = ProbeFile(screen);
  EXPECT_EQ("h264", s.video_codec);
  EXPECT_EQ(640, s.width);
  EXPECT_EQ("aac", s.audio_codec);
  EXPECT_GT(s.duration, 1.5);
  EXPECT_NEAR(kHz, ToneOf(screen), 10);
  Probe w = ProbeFile(window);
  EXPECT_EQ("h264", w.video_codec);
  EXPECT_EQ(320, w.width);
  EXPECT_EQ(240, w.height);
  EXPECT_EQ("", w.audio_codec);
  Probe r = ProbeFile(pulled);
  EXPECT_EQ("h264", r.video_codec);
  EXPECT_EQ(640, r.width);
  // 2 s at 10 frames a second are about 20 frames; the low bound allows for a late start.
  EXPECT_GT(r.video.size(), 8u);
  EXPECT_TRUE(DecodesCleanly(pulled));
}

// The host's preview and two camera recordings share one camera; stopping a recording leaves
// the preview to its other users, and the host's stop clears both names' windows.
TEST_F(RecordingApiTest, CameraRecordingsShareThePreviewWithTheHost) {
  // One window is bound to the camera's name and one to the name "preview"; both must get the same
  // camera's frames.
  CountingWindow by_name, by_preview;
  zelvo_rtc::IVideoMgr* windows = zelvo_rtc::IVideoMgr::current();
  ASSERT_TRUE(windows->SetWindow(0, &by_name));
  ASSERT_TRUE(windows->SetVideoName(0, kCamera));
  ASSERT_TRUE(windows->SetWindow(1, &by_preview));
  ASSERT_TRUE(windows->SetVideoName(1, "preview"));
  device_->SetFrameCallback(&CountFrame);
  device_->SetDefaultVideoDevice(kCamera);
  // VideoFormat takes the time between frames in nanoseconds, so 15 frames a second become
  // 66,666,666.
  const cricket::VideoFormat format(320, 240, cricket::VideoFormat::FpsToInterval(15),
                                    cricket::FOURCC_I420);
  ASSERT_TRUE(device_->StartPreview(format, kCamera, nullptr));
  EXPECT_FALSE(device_->StartPreview(format, "Test Camera 2", nullptr)) << "one preview at a time";
  const std::string a = File("a.flv"), b = File("b.flv");
  // Both recordings join the preview that the host has already started, instead of being refused
  // as the second StartPreview was.
  EXPECT_EQ(1, device_->StartCapture(a.c_str(), ACM_MIC, 15, 320, 240, 500000, 32000, false));
  EXPECT_EQ(2, device_->StartCapture(b.c_str(), ACM_NONE, 15, 320, 240, 500000, 32000, false));
  ASSERT_TRUE(WaitForFrames(5));
  rtc::Thread::SleepMs(1500);
  EXPECT_TRUE(device_->StopCapture(1));
  EXPECT_TRUE(WaitForFrames(5)) << "the second recording still uses the preview";
  EXPECT_TRUE(device_->StopCapture(2));
  EXPECT_TRUE(WaitForFrames(5)) << "the host still uses the preview";
  // Two of the three users have gone by now, and neither stop may have sent the blank frame. Only
  // the host's own stop, next, sends it, and just once.
  EXPECT_EQ(0, g_null_frames);
  EXPECT_TRUE(device_->StopPreview());
  EXPECT_EQ(1, g_null_frames);
  EXPECT_EQ(1, by_name.nulls);
  EXPECT_EQ(1, by_preview.nulls);
  EXPECT_GT(by_name.frames, 10);
  EXPECT_GT(by_preview.frames, 10);
  EXPECT_FALSE(device_->StopPreview());
  // The windows are locals of this test, so the manager has to let go of them before they are
  // destroyed.
  windows->SetWindow(0, nullptr);
  windows->SetWindow(1, nullptr);

  Probe pa = ProbeFile(a), pb = ProbeFile(b);
  EXPECT_EQ("h264", pa.video_codec);
  EXPECT_EQ(320, pa.width);
  EXPECT_EQ("aac", pa.audio_codec);
  EXPECT_EQ("h264", pb.video_codec);
  // At least five preview frames came between the two stops; a margin of three leaves room for
  // frames that do not reach the file.
  EXPECT_GT(pb.video.size(), pa.video.size() + 3) << "b recorded on after a stopped";
}

// A recording without a preview of the host starts one and takes it down with it.
TEST_F(RecordingApiTest, CameraRecordingAloneOwnsItsPreview) {
  // StartPreview is not called here, so StartCapture has to open the camera itself.
  device_->SetFrameCallback(&CountFrame);
  device_->SetDefaultVideoDevice(kCamera);
  const std::string path = File("camera.flv");
  EXPECT_EQ(1, zelvo_rtc::RoomService::StartCapture(path.c_str(), ACM_MIC, 15, 320, 240, 500000,
                                                    32000, false));
  ASSERT_TRUE(WaitForFrames(15));
  EXPECT_TRUE(zelvo_rtc::RoomService::StopCapture(1));
  // Stopping the only user ends the preview: the blank frame arrives, and StopPreview then has
  // nothing left to stop.
  EXPECT_EQ(1, g_null_frames);
  EXPECT_FALSE(device_->StopPreview());
  Probe p = ProbeFile(path);
  EXPECT_EQ("h264", p.video_codec);
  EXPECT_EQ(240, p.height);
  EXPECT_GT(p.video.size(), 8u);
  EXPECT_EQ("aac", p.audio_codec);
}

// The engine's final teardown stops and completes every recording.
TEST_F(RecordingApiTest, ClearWithRecordingsRunningLeavesCompleteFiles) {
  device_->SetDefaultVideoDevice(kCamera);
  device_->SetFrameCallback(&CountFrame);
  const std::string screen = File("screen.flv"), camera = File("camera.flv");
  const std::string wav = File("mic.wav"), mp3 = File("mic.mp3");
  // Screen, microphone and camera recordings share one run of ids, 1 to 4.
  EXPECT_EQ(1, device_->StartScreen(screen.c_str(), ACM_MIC, 10, 640, 480, 500000, 32000, 0, false));
  EXPECT_EQ(2, device_->StartMicRecord(wav.c_str(), 16000, 1, 0));
  EXPECT_EQ(3, device_->StartMicRecord(mp3.c_str(), 44100, 2, 0));
  EXPECT_EQ(4, device_->StartCapture(camera.c_str(), ACM_NONE, 15, 320, 240, 500000, 32000, false));
  ASSERT_TRUE(WaitForFrames(5));
  rtc::Thread::SleepMs(1500);
  // None of the four is stopped first. The files are read right after this call, so it must not
  // return before they are complete.
  device_->Clear();

  Probe s = ProbeFile(screen);
  EXPECT_EQ("h264", s.video_codec);
  EXPECT_EQ("aac", s.audio_codec);
  // The screen recording ran for at least the 1.5 s sleep; 1.0 leaves room for a slow start.
  EXPECT_GT(s.duration, 1.0);
  EXPECT_TRUE(DecodesCleanly(screen));
  EXPECT_TRUE(StampsRise(screen));
  EXPECT_EQ("h264", ProbeFile(camera).video_codec);
  EXPECT_TRUE(DecodesCleanly(camera));
  EXPECT_TRUE(StampsRise(camera));
  EXPECT_GT(Number("soxi -D '" + wav + "'"), 1.0);
  EXPECT_NEAR(kHz, ToneOf(wav), 10);
  EXPECT_TRUE(DecodesCleanly(mp3));
  EXPECT_NEAR(kHz, ToneOf(mp3), 10);
  EXPECT_EQ(1, g_null_frames) << "the preview went with the engine";
}

}  // namespace
