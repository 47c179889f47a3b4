#ifndef TESTS_ZELVO_RTC_PLAYER_PLAYER_MEDIA_H_
#define TESTS_ZELVO_RTC_PLAYER_PLAYER_MEDIA_H_

// Media for the player tests, made by ffmpeg at test time, and what the tests measure of the
// player's output: the pictures handed to the observer (with the frame counter each carries)
// and the file speaker's timeline.
//
// Every fixture is a 320x240 moving picture at 25 fps whose bottom 40 rows carry the frame
// number (left half luma 16 + 4 * (n % 50), right half 16 + 16 * (n / 50)), with a 1 kHz tone
// burst in the first 200 ms of every second.

#include <math.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vendors/flv/media_fixtures.h"
#include "webrtc/media/base/videoframe.h"
#include "zelvo_rtc/FlvPlayer.h"

namespace player_test {

const int kFps = 25;
const int kSpeakerRate = 48000;

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::string Sources(int seconds) {
  return "-f lavfi -i \"testsrc=size=320x240:rate=25,format=yuv420p,geq=lum='if(gt(Y\\,199)\\,"
         "if(lt(X\\,160)\\,16+mod(N\\,50)*4\\,16+floor(N/50)*16)\\,lum(X\\,Y))':cb='cb(X,Y)':"
         "cr='cr(X,Y)'\" -f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.2),0.5*sin(2*PI*1000*t),0)':"
         "s=48000:c=stereo\" -t " + std::to_string(seconds);
}

// kind: "flv" (H.264 with B-frames + AAC 44.1 kHz), "vp8" or "vp9" (WebM with Opus).
inline std::string MakeMedia(const std::string& kind, int seconds = 4) {
  std::string ext = kind == "flv" ? ".flv" : ".webm";
  std::string path = fixtures::TempDir() + "/" + kind + "-" + std::to_string(seconds) + ext;
  if (access(path.c_str(), F_OK) == 0)
    return path;
  std::string codec;
  if (kind == "flv")
    codec = "-c:v libx264 -preset ultrafast -crf 20 -g 25 -bf 2 -c:a aac -ar 44100 -b:a 96k";
  else
    codec = std::string("-c:v ") + (kind == "vp8" ? "libvpx -threads 1" : "libvpx-vp9 -row-mt 1") +
            " -deadline realtime -cpu-used 8 -b:v 600k -g 25 -c:a libopus -b:a 64k";
  fixtures::Run("ffmpeg -nostdin -y " + Sources(seconds) + " " + codec + " " + path);
  return path;
}

// The frame number a picture carries; -1 for a picture without one.
inline int FrameNumber(const cricket::VideoFrame* frame) {
  if (!frame || frame->width() != 320 || frame->height() != 240)
    return -1;
  const uint8_t* row = frame->GetYPlane() + 220 * frame->GetYPitch();
  int low = static_cast<int>(lround((row[80] - 16) / 4.0));
  int high = static_cast<int>(lround((row[240] - 16) / 16.0));
  if (low < 0 || low >= 50 || high < 0)
    return -1;
  return high * 50 + low;
}

// The file speaker's timeline: polls the output file's size every millisecond, so a moment
// of the test's clock maps to the sample being written at that moment.
class SpeakerClock {
 public:
  explicit SpeakerClock(const std::string& path) : path_(path), thread_([this] { Poll(); }) {}
  ~SpeakerClock() {
    done_ = true;
    thread_.join();
  }
  // Speaker time (ms of samples written) at test time `ms`; -1 before the first write.
  double SpeakerMsAt(int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 1; i < points_.size(); ++i) {
      if (points_[i].first >= ms) {
        const auto& a = points_[i - 1];
        const auto& b = points_[i];
        double f = b.first == a.first ? 1 : double(ms - a.first) / double(b.first - a.first);
        return (a.second + f * double(b.second - a.second)) / 2.0 / (kSpeakerRate / 1000.0);
      }
    }
    return points_.empty() ? -1 : points_.back().second / 2.0 / (kSpeakerRate / 1000.0);
  }

