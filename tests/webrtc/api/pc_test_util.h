/*
 * Builds both ends of a call inside one process and lets a test measure what arrives. A Peer
 * creates its connection and a local stream, whose picture and tone can come from threads of their
 * own; when a remote stream is added, it hooks its renderer and meter to that stream's first
 * tracks. Candidates go straight to the Peer in `other`, so the two must be linked before
 * gathering starts. Callbacks leave their results in atomics or behind a mutex, where a test polls
 * them with WaitFor.
 */
#ifndef TESTS_WEBRTC_API_PC_TEST_UTIL_H_
#define TESTS_WEBRTC_API_PC_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/api/test/fakeconstraints.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/media/base/webrtcvideoframe.h"

// Media and observers for connection tests: a flat-picture camera, a frame counter, a tone
// player and meter, description and stats observers, and one side of a call.
namespace pctest {

using namespace webrtc;  // NOLINT: test helpers speak the kit's types throughout

// The condition is tested before the deadline, so it runs at least once even when ms is 0. It is
// polled about every 10 ms on the calling thread, so whatever it reads from other threads must be
// atomic or locked.
inline bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A camera that paints a flat picture whose luma is its own id, 30 frames/s (320x240 unless told);
// with `noise`, fresh noise of that amplitude over the luma in every frame, like a camera's
// sensor, which no encoder can squeeze below its target.
class PatternCapturer : public cricket::VideoCapturer {
 public:
  PatternCapturer(rtc::Thread* thread, uint8_t luma, int width = 320, int height = 240,
                  int noise = 0)
      : VideoCapturer(thread), luma_(luma), width_(width), height_(height), noise_(noise) {}
  // The capture thread uses this object's members, so it has to be joined before they go away.
  ~PatternCapturer() override { Stop(); }

  // Frames keep the constructor's size whatever the format asks for. The flag is set before the
  // thread starts, or the loop could end at once. A second Start needs a Stop first, because
  // assigning over a joinable std::thread ends the process.
  cricket::CaptureState Start(const cricket::VideoFormat& format) override {
    running_ = true;
    SetCaptureFormat(&format);
    thread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (running_) {
        cricket::WebRtcVideoFrame frame;
        frame.InitToEmptyBuffer(width_, height_, 0);
        // Chroma rows are half the luma rows, rounded up so that an odd height keeps its last row:
        // 241 gives 121.
        const size_t ch = static_cast<size_t>(height_ + 1) / 2;
        memset(frame.GetYPlane(), luma_, static_cast<size_t>(frame.GetYPitch()) * height_);
        if (noise_ > 0) AddNoise(frame.GetYPlane(), frame.GetYPitch());
        // 128 is neutral chroma, so the picture is plain grey and luma alone identifies the
        // camera.
        memset(frame.GetUPlane(), 128, static_cast<size_t>(frame.GetUPitch()) * ch);
        memset(frame.GetVPlane(), 128, static_cast<size_t>(frame.GetVPitch()) * ch);
        OnFrame(this, &frame);
        // The next time is counted from the previous target and not from now, so the time spent
        // painting does not add up to a slower frame rate.
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
    });
    return cricket::CS_RUNNING;
  }
  void Stop() override {
    running_ = false;
    // The joinable check lets Stop run again from the destructor, or without any Start.
    if (thread_.joinable()) thread_.join();
  }
  bool IsRunning() override { return running_; }
  bool IsScreencast() const override { return false; }
  bool GetPreferredFourccs(std::vector<uint32_t>* fourccs) override {
    fourccs->push_back(cricket::FOURCC_I420);
    return true;
  }

