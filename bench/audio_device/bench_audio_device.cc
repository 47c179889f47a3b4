// Audio device paths, one process:
//   a 10 ms block (48 kHz stereo) through the interposed transport with a gain, output mute
//   and 2 taps, against the same block handed straight to the engine's transport; printed as
//   a ratio (interposed / straight) for each direction;
//   the ring buffer with a producer and a consumer thread, in samples per second.

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "zelvo_rtc/audio_transport_impl.h"

namespace {

// Measures what JanusAudioTransport adds to each 10 ms block. Every direction is timed twice, with
// EngineTransport doing the same work at the end of both paths, so the difference within a pair
// belongs to the transport and its two PeakTap observers. RatioReporter keeps CPU times by
// benchmark name while the runs go by and divides them once all have finished. The ring buffer run
// stands apart: it moves a fixed number of samples between two threads and reports a rate, with no
// peer.
const size_t kFrames = 480;
const size_t kChannels = 2;

// Stands for the voice engine: touches every sample it is given or fills.
class EngineTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, const size_t n, const size_t,
                                  const size_t channels, const uint32_t, const uint32_t,
                                  const int32_t, const uint32_t, const bool,
                                  uint32_t&) override {
    const int16_t* in = static_cast<const int16_t*>(samples);
    // An int is wide enough: 960 samples of magnitude 32768 add up to 31,457,280.
    int sum = 0;
    for (size_t i = 0; i < n * channels; ++i)
      sum += in[i];
    // The volatile store makes the sum observable; without it the compiler could drop the whole
    // loop and the straight path would cost nothing.
    sink_ = sum;
    return 0;
  }
  int32_t NeedMorePlayData(const size_t n, const size_t, const size_t channels, const uint32_t,
                           void* samples, size_t& out, int64_t*, int64_t*) override {
    int16_t* dest = static_cast<int16_t*>(samples);
    for (size_t i = 0; i < n * channels; ++i)
      dest[i] = static_cast<int16_t>(i);
    // Counts frames per channel, not samples: 480 for a stereo block of 960 values.
    out = n;
    return 0;
  }
  volatile int sink_ = 0;
};

// A cheap tap, as a level meter is: one pass over the block.
class PeakTap : public JanusAudioObserver {
 public:
  void OnAudioRecord(const void* data, unsigned n, uint8_t c, unsigned) override {
    Peak(data, n * c);
  }
  void OnAudioPlay(const void* data, unsigned n, uint8_t c, unsigned) override {
    Peak(data, n * c);
  }
  volatile int peak_ = 0;

 private:
  void Peak(const void* data, unsigned count) {
    const int16_t* in = static_cast<const int16_t*>(data);
    int peak = 0;
    for (unsigned i = 0; i < count; ++i)
      peak = in[i] > peak ? in[i] : peak;
    peak_ = peak;
  }
};

std::vector<int16_t> Block() {
  std::vector<int16_t> block(kFrames * kChannels);
  // A sawtooth from -10000 up to at most 9999: i = 206 gives 9982, i = 207 wraps to -9921. Scaled
  // by the capture gain of 1.5 the largest magnitude is 15000, which still fits 16 bits.
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
  return block;
}

void BM_CaptureStraight(benchmark::State& state) {
  EngineTransport engine;
  std::vector<int16_t> block = Block();
  uint32_t level = 0;
  for (auto _ : state)
    engine.RecordedDataIsAvailable(block.data(), kFrames, 4, kChannels, 48000, 0, 0, 0, false,
                                   level);
}
BENCHMARK(BM_CaptureStraight);

// Takes the same arguments as BM_CaptureStraight; change both together or the ratio compares
// different work.
void BM_CaptureInterposed(benchmark::State& state) {
  EngineTransport engine;
  JanusAudioTransport transport;
  PeakTap a, b;
  transport.set_downstream(&engine);
  transport.set_scale(1.5f);
  transport.AddAudioObserver(&a);
  transport.AddAudioObserver(&b);
  std::vector<int16_t> block = Block();
  uint32_t level = 0;
  for (auto _ : state)
    transport.RecordedDataIsAvailable(block.data(), kFrames, 4, kChannels, 48000, 0, 0, 0,
                                      false, level);
}
BENCHMARK(BM_CaptureInterposed);

void BM_PlayoutStraight(benchmark::State& state) {
  EngineTransport engine;
  std::vector<int16_t> out(kFrames * kChannels);
  size_t delivered = 0;
  for (auto _ : state)
    engine.NeedMorePlayData(kFrames, 4, kChannels, 48000, out.data(), delivered, nullptr,
                            nullptr);
}
BENCHMARK(BM_PlayoutStraight);

void BM_PlayoutInterposed(benchmark::State& state) {
  EngineTransport engine;
  JanusAudioTransport transport;
  PeakTap a, b;
  transport.set_downstream(&engine);
  // Only playout is muted and only capture has a gain, so each ratio covers one of the two.
  transport.set_mute(true);
  transport.AddAudioObserver(&a);
  transport.AddAudioObserver(&b);
  std::vector<int16_t> out(kFrames * kChannels);
  size_t delivered = 0;
  for (auto _ : state)
    transport.NeedMorePlayData(kFrames, 4, kChannels, 48000, out.data(), delivered, nullptr,
                               nullptr);
}
BENCHMARK(BM_PlayoutInterposed);

// A producer writes 10 ms mono blocks as fast as there is room; a consumer reads them.
void BM_RingBufferTwoThreads(benchmark::State& state) {
  const unsigned kBlock = 480;
  // 10,000 blocks of 480, or 100 s of audio at 48 kHz.
  const long kTotal = 4800000;
  for (auto _ : state) {
    JanusAudioBuffer buffer(8000);
    std::vector<int16_t> block(kBlock, 1);
    std::thread producer([&] {
      long written = 0;
      while (written < kTotal) {
        unsigned n = buffer.WriteBuffer(block.data(), kBlock, 1);
        // Both loops add what the call returned, not what they asked for, so a full or empty
        // buffer only means another try after a yield.
        written += n;
        if (n == 0)
          std::this_thread::yield();
      }
    });
    std::vector<int16_t> out(kBlock);
    long read = 0;
    while (read < kTotal) {
      unsigned n = buffer.ReadBuffer(out.data(), kBlock, 1, false);
      read += n;
      if (n == 0)
        std::this_thread::yield();
    }
    producer.join();
  }
  // The rate divides by wall time because of UseRealTime below; the main thread's CPU time would
  // miss the producer. Two iterations in 0.1 s give 96 million samples per second.
  state.counters["samples_per_second"] =
      benchmark::Counter(static_cast<double>(kTotal) * state.iterations(),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingBufferTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the interposed / straight ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("capture", "BM_CaptureInterposed", "BM_CaptureStraight");
    Ratio("playout", "BM_PlayoutInterposed", "BM_PlayoutStraight");
  }

 private:
  // Prints nothing when either side was not run, for example when a filter left it out. Testing
  // count first keeps operator[] from adding a zero entry. CPU times of 600 and 400 print 1.50.
  void Ratio(const char* what, const char* ours, const char* peer) {
    if (times_.count(ours) && times_.count(peer) && times_[peer] > 0)
      printf("%s: interposed transport (gain/mute, 2 taps) / straight = %.2f\n", what,
             times_[ours] / times_[peer]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