 private:
  void Poll() {
    off_t last = -1;
    while (!done_) {
      struct stat st;
      if (stat(path_.c_str(), &st) == 0 && st.st_size != last) {
        last = st.st_size;
        std::lock_guard<std::mutex> lock(mutex_);
        points_.emplace_back(NowMs(), static_cast<int64_t>(st.st_size));
      }
      usleep(1000);
    }
  }

  std::string path_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<std::pair<int64_t, int64_t>> points_;  // test ms, bytes written
  std::thread thread_;
};

// What the player reported.
class Probe : public PlayEvent {
 public:
  struct Shown {
    int64_t at_ms;
    int number;
  };
  void OnRenderFrame(const cricket::VideoFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({NowMs(), FrameNumber(frame)});
    if (on_frame) on_frame();
    cv_.notify_all();
  }
  void OnSeekDone(unsigned pos, int result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seeks_.emplace_back(pos, result);
    seek_frame_index_ = shown_.size();
    if (on_seek) on_seek();
    cv_.notify_all();
  }
  void OnStat(int jitter_ms, int rate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.emplace_back(jitter_ms, rate);
  }
  void OnOpen(const char* /*url*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens_;
    cv_.notify_all();
  }
  void OnClose(int count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closes_.push_back(count);
    cv_.notify_all();
  }
  void OnProgress(unsigned, unsigned) override {}

  template <class Pred>
  bool WaitFor(int ms, Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(*this); });
  }
  // Waits until no picture has come for `quiet_ms` (or `max_ms` passed).
  void WaitQuiet(int quiet_ms, int max_ms) {
    int64_t end = NowMs() + max_ms;
    while (NowMs() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        int64_t last = shown_.empty() ? 0 : shown_.back().at_ms;
        if (!shown_.empty() && NowMs() - last >= quiet_ms) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<Shown> shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  std::vector<std::pair<unsigned, int>> seeks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seeks_;
  }
  std::vector<int> closes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }
  size_t seek_frame_index() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seek_frame_index_;
  }

  // Accessed under the probe's lock by the predicates of WaitFor.
  std::vector<Shown> shown_;
  std::vector<std::pair<unsigned, int>> seeks_;
  std::vector<std::pair<int, int>> stats_;
  std::vector<int> closes_;
  int opens_ = 0;
  size_t seek_frame_index_ = 0;
  // Run inside the callbacks (on the player's threads), under the probe's lock.
  std::function<void()> on_frame;
  std::function<void()> on_seek;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Onsets (speaker ms) of the tone bursts in a mono 48 kHz recording.
inline std::vector<double> BurstOnsets(const std::vector<int16_t>& pcm) {
  std::vector<double> onsets;
  const size_t block = kSpeakerRate / 200;  // 5 ms
  bool loud = false;
  size_t quiet_blocks = 40;
  for (size_t b = 0; (b + 1) * block <= pcm.size(); ++b) {
    double sum = 0;
    for (size_t i = 0; i < block; ++i) sum += double(pcm[b * block + i]) * pcm[b * block + i];
    bool now = sqrt(sum / block) > 1500;
    if (now && !loud && quiet_blocks >= 40) {
      // Refine to the first loud sample of the block.
      size_t i = 0;
      while (i < block && abs(pcm[b * block + i]) < 3000) ++i;
      onsets.push_back((b * block + i) / (kSpeakerRate / 1000.0));
    }
    quiet_blocks = now ? 0 : quiet_blocks + 1;
    loud = now;
  }
  return onsets;
}

// Power share of `hz` in a mono 48 kHz signal (Goertzel over all of it).
inline double ToneShare(const std::vector<int16_t>& s, double hz) {
  if (s.empty()) return 0;
  double re = 0, im = 0, total = 0;
  const double w = 2 * M_PI * hz / kSpeakerRate;
  for (size_t i = 0; i < s.size(); ++i) {
    re += s[i] * cos(w * i);
    im += s[i] * sin(w * i);
    total += double(s[i]) * s[i];
  }
  return total == 0 ? 0 : 2 * (re * re + im * im) / (double(s.size()) * total);
}

}  // namespace player_test

#endif  // TESTS_ZELVO_RTC_PLAYER_PLAYER_MEDIA_H_
