#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/api/netns.h"
#include "webrtc/api/audiotrack.h"
#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace webrtc {
namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A camera that paints a flat picture whose luma is its own id, 30 frames/s, 320x240.
class PatternCapturer : public cricket::VideoCapturer {
 public:
  PatternCapturer(rtc::Thread* thread, uint8_t luma) : VideoCapturer(thread), luma_(luma) {}
  ~PatternCapturer() override { Stop(); }

  cricket::CaptureState Start(const cricket::VideoFormat& format) override {
    running_ = true;
    SetCaptureFormat(&format);
    thread_ = std::thread([this] {
      while (running_) {
        cricket::WebRtcVideoFrame frame;
        frame.InitToEmptyBuffer(320, 240, 0);
        memset(frame.GetYPlane(), luma_, static_cast<size_t>(frame.GetYPitch()) * 240);
        memset(frame.GetUPlane(), 128, static_cast<size_t>(frame.GetUPitch()) * 120);
        memset(frame.GetVPlane(), 128, static_cast<size_t>(frame.GetVPitch()) * 120);
        OnFrame(this, &frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
    return cricket::CS_RUNNING;
  }
  void Stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  bool IsRunning() override { return running_; }
  bool IsScreencast() const override { return false; }
  bool GetPreferredFourccs(std::vector<uint32_t>* fourccs) override {
    fourccs->push_back(cricket::FOURCC_I420);
    return true;
  }

 private:
  const uint8_t luma_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Counts frames and remembers the luma of the last one.
class CountingRenderer : public VideoRendererInterface {
 public:
  void RenderFrame(const cricket::VideoFrame* frame) override {
    if (!frame) return;
    luma_ = frame->GetYPlane()[frame->GetYPitch() * (frame->height() / 2) + frame->width() / 2];
    ++frames_;
  }
  int frames() const { return frames_; }
  int luma() const { return luma_; }

 private:
  std::atomic<int> frames_{0};
  std::atomic<int> luma_{-1};
};

// Counts upward zero crossings of the played-out signal to measure its frequency.
class ToneMeter : public AudioTrackSinkInterface {
 public:
  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
    if (bits != 16 || channels != 1) return;
    const int16_t* s = static_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < frames; ++i) {
      if (last_ < 0 && s[i] >= 0 && std::abs(int{s[i]}) + std::abs(int{last_}) > 200) ++crossings_;
      last_ = s[i];
    }
    samples_ += frames;
    rate_ = rate;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    crossings_ = 0;
    samples_ = 0;
  }
  double Frequency() {
    std::lock_guard<std::mutex> lock(mutex_);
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
          phase += 2 * M_PI * hz / 48000;
        }
        source_->PushPcm(block, 480, 48000);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~TonePlayer() {
    running_ = false;
    thread_.join();
  }

 private:
  rtc::scoped_refptr<LocalAudioSource> source_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class Peer;

class DescObserver : public CreateSessionDescriptionObserver {
 public:
  explicit DescObserver(std::function<void(SessionDescriptionInterface*)> done) : done_(done) {}
  void OnSuccess(SessionDescriptionInterface* desc) override { done_(desc); }
  void OnFailure(const std::string& error) override { ADD_FAILURE() << "create: " << error; }

 private:
  std::function<void(SessionDescriptionInterface*)> done_;
};

class SetObserver : public SetSessionDescriptionObserver {
 public:
  explicit SetObserver(std::function<void(bool, const std::string&)> done) : done_(done) {}
  void OnSuccess() override { done_(true, ""); }
  void OnFailure(const std::string& error) override { done_(false, error); }

 private:
  std::function<void(bool, const std::string&)> done_;
};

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
      bool send = r->id()->ToString().find("_send") != std::string::npos;
      v = r->FindValue(send ? StatsReport::kStatsValueNameBytesSent
                            : StatsReport::kStatsValueNameBytesReceived);
      e.bytes = v ? v->int64_val() : 0;
      v = r->FindValue(StatsReport::kStatsValueNameRtt);
      e.rtt = v ? v->int64_val() : -1;
      v = r->FindValue(send ? StatsReport::kStatsValueNameAudioInputLevel
                            : StatsReport::kStatsValueNameAudioOutputLevel);
      e.level = v ? v->int_val() : -1;
      (send ? sends : recvs).push_back(e);
    }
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
       uint8_t luma, double tone_hz)
      : factory_(factory) {
    PeerConnectionInterface::RTCConfiguration config;
    config.bundle_policy = PeerConnectionInterface::kBundlePolicyMaxBundle;
    config.tcp_candidate_policy = PeerConnectionInterface::kTcpCandidatePolicyDisabled;
    pc = factory->CreatePeerConnection(config, nullptr, nullptr, nullptr, this);
    stream = factory->CreateLocalMediaStream(label);
    rtc::scoped_refptr<AudioSourceInterface> source = factory->CreateAudioSource(nullptr);
    tone.reset(new TonePlayer(static_cast<LocalAudioSource*>(source.get()), tone_hz));
    stream->AddTrack(factory->CreateAudioTrack(label + "_audio", source.get()).get());
    rtc::scoped_refptr<VideoSourceInterface> video =
        factory->CreateVideoSource(new PatternCapturer(worker, luma), nullptr);
    stream->AddTrack(factory->CreateVideoTrack(label + "_video", video.get()).get());
  }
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
    std::string text;
    c->ToString(&text);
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
    if (remote_channel && text.compare(0, 5, "echo:") != 0)
      remote_channel->Send(DataBuffer("echo:" + text));
  }

