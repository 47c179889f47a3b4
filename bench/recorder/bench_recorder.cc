/*
 * Compares the CPU time of two screen recorders, ScreenCaptureFlv in this process and an ffmpeg
 * child, on one virtual X display. A Painter thread keeps the picture changing while the two
 * record one after the other, so neither competes with the other for the processor. Each recording
 * is charged through rusage, and both files are then read back with ffprobe, so the printed frame
 * counts come from what reached the disk. The display has to be up and exported before the painter
 * and the recorders use it.
 */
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

#include "tests/fixtures/video/xvfb.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/screen_capture_flv.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

const int kWidth = 1920;
const int kHeight = 1080;
const int kFps = 15;
const int kKbps = 2000;

double CpuSeconds(const struct rusage& u) {
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns what the command writes to stdout, or an empty string when popen fails. The exit status
// is dropped, so a failed command shows only as missing output, which atoi and atof in RealFps
// turn into 0.
std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), p)) out += buf;
  pclose(p);
  return out;
}

// Frames per second of a file's video as ffprobe counts its packets over its duration.
double RealFps(const std::string& path, int* frames) {
  *frames = atoi(Capture("ffprobe -v error -select_streams v -count_packets -show_entries "
                         "stream=nb_read_packets -of csv=p=0 '" + path + "'")
                     .c_str());
  const double duration =
      atof(Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'")
               .c_str());
  // 450 packets over 30.0 s give 15 fps; a missing or unreadable duration parses as 0 and yields 0
  // instead of a division by zero.
  return duration > 0 ? *frames / duration : 0;
}

// Moves filled rectangles over the screen from another client, so both recorders code a
// changing picture.
class Painter {
 public:
  explicit Painter(const std::string& display) : thread_([this, display] { Run(display); }) {}
  ~Painter() {
    done_ = true;
    thread_.join();
  }

 private:
  void Run(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return;
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (int n = 0; !done_; ++n) {
      XSetForeground(d, gc, 0x102030u * static_cast<unsigned>(n % 8));
      // The corner stays within x 0..1519 and y 0..779, so the 400x300 rectangle never crosses the
      // edge: n = 42 gives x = 1554 % 1520 = 34.
      XFillRectangle(d, root, gc, (n * 37) % (kWidth - 400), (n * 23) % (kHeight - 300), 400, 300);
      XFlush(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }

  // Declared before thread_ because members are initialized in this order, and Run reads done_ as
  // soon as the thread starts.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// CPU seconds of this process while our recorder records the screen for `seconds`.
double OurRecording(const std::string& path, int seconds) {
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  {
    // The enclosing block ends the recorder's life before the second reading, so its setup and
    // teardown both fall inside the measured span.
    ScreenCaptureFlv rec(kFps, kKbps * 1024, 64000);
    rec.SetupVideo(kFps, kWidth, kHeight);
    if (!rec.SelectScreen(0) || rec.Start(path.c_str()) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    rec.Stop();
  }
  getrusage(RUSAGE_SELF, &after);
  return CpuSeconds(after) - CpuSeconds(before);
}

// CPU seconds of ffmpeg grabbing and encoding the same screen for the same time; -1 on failure.
double FfmpegRecording(const std::string& display, const std::string& path, int seconds) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string fps = std::to_string(kFps);
  const std::string time = std::to_string(seconds);
  const std::string rate = std::to_string(kKbps) + "k";
  // The argument strings are built before the fork because the painter thread is running: the
  // child of a threaded process may find the heap locked, so it goes straight to exec.
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-f", "x11grab", "-framerate",
           fps.c_str(), "-video_size", size.c_str(), "-i", display.c_str(), "-t", time.c_str(),
           "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", rate.c_str(),
           "-maxrate", rate.c_str(), "-bufsize", rate.c_str(), "-pix_fmt", "yuv420p", "-y",
           path.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit leaves the stdio buffers and exit handlers copied from the
    // parent alone, and 127 makes the parent return -1.
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return CpuSeconds(usage);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 30;
  Xvfb xvfb(kWidth, kHeight);
  if (!xvfb.ok()) {
    printf("recorder: Xvfb did not start\n");
    return 1;
  }
  xvfb.Export();
  char dir[] = "/tmp/pelorin-bench-recorder-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string ours_path = std::string(dir) + "/ours.flv";
  const std::string theirs_path = std::string(dir) + "/ffmpeg.flv";
  double ours = -1, theirs = -1;
  {
    Painter painter(xvfb.display());
    ours = OurRecording(ours_path, seconds);
    theirs = FfmpegRecording(xvfb.display(), theirs_path, seconds);
  }
  int our_frames = 0, their_frames = 0;
  const double our_fps = RealFps(ours_path, &our_frames);
  const double their_fps = RealFps(theirs_path, &their_frames);
  printf("screen to FLV %dx%d at %d fps, %d kbit/s, %d s: ours %.2f s CPU (%d frames, %.2f fps)",
         kWidth, kHeight, kFps, kKbps, seconds, ours, our_frames, our_fps);
  if (theirs > 0) {
    printf(", ffmpeg x11grab+libx264 %.2f s CPU (%d frames, %.2f fps); ratio ours/ffmpeg %.2f "
           "(goal <= 1.0)\n",
           theirs, their_frames, their_fps, ours / theirs);
  } else {
    printf(", ffmpeg failed\n");
  }
  Capture(std::string("rm -rf '") + dir + "'");
  return 0;
}
