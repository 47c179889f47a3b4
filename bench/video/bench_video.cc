/*
 * Measures two parts of the video path. The first is a Google Benchmark run that hands one frame
 * through VideoMgr to 1, 4 or 16 windows. The second sets the CPU time of JanusScreenCapturer
 * against an ffmpeg child, each grabbing the same virtual display in turn, with no encoding on
 * either side. The capture comparison starts after the benchmarks have finished, so the two do not
 * disturb each other.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/fixtures/video/xvfb.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/webrtcvideoframe.h"
#include "zelvo_rtc/janus_screen_capturer.h"
#include "zelvo_rtc/janus_video_manager.h"

namespace {

// A window that touches the frame the way a renderer's hand-over would: it keeps a reference.
class HoldingWindow : public zelvo_rtc::IVideoWnd {
 public:
  void RenderFrame(const cricket::VideoFrame* frame) override {
    // Takes a reference to the pixel buffer, copying no pixels, and releases the one held before;
    // a null frame just releases it.
    held_ = frame ? frame->video_frame_buffer() : nullptr;
  }
  void Clear() override {}
  bool SetVisible(bool) override { return true; }
  bool GetVisible() override { return true; }
  bool SetRect(zelvo_rtc::WndRect) override { return true; }
  bool GetRect(zelvo_rtc::WndRect&) override { return true; }

 private:
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> held_;
};

void BM_WindowManagerFanOut(benchmark::State& state) {
  const int windows = static_cast<int>(state.range(0));
  zelvo_rtc::VideoMgr mgr;
  std::vector<std::unique_ptr<HoldingWindow>> wnds;
  for (int i = 0; i < windows; ++i) {
    wnds.emplace_back(new HoldingWindow());
    // The manager gets a raw pointer, which stays good as the vector grows because each window is
    // its own heap object.
    mgr.SetWindow(i, wnds.back().get());
    mgr.SetVideoName(i, "stream");
  }
  cricket::WebRtcVideoFrame frame;
  frame.InitToEmptyBuffer(1280, 720, 0);
  int64_t ts = 0;
  for (auto _ : state) {
    frame.SetTimeStamp(++ts);
    benchmark::DoNotOptimize(mgr.RenderFrame("stream", &frame));
  }
  // Counts frames, not deliveries: one pass with 16 windows is still one item.
  state.SetItemsProcessed(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
// UseRealTime also makes the frames/s rate divide by wall time instead of CPU time.
BENCHMARK(BM_WindowManagerFanOut)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

double CpuSeconds(const struct rusage& u) {
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class CountingSink : public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  void OnFrame(const cricket::VideoFrame&) override { ++frames; }
  // Atomic because frames may arrive on another thread than the one that reads the count.
  std::atomic<int> frames{0};
};

const int kWidth = 1920;
const int kHeight = 1080;
const int kFps = 15;
const int kSeconds = 5;

// CPU seconds of this process while our capturer runs for kSeconds; frames delivered.
double OurCapture(int* frames) {
  rtc::Thread thread;
  thread.Start();
  CountingSink sink;
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  std::unique_ptr<JanusScreenCapturer> capturer(
      new JanusScreenCapturer(cricket::ScreencastId(rtc::DesktopId(0, 0)), &thread));
  // The sink is attached before Start so that the first frames are counted too.
  capturer->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  capturer->Start(cricket::VideoFormat(kWidth, kHeight, cricket::VideoFormat::FpsToInterval(kFps),
                                       cricket::FOURCC_I420));
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  // Destroys the capturer on the thread it was given and blocks until that is done. The thread
  // must therefore still be running, and the frame count is read only afterwards, when the
  // capturer is gone.
  thread.Invoke<void>([&] { capturer.reset(); });
  getrusage(RUSAGE_SELF, &after);
  thread.Stop();
  *frames = sink.frames;
  return CpuSeconds(after) - CpuSeconds(before);
}

// CPU seconds of ffmpeg grabbing the same screen to raw I420 for the same time; -1 on failure.
double FfmpegCapture(const std::string& display) {
  // Built before the fork, so that the child has nothing to allocate and goes straight to exec.
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string fps = std::to_string(kFps);
  const std::string seconds = std::to_string(kSeconds);
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", fps.c_str(),
           "-video_size", size.c_str(), "-i", display.c_str(), "-t", seconds.c_str(), "-pix_fmt",
           "yuv420p", "-f", "rawvideo", "-y", "/dev/null", static_cast<char*>(nullptr));
    // Runs only if exec failed; the nonzero status makes the parent return -1.
    _exit(127);
  }
  if (pid < 0)
    return -1;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return CpuSeconds(usage);
}

void CaptureAgainstFfmpeg() {
  Xvfb xvfb(kWidth, kHeight);
  if (!xvfb.ok()) {
    printf("screen capture: Xvfb did not start\n");
    return;
  }
  xvfb.Export();
  int frames = 0;
  const double ours = OurCapture(&frames);
  const double theirs = FfmpegCapture(xvfb.display());
  // The rate is taken over the nominal time: 75 frames in 5 s print as 15.0 fps.
  printf("screen capture %dx%d at %d fps for %d s: ours %.3f s CPU (%d frames, %.1f fps)",
         kWidth, kHeight, kFps, kSeconds, ours, frames, frames / static_cast<double>(kSeconds));
  // Covers the -1 of a failed run and also keeps a zero out of the division below.
  if (theirs <= 0) {
    printf(", ffmpeg x11grab failed\n");
    return;
  }
  printf(", ffmpeg x11grab %.3f s CPU; ratio ours/ffmpeg %.2f (goal <= 1.0)\n", theirs,
         ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the library's own flags from argv, so it has to come before the benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  CaptureAgainstFfmpeg();
  return 0;
}