  PeerConnectionFactoryInterface* factory_;
  rtc::scoped_refptr<PeerConnectionInterface> pc;
  rtc::scoped_refptr<MediaStreamInterface> stream;
  std::unique_ptr<TonePlayer> tone;
  Peer* other = nullptr;
  CountingRenderer renderer;
  ToneMeter meter;
  std::atomic<int> ice_state{0};
  std::mutex mutex;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> remote;
  std::vector<std::string> added, removed, messages;
  std::string video_track_id;
  rtc::scoped_refptr<DataChannelInterface> remote_channel;
};

class PeerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", pctest::NetnsError()) << "cannot make the network namespace for media tests";
    signaling_.SetName("signal", &signaling_);
    ASSERT_TRUE(signaling_.Start());
    ASSERT_TRUE(worker_.Start());
    factory_ = CreatePeerConnectionFactory(&worker_, &signaling_, nullptr, nullptr, nullptr);
    ASSERT_TRUE(factory_);
  }
  void TearDown() override {
    factory_ = nullptr;
    signaling_.Stop();
    worker_.Stop();
  }

  // Offer from `a`, answer from `b`; waits until both descriptions are set on both sides.
  void Negotiate(Peer* a, Peer* b) {
    std::atomic<int> done{0};
    auto set_ok = [&done](bool ok, const std::string& error) {
      EXPECT_TRUE(ok) << error;
      ++done;
    };
    a->pc->CreateOffer(new rtc::RefCountedObject<DescObserver>([&](SessionDescriptionInterface* offer) {
      std::string sdp;
      offer->ToString(&sdp);
      a->pc->SetLocalDescription(new rtc::RefCountedObject<SetObserver>(set_ok), offer);
      b->pc->SetRemoteDescription(
          new rtc::RefCountedObject<SetObserver>([&, set_ok](bool ok, const std::string& e) {
            set_ok(ok, e);
            b->pc->CreateAnswer(new rtc::RefCountedObject<DescObserver>(
                                    [&, set_ok](SessionDescriptionInterface* answer) {
                                      std::string text;
                                      answer->ToString(&text);
                                      b->pc->SetLocalDescription(
                                          new rtc::RefCountedObject<SetObserver>(set_ok), answer);
                                      a->pc->SetRemoteDescription(
                                          new rtc::RefCountedObject<SetObserver>(set_ok),
                                          CreateSessionDescription("answer", text));
                                    }),
                                nullptr);
          }),
          CreateSessionDescription("offer", sdp));
    }), nullptr);
    ASSERT_TRUE(WaitFor([&] { return done == 4; }, 10000)) << "negotiation did not finish";
  }

  rtc::Thread signaling_;
  rtc::Thread worker_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
};

