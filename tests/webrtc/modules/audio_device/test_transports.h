/*
 * Stands in for the audio engine in device tests: a transport stores captured samples, generates
 * playout samples and counts the blocks of both. The device calls it from its own thread while the
 * test reads from another, so the state is guarded by one mutex and the getters return copies.
 * Sine supplies a playout signal, and WaitUntil lets a test poll the transport until enough has
 * arrived.
 */
#ifndef TESTS_WEBRTC_MODULES_AUDIO_DEVICE_TEST_TRANSPORTS_H_
#define TESTS_WEBRTC_MODULES_AUDIO_DEVICE_TEST_TRANSPORTS_H_

#include <math.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "webrtc/modules/audio_device/include/audio_device_defines.h"

namespace audio_test {

// Keeps what the device captured and plays what the test generates: sample n of the playout is
// source(n) in every channel.
class TestTransport : public webrtc::AudioTransport {
 public:
  // Without a source the playout is silence.
  explicit TestTransport(std::function<int16_t(size_t)> source = nullptr)
      : source_(std::move(source)) {}

  int32_t RecordedDataIsAvailable(const void* samples, const size_t n, const size_t bytes,
                                  const size_t channels, const uint32_t rate, const uint32_t,
                                  const int32_t, const uint32_t, const bool,
                                  uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int16_t* in = static_cast<const int16_t*>(samples);
    // n counts frames, so an interleaved block holds n * channels samples: 480 stereo frames add
    // 960.
    recorded_.insert(recorded_.end(), in, in + n * channels);
    record_blocks_++;
    record_rate_ = rate;
    record_channels_ = channels;
    record_bytes_ = bytes;
    record_frames_ = n;
    return 0;
  }

  int32_t NeedMorePlayData(const size_t n, const size_t, const size_t channels, const uint32_t,
                           void* samples, size_t& out, int64_t*, int64_t*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int16_t* dest = static_cast<int16_t*>(samples);
    for (size_t i = 0; i < n; ++i) {
      // The index continues from earlier blocks, so the signal has no jump at a block border or
      // after a playout restart.
      int16_t value = source_ ? source_(played_frames_ + i) : 0;
      for (size_t c = 0; c < channels; ++c)
        dest[i * channels + c] = value;
      // Stored once per frame, not per channel, so played() equals the output of a mono device.
      played_.push_back(value);
    }
    played_frames_ += n;
    play_blocks_++;
    out = n;
    return 0;
  }

  std::vector<int16_t> recorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }
  std::vector<int16_t> played() {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
  }
  size_t record_blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_blocks_;
  }
  size_t play_blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_blocks_;
  }
  uint32_t record_rate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_rate_;
  }
  size_t record_frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_frames_;
  }
  // Leaves the block counts alone; a test that waits for more blocks afterwards must count from
  // the earlier value.
  void ClearRecorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    recorded_.clear();
  }

 private:
  std::function<int16_t(size_t)> source_;
  std::mutex mutex_;
  std::vector<int16_t> recorded_;
  std::vector<int16_t> played_;
  size_t played_frames_ = 0;
  size_t record_blocks_ = 0;
  size_t play_blocks_ = 0;
  uint32_t record_rate_ = 0;
  size_t record_channels_ = 0;
  size_t record_bytes_ = 0;
  size_t record_frames_ = 0;
};

// Sample n of a sine at a fixed rate of 48000 Hz; 1000 Hz repeats every 48 samples. The amplitude
// must fit into 16 bits, as nothing clamps it.
inline std::function<int16_t(size_t)> Sine(double frequency, double amplitude) {
  return [=](size_t n) {
    return static_cast<int16_t>(amplitude * sin(2 * M_PI * frequency * n / 48000.0));
  };
}

// Polls on the caller's thread about every 5 ms. The condition is tested before the clock, so it
// is evaluated at least once even with a zero timeout. The monotonic clock keeps the limit
// independent of changes to the system time.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace audio_test

#endif  // TESTS_WEBRTC_MODULES_AUDIO_DEVICE_TEST_TRANSPORTS_H_