 private:
  void AddNoise(uint8_t* y, int pitch) {
    for (int row = 0; row < height_; ++row) {
      for (int col = 0; col < width_; ++col) {
        // A xorshift generator: its state must never be zero, or it would stay zero. The state
        // carries over between frames, which makes every frame's noise differ.
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        // With noise 10 the remainder is 0 to 20, so the offset runs from -10 to 10. The sum is
        // clamped below, since luma 250 could otherwise reach 260 and wrap round to a dark pixel.
        const int v = luma_ + static_cast<int>(seed_ % (2 * noise_ + 1)) - noise_;
        y[row * pitch + col] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }

  const uint8_t luma_;
  const int width_, height_;
  const int noise_;
  uint32_t seed_ = 2463534242u;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Counts frames and remembers the size and the luma of the last one (at its centre, and in the
// middle of its last row, where a picture read with the wrong row length goes wrong first).
class CountingRenderer : public VideoRendererInterface {
 public:
  void RenderFrame(const cricket::VideoFrame* frame) override {
    if (!frame) return;
    const uint8_t* y = frame->GetYPlane();
    const int pitch = frame->GetYPitch();
    // Rows are pitch bytes apart, which may be more than the width, so the row offset uses pitch
    // and only the column uses width.
    luma_ = y[pitch * (frame->height() / 2) + frame->width() / 2];
    last_row_luma_ = y[pitch * (frame->height() - 1) + frame->width() / 2];
    width_ = frame->width();
    height_ = frame->height();
    // Counted last, so a test that sees the new count also sees values at least as recent as that
    // frame's.
    ++frames_;
  }
  int frames() const { return frames_; }
  int luma() const { return luma_; }
  int last_row_luma() const { return last_row_luma_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::atomic<int> frames_{0};
  // -1 cannot be a luma value, so it means that no frame has come yet.
  std::atomic<int> luma_{-1};
  std::atomic<int> last_row_luma_{-1};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
};

// Counts upward zero crossings of the played-out signal to measure its frequency.
class ToneMeter : public AudioTrackSinkInterface {
 public:
  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
    if (bits != 16 || channels != 1) return;
    const int16_t* s = static_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < frames; ++i) {
      // The swing must exceed 200 so that faint noise around zero is not counted: -50 to 60 is
      // ignored, -300 to 200 counts. A 440 Hz tone at amplitude 8000 moves by about 460 per sample
      // at 48 kHz near zero, well over the limit. Widening to int keeps the absolute value of
      // -32768 in range.
      if (last_ < 0 && s[i] >= 0 && std::abs(int{s[i]}) + std::abs(int{last_}) > 200) ++crossings_;
      last_ = s[i];
    }
    samples_ += frames;
    rate_ = rate;
  }
  // Starts a new measuring window. The last sample is kept, so a crossing that falls between two
  // blocks is still found.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    crossings_ = 0;
    samples_ = 0;
  }
  double Frequency() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each cycle has one upward crossing, so 220 crossings in 24000 samples at 48000 Hz give 440
    // Hz. The latest rate is applied to the whole window, and an empty window gives 0 instead of a
    // division by zero.
    return samples_ ? crossings_ * static_cast<double>(rate_) / samples_ : 0;
  }
  size_t samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  int16_t last_ = 0;
  size_t crossings_ = 0, samples_ = 0;
  int rate_ = 48000;
};

// Feeds a sine into a local source at real-time pace.
class TonePlayer {
 public:
  TonePlayer(LocalAudioSource* source, double hz) : source_(source) {
    thread_ = std::thread([this, hz] {
      double phase = 0;
      int16_t block[480];
      auto next = std::chrono::steady_clock::now();
      while (running_) {
        for (int16_t& s : block) {
          s = static_cast<int16_t>(8000 * std::sin(phase));
          // The phase runs on from block to block. Restarting it every 480 samples would put a
          // jump into the sine and upset the crossing count.
          phase += 2 * M_PI * hz / 48000;
        }
        source_->PushPcm(block, 480, 48000);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  // The thread sees the flag after its current sleep, so the join waits for roughly one 10 ms
  // block.
  ~TonePlayer() {
    running_ = false;
    thread_.join();
  }

 private:
  rtc::scoped_refptr<LocalAudioSource> source_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};


// A failure is recorded as a test failure and the callback is not run, so a test waiting for the
// description runs into its timeout.
class DescObserver : public CreateSessionDescriptionObserver {
 public:
  explicit DescObserver(std::function<void(SessionDescriptionInterface*)> done) : done_(done) {}
  void OnSuccess(SessionDescriptionInterface* desc) override { done_(desc); }
  void OnFailure(const std::string& error) override { ADD_FAILURE() << "create: " << error; }

 private:
  std::function<void(SessionDescriptionInterface*)> done_;
};

// Both outcomes reach the callback, so a test can also expect a description to be refused.
class SetObserver : public SetSessionDescriptionObserver {
 public:
  explicit SetObserver(std::function<void(bool, const std::string&)> done) : done_(done) {}
  void OnSuccess() override { done_(true, ""); }
  void OnFailure(const std::string& error) override { done_(false, error); }

 private:
  std::function<void(bool, const std::string&)> done_;
};

// Keeps the stream reports of the latest completion only, split by direction. Hold the mutex while
// reading the lists, as another completion clears them.
class CollectStats : public StatsObserver {
 public:
  void OnComplete(const StatsReports& reports) override {
    std::lock_guard<std::mutex> lock(mutex);
    sends.clear();
    recvs.clear();
    for (const StatsReport* r : reports) {
      if (r->type() != StatsReport::kStatsReportTypeSsrc) continue;
      Entry e;
      const StatsReport::Value* v = r->FindValue(StatsReport::kStatsValueNameMediaType);
      e.media = v ? v->string_val() : "";
      v = r->FindValue(StatsReport::kStatsValueNameTrackId);
      e.track = v ? v->string_val() : "";
      // The direction is taken from the report's id, and it decides which byte counter and which
      // audio level are looked up.
      bool send = r->id()->ToString().find("_send") != std::string::npos;
      v = r->FindValue(send ? StatsReport::kStatsValueNameBytesSent
                            : StatsReport::kStatsValueNameBytesReceived);
      e.bytes = v ? v->int64_val() : 0;
      v = r->FindValue(StatsReport::kStatsValueNameRtt);
      // -1 marks a value the report lacks, which keeps it apart from a measured 0; missing bytes
      // count as 0.
      e.rtt = v ? v->int64_val() : -1;
      v = r->FindValue(send ? StatsReport::kStatsValueNameAudioInputLevel
                            : StatsReport::kStatsValueNameAudioOutputLevel);
      e.level = v ? v->int_val() : -1;
      (send ? sends : recvs).push_back(e);
    }
    // Raised after the lists are filled, so a test can wait for the count to grow and then lock
    // and read.
    ++completions;
  }
  struct Entry {
    std::string media, track;
    int64_t bytes = 0, rtt = -1;
    int level = -1;
  };
  std::mutex mutex;
  std::vector<Entry> sends, recvs;
  std::atomic<int> completions{0};
};

// One side of a call: its connection, what its observer saw, and its media.
class Peer : public PeerConnectionObserver, public DataChannelObserver {
 public:
  Peer(PeerConnectionFactoryInterface* factory, rtc::Thread* worker, const std::string& label,
       uint8_t luma, double tone_hz, int width = 320, int height = 240, int noise = 0)
      : factory_(factory) {
    PeerConnectionInterface::RTCConfiguration config;
    // All media shares one transport, and the next line leaves out TCP candidates.
    config.bundle_policy = PeerConnectionInterface::kBundlePolicyMaxBundle;
    config.tcp_candidate_policy = PeerConnectionInterface::kTcpCandidatePolicyDisabled;
    pc = factory->CreatePeerConnection(config, nullptr, nullptr, nullptr, this);
    stream = factory->CreateLocalMediaStream(label);
    // A tone of 0 takes the factory's source, fed by the voice engine's microphone; otherwise
    // the tone is pushed into a source of its own.
    rtc::scoped_refptr<AudioSourceInterface> source;
    if (tone_hz > 0) {
      rtc::scoped_refptr<LocalAudioSource> own = LocalAudioSource::Create(nullptr);
      tone.reset(new TonePlayer(own.get(), tone_hz));
      source = own.get();
    } else {
      // Both sides play into the one engine, so its echo canceller would hear the far end's
      // copy of this tone as an echo of it: processing off.
      FakeConstraints constraints;
      constraints.AddMandatory(MediaConstraintsInterface::kEchoCancellation, false);
      constraints.AddMandatory(MediaConstraintsInterface::kAutoGainControl, false);
      source = factory->CreateAudioSource(&constraints);
    }
    stream->AddTrack(factory->CreateAudioTrack(label + "_audio", source.get()).get());
    rtc::scoped_refptr<VideoSourceInterface> video =
        factory->CreateVideoSource(new PatternCapturer(worker, luma, width, height, noise), nullptr);
    stream->AddTrack(factory->CreateVideoTrack(label + "_video", video.get()).get());
  }
  // The remote tracks hold plain pointers to this object's renderer and meter and may outlive it,
  // so both are detached here first.
  ~Peer() override {
    for (auto& s : remote) {
      if (!s->GetVideoTracks().empty()) s->GetVideoTracks()[0]->RemoveRenderer(&renderer);
      if (!s->GetAudioTracks().empty())
        static_cast<AudioTrack*>(s->GetAudioTracks()[0].get())->RemoveSink(&meter);
    }
  }

  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnAddStream(MediaStreamInterface* s) override {
    std::lock_guard<std::mutex> lock(mutex);
    // This reference is kept even after the stream is removed, so the destructor can still detach
    // from it.
    remote.push_back(s);
    added.push_back(s->label());
    if (!s->GetVideoTracks().empty()) {
      video_track_id = s->GetVideoTracks()[0]->id();
      s->GetVideoTracks()[0]->AddRenderer(&renderer);
    }
    if (!s->GetAudioTracks().empty())
      static_cast<AudioTrack*>(s->GetAudioTracks()[0].get())->AddSink(&meter);
  }
  void OnRemoveStream(MediaStreamInterface* s) override {
    std::lock_guard<std::mutex> lock(mutex);
    removed.push_back(s->label());
  }
  void OnDataChannel(DataChannelInterface* channel) override {
    std::lock_guard<std::mutex> lock(mutex);
    remote_channel = channel;
    channel->RegisterObserver(this);
  }
  void OnRenegotiationNeeded() override {}
  void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState s) override {
    ice_state = s;
  }
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const IceCandidateInterface* c) override {
    // The candidate is turned into text and parsed again, as it would be when sent through real
    // signalling, so the round trip is tested too.
    std::string text;
    c->ToString(&text);
    if (on_candidate) on_candidate(c->sdp_mid(), c->sdp_mline_index(), text);
    if (other) {
      std::unique_ptr<IceCandidateInterface> copy(
          CreateIceCandidate(c->sdp_mid(), c->sdp_mline_index(), text));
      EXPECT_TRUE(other->pc->AddIceCandidate(copy.get()));
    }
  }
  // Data channel: echoes what it gets, with a prefix.
  void OnStateChange() override {}
  void OnMessage(const DataBuffer& buffer) override {
    std::string text(reinterpret_cast<const char*>(buffer.data.data()), buffer.size());
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text);
    // Only a side that was given a remote channel replies. The prefix check stops an endless
    // exchange: "hi" is answered with "echo:hi", and that gets no answer.
    if (remote_channel && text.compare(0, 5, "echo:") != 0)
      remote_channel->Send(DataBuffer("echo:" + text));
  }

  PeerConnectionFactoryInterface* factory_;
  rtc::scoped_refptr<PeerConnectionInterface> pc;
  rtc::scoped_refptr<MediaStreamInterface> stream;
  std::unique_ptr<TonePlayer> tone;
  Peer* other = nullptr;
  // Called for every local candidate, on the signalling thread (for a gateway's trickle).
  std::function<void(const std::string& mid, int mline, const std::string& line)> on_candidate;
  CountingRenderer renderer;
  ToneMeter meter;
  std::atomic<int> ice_state{0};
  // Guards the stream list, the logs, the video track id and the remote channel, which callbacks
  // write; lock it before reading them in a test.
  std::mutex mutex;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> remote;
  std::vector<std::string> added, removed, messages;
  std::string video_track_id;
  rtc::scoped_refptr<DataChannelInterface> remote_channel;
};

}  // namespace pctest

#endif  // TESTS_WEBRTC_API_PC_TEST_UTIL_H_