TEST_F(PeerConnectionTest, TwoConnectionsCarryVideoToneAndDataBothWays) {
  std::unique_ptr<Peer> a(new Peer(factory_.get(), &worker_, "alice", 60, 440));
  std::unique_ptr<Peer> b(new Peer(factory_.get(), &worker_, "bob", 200, 1000));
  a->other = b.get();
  b->other = a.get();
  ASSERT_TRUE(a->pc->AddStream(a->stream.get()));
  EXPECT_FALSE(a->pc->AddStream(a->stream.get()));  // once only
  ASSERT_TRUE(b->pc->AddStream(b->stream.get()));
  DataChannelInit init;
  rtc::scoped_refptr<DataChannelInterface> channel = a->pc->CreateDataChannel("data", &init);
  ASSERT_TRUE(channel);
  channel->RegisterObserver(a.get());
  Negotiate(a.get(), b.get());

  // Remote streams carry the sender's names.
  ASSERT_TRUE(WaitFor([&] { return a->renderer.frames() > 30 && b->renderer.frames() > 30; },
                      15000))
      << "frames: " << a->renderer.frames() << " / " << b->renderer.frames();
  {
    std::lock_guard<std::mutex> la(a->mutex), lb(b->mutex);
    EXPECT_EQ(std::vector<std::string>{"bob"}, a->added);
    EXPECT_EQ(std::vector<std::string>{"alice"}, b->added);
    EXPECT_EQ("bob_video", a->video_track_id);
  }
  // Each side sees the other's picture (VP8 keeps a flat luma within a few steps).
  EXPECT_NEAR(200, a->renderer.luma(), 8);
  EXPECT_NEAR(60, b->renderer.luma(), 8);

  // Tones are measured where they are played out.
  ASSERT_TRUE(WaitFor([&] { return a->meter.samples() > 0 && b->meter.samples() > 0; }, 5000));
  a->meter.Reset();
  b->meter.Reset();
  ASSERT_TRUE(WaitFor([&] { return a->meter.samples() > 48000 && b->meter.samples() > 48000; },
                      5000));
  EXPECT_NEAR(1000, a->meter.Frequency(), 30);
  EXPECT_NEAR(440, b->meter.Frequency(), 20);

  // The data channel opens and a message comes back from the other side.
  ASSERT_TRUE(WaitFor([&] { return channel->state() == DataChannelInterface::kOpen; }, 5000));
  EXPECT_TRUE(channel->Send(DataBuffer("hello")));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(a->mutex);
    return !a->messages.empty();
  }, 5000));
  {
    std::lock_guard<std::mutex> lock(a->mutex);
    EXPECT_EQ("echo:hello", a->messages[0]);
  }

  // Statistics: ssrc reports named by track, growing counts, a round trip, audio levels.
  rtc::scoped_refptr<rtc::RefCountedObject<CollectStats>> stats(
      new rtc::RefCountedObject<CollectStats>());
  ASSERT_TRUE(a->pc->GetStats(stats.get(), nullptr, PeerConnectionInterface::kStatsOutputLevelStandard));
  ASSERT_TRUE(WaitFor([&] { return stats->completions == 1; }, 5000));
  int64_t first_video_sent = 0;
  {
    std::lock_guard<std::mutex> lock(stats->mutex);
    for (auto& e : stats->sends)
      if (e.media == "video") {
        EXPECT_EQ("alice_video", e.track);
        first_video_sent = e.bytes;
      }
    bool audio_in = false;
    for (auto& e : stats->recvs) {
      if (e.media == "audio") {
        EXPECT_EQ("bob_audio", e.track);
        EXPECT_GT(e.level, 1000);
        audio_in = true;
      }
    }
    EXPECT_TRUE(audio_in);
  }
  EXPECT_GT(first_video_sent, 0);
  bool rtt_seen = false;
  int64_t later_video_sent = 0;
  WaitFor([&] {
    a->pc->GetStats(stats.get(), nullptr, PeerConnectionInterface::kStatsOutputLevelStandard);
    int before = stats->completions;
    WaitFor([&] { return stats->completions > before; }, 2000);
    std::lock_guard<std::mutex> lock(stats->mutex);
    for (auto& e : stats->sends) {
      if (e.rtt >= 0) rtt_seen = true;
      if (e.media == "video") later_video_sent = e.bytes;
    }
    return rtt_seen && later_video_sent > first_video_sent;
  }, 8000);
  EXPECT_TRUE(rtt_seen);
  EXPECT_GT(later_video_sent, first_video_sent);

  // Bob drops his stream and renegotiates: Alice is told the stream went away.
  b->pc->RemoveStream(b->stream.get());
  Negotiate(a.get(), b.get());
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(a->mutex);
    return !a->removed.empty();
  }, 5000));
  {
    std::lock_guard<std::mutex> lock(a->mutex);
    EXPECT_EQ("bob", a->removed[0]);
  }

  // Closing while media flow.
  a->pc->Close();
  EXPECT_EQ(PeerConnectionInterface::kClosed, a->pc->signaling_state());
  EXPECT_FALSE(a->pc->AddStream(a->stream.get()));
  channel = nullptr;
  signaling_.Invoke<bool>([&] {
    a->remote_channel = nullptr;
    b->remote_channel = nullptr;
    a->pc = nullptr;
    b->pc = nullptr;
    return true;
  });
  a.reset();
  b.reset();
}

TEST_F(PeerConnectionTest, NullOrBrokenDescriptionsReachOnFailure) {
  Peer peer(factory_.get(), &worker_, "solo", 10, 300);
  std::atomic<int> failures{0};
  auto fail = [&failures](bool ok, const std::string& error) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    ++failures;
  };
  peer.pc->SetRemoteDescription(new rtc::RefCountedObject<SetObserver>(fail), nullptr);
  peer.pc->SetLocalDescription(new rtc::RefCountedObject<SetObserver>(fail), nullptr);
  // Parses as SDP but an answer without an offer is refused by the connection itself.
  peer.pc->SetRemoteDescription(
      new rtc::RefCountedObject<SetObserver>(fail),
      CreateSessionDescription("answer", "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                                         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n"));
  ASSERT_TRUE(WaitFor([&] { return failures == 3; }, 5000));
  signaling_.Invoke<bool>([&] {
    peer.pc = nullptr;
    return true;
  });
}

}  // namespace
}  // namespace webrtc
