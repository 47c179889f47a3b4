#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/api/netns.h"
#include "tests/webrtc/api/pc_test_util.h"
#include "webrtc/api/audiotrack.h"
#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace webrtc {
namespace {

using pctest::CollectStats;
using pctest::DescObserver;
using pctest::Peer;
using pctest::SetObserver;
using pctest::WaitFor;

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
