/*
 * Sends one peer's picture, tone and data text through a gateway started for the test and checks
 * that each comes back. The offer and the trickled candidates go out through the session, and the
 * answer read from the same session becomes the remote description. With both descriptions set,
 * the test thread polls for frames, sound, the text reply and statistics, while the connection's
 * callbacks run on the signaling thread.
 */
#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/webrtc/api/netns.h"
#include "tests/webrtc/api/pc_test_util.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/pc/echo_session.h"
#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/base/thread.h"

namespace {

using pctest::CollectStats;
using pctest::DescObserver;
using pctest::Peer;
using pctest::SetObserver;
using pctest::EchoSession;
using pctest::WaitFor;

TEST(EchoTest, VideoToneAndDataComeBackFromTheGateway) {
  ASSERT_EQ("", pctest::NetnsError()) << "cannot make the network namespace for media tests";
  ASSERT_TRUE(janus_test::JanusAvailable()) << "the janus package is not installed";
  janus_test::RealJanus janus;
  ASSERT_TRUE(janus.ok()) << janus.log();

  rtc::Thread signaling, worker;
  ASSERT_TRUE(signaling.Start());
  ASSERT_TRUE(worker.Start());
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      webrtc::CreatePeerConnectionFactory(&worker, &signaling, nullptr, nullptr, nullptr);
  ASSERT_TRUE(factory);

  EchoSession session(janus.http_port());
  ASSERT_TRUE(session.Start()) << janus.log();
  std::unique_ptr<Peer> peer(new Peer(factory.get(), &worker, "me", 90, 700));
  // Set before the offer is applied, since gathering starts with SetLocalDescription and an early
  // candidate would be lost. The lambda refers to the session, which therefore has to outlive the
  // peer.
  peer->on_candidate = [&session](const std::string& mid, int mline, const std::string& line) {
    session.Trickle(mid, mline, line);
  };
  ASSERT_TRUE(peer->pc->AddStream(peer->stream.get()));
  webrtc::DataChannelInit init;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel =
      peer->pc->CreateDataChannel("data", &init);
  ASSERT_TRUE(channel);
  channel->RegisterObserver(peer.get());

  // Counts finished description calls, local and remote. A failed one counts too, so the wait for
  // 2 still ends and the observer's EXPECT_TRUE reports the error.
  std::atomic<int> set{0};
  peer->pc->CreateOffer(
      new rtc::RefCountedObject<DescObserver>([&](webrtc::SessionDescriptionInterface* offer) {
        std::string sdp;
        // The text is taken first because SetLocalDescription takes ownership of the offer.
        offer->ToString(&sdp);
        peer->pc->SetLocalDescription(
            new rtc::RefCountedObject<SetObserver>([&](bool ok, const std::string& e) {
              EXPECT_TRUE(ok) << e;
              ++set;
            }),
            offer);
        Json::Value body;
        body["audio"] = true;
        body["video"] = true;
        body["data"] = true;
        EXPECT_TRUE(session.Message(body, "offer", sdp));
      }),
      nullptr);
  ASSERT_TRUE(WaitFor([&] { return !session.Jsep().isNull(); }, 10000)) << janus.log();
  Json::Value answer = session.Jsep();
  ASSERT_EQ("answer", answer["type"].asString());
  // Of the offered voice codecs (mp3 among them) the gateway takes Opus.
  EXPECT_NE(std::string::npos, answer["sdp"].asString().find("a=rtpmap:111 opus/48000/2"))
      << answer["sdp"].asString();
  peer->pc->SetRemoteDescription(
      new rtc::RefCountedObject<SetObserver>([&](bool ok, const std::string& e) {
        EXPECT_TRUE(ok) << e;
        ++set;
      }),
      webrtc::CreateSessionDescription("answer", answer["sdp"].asString()));
  ASSERT_TRUE(WaitFor([&] { return set == 2; }, 5000));

  // Our own picture and tone come back.
  ASSERT_TRUE(WaitFor([&] { return peer->renderer.frames() > 20; }, 15000))
      << "no echoed video; gateway log:\n" << janus.log();
  EXPECT_NEAR(90, peer->renderer.luma(), 8);
  ASSERT_TRUE(WaitFor([&] { return peer->meter.samples() > 0; }, 5000));
  // Drops what was heard while the sound started up, so the frequency comes from more than 48000
  // fresh samples.
  peer->meter.Reset();
  ASSERT_TRUE(WaitFor([&] { return peer->meter.samples() > 48000; }, 5000));
  EXPECT_NEAR(700, peer->meter.Frequency(), 25);
  EXPECT_TRUE(session.Saw("webrtcup"));

  // The plugin echoes data-channel text.
  ASSERT_TRUE(WaitFor([&] { return channel->state() == webrtc::DataChannelInterface::kOpen; },
                      5000));
  // Send returns false on a channel that is not open yet, hence the wait for kOpen.
  EXPECT_TRUE(channel->Send(webrtc::DataBuffer("ping")));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(peer->mutex);
    return !peer->messages.empty();
  }, 5000));
  {
    std::lock_guard<std::mutex> lock(peer->mutex);
    EXPECT_NE(std::string::npos, peer->messages[0].find("wrote: ping")) << peer->messages[0];
  }

  // Statistics grow and show a round trip.
  rtc::scoped_refptr<rtc::RefCountedObject<CollectStats>> stats(
      new rtc::RefCountedObject<CollectStats>());
  int64_t first = -1, later = -1;
  bool rtt = false;
  // Each round asks for a new report and waits for its completion. The first video byte count
  // stays in first and newer ones overwrite later: 40000, then 55000, ends the wait once a round
  // trip was seen too. The result is ignored because the three checks below tell which condition
  // failed.
  WaitFor([&] {
    int before = stats->completions;
    peer->pc->GetStats(stats.get(), nullptr,
                       webrtc::PeerConnectionInterface::kStatsOutputLevelStandard);
    WaitFor([&] { return stats->completions > before; }, 2000);
    std::lock_guard<std::mutex> lock(stats->mutex);
    for (auto& e : stats->recvs)
      if (e.media == "video") (first < 0 ? first : later) = e.bytes;
    for (auto& e : stats->sends) rtt = rtt || e.rtt >= 0;
    return rtt && later > first && first > 0;
  }, 8000);
  EXPECT_TRUE(rtt);
  EXPECT_GT(first, 0);
  EXPECT_GT(later, first);

  // Closing while media flow.
  channel = nullptr;
  // Invoke blocks until the signaling thread has closed and released the connection, so the peer
  // can be freed next. The factory goes before the threads stop, as its release still needs them.
  signaling.Invoke<bool>([&] {
    peer->pc->Close();
    peer->remote_channel = nullptr;
    peer->pc = nullptr;
    return true;
  });
  peer.reset();
  factory = nullptr;
  signaling.Stop();
  worker.Stop();
}

}  // namespace
