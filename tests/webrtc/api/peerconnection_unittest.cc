#include <unistd.h>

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
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"
#include "webrtc/modules/audio_device/include/audio_device.h"
#include "webrtc/voice_engine/include/voe_volume_control.h"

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
    // The voice engine plays into a file device, so what reaches the speaker can be read back.
    playout_path_ = "/tmp/pelorin-pc-playout-" + std::to_string(getpid()) + ".pcm";
    mic_path_ = "/tmp/pelorin-pc-mic-" + std::to_string(getpid()) + ".pcm";
    ASSERT_TRUE(WriteTone(mic_path_, 440, 20));
    FileAudioDeviceFactory::SetFilenamesToUse(mic_path_.c_str(), playout_path_.c_str());
    adm_ = CreateAudioDeviceModule(0, AudioDeviceModule::kDummyAudio);
    ASSERT_TRUE(adm_);
    factory_ = CreatePeerConnectionFactory(&worker_, &signaling_, adm_.get(), nullptr, nullptr);
    ASSERT_TRUE(factory_);
  }
  void TearDown() override {
    factory_ = nullptr;
    adm_ = nullptr;
    FileAudioDeviceFactory::ClearFilenames();
    signaling_.Stop();
    worker_.Stop();
    unlink(playout_path_.c_str());
    unlink(mic_path_.c_str());
  }

  // Native-order 16-bit mono 48 kHz sine.
  static bool WriteTone(const std::string& path, double hz, int seconds) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<int16_t> samples(48000 * seconds);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(8000 * sin(2 * M_PI * hz * i / 48000));
    bool ok = fwrite(samples.data(), 2, samples.size(), f) == samples.size();
    return fclose(f) == 0 && ok;
  }

  // Power of one frequency in the last `seconds` of the playout file (Goertzel), relative to the
  // signal's total power.
  double PlayoutShare(double hz, double seconds) {
    FILE* f = fopen(playout_path_.c_str(), "rb");
    if (!f) return -1;
    std::vector<int16_t> all;
    int16_t buf[4800];
    size_t n;
    while ((n = fread(buf, 2, 4800, f)) > 0) all.insert(all.end(), buf, buf + n);
    fclose(f);
    size_t count = static_cast<size_t>(seconds * 48000);
    if (all.size() < count) return -1;
    const int16_t* x = all.data() + all.size() - count;
    double w = 2 * M_PI * hz / 48000, c = 2 * cos(w), s1 = 0, s2 = 0, total = 0;
    for (size_t i = 0; i < count; ++i) {
      double s0 = x[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
      total += static_cast<double>(x[i]) * x[i];
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2 * power / (count * total) : 0;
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
      if (offer_sdp_.empty()) offer_sdp_ = sdp;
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

  // Closes both connections and drops them on the signalling thread, then the peers.
  void CloseBoth(std::unique_ptr<Peer>* a, std::unique_ptr<Peer>* b) {
    (*a)->pc->Close();
    (*b)->pc->Close();
    signaling_.Invoke<bool>([&] {
      (*a)->pc = nullptr;
      (*b)->pc = nullptr;
      return true;
    });
    a->reset();
    b->reset();
  }

  rtc::Thread signaling_;
  rtc::Thread worker_;
  std::string playout_path_;
  std::string mic_path_;
  std::string offer_sdp_;  // the first offer made
  rtc::scoped_refptr<AudioDeviceModule> adm_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
};

TEST_F(PeerConnectionTest, TwoConnectionsCarryVideoToneAndDataBothWays) {
  // Alice speaks through the engine's microphone (a 440 Hz file), Bob pushes his own tone.
  std::unique_ptr<Peer> a(new Peer(factory_.get(), &worker_, "alice", 60, 0));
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
  // The audio m-line lists the voice engine's codec table, Opus (what is sent) first.
  EXPECT_NE(std::string::npos, offer_sdp_.find("m=audio 9 UDP/TLS/RTP/SAVPF 111 123 "));
  EXPECT_NE(std::string::npos, offer_sdp_.find("a=rtpmap:123 mp3/32000\r\n"));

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

  // Received audio plays on a voice-engine channel; the source's volume is its output scaling.
  {
    std::lock_guard<std::mutex> lock(a->mutex);
    ASSERT_EQ(1u, a->remote.size());
    AudioTrack* track = static_cast<AudioTrack*>(a->remote[0]->GetAudioTracks()[0].get());
    RemoteAudioSource* source = static_cast<RemoteAudioSource*>(track->GetSource());
    ASSERT_GE(source->channel(), 0);
    source->SetVolume(0.25);
    VoEVolumeControl* volume = VoEVolumeControl::GetInterface(factory_->getVoiceEngine());
    ASSERT_TRUE(volume);
    float scaling = 0;
    EXPECT_EQ(0, volume->GetChannelOutputVolumeScaling(source->channel(), scaling));
    EXPECT_FLOAT_EQ(0.25f, scaling);
    volume->Release();
    source->SetVolume(1.0);
  }
  // Both received tones are mixed and played out through the engine's audio device.
  ASSERT_TRUE(WaitFor([&] { return PlayoutShare(440, 0.5) > 0.2; }, 3000));
  EXPECT_GT(PlayoutShare(1000, 0.5), 0.2);
  EXPECT_LT(PlayoutShare(700, 0.5), 0.01);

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

// Records what a create call reported, in the order the callbacks came.
class RecordingDescObserver : public CreateSessionDescriptionObserver {
 public:
  RecordingDescObserver(std::vector<std::string>* events,
                        std::function<void(SessionDescriptionInterface*)> done)
      : events_(events), done_(done) {}
  void OnSuccess(SessionDescriptionInterface* desc) override {
    events_->push_back("answer");
    done_(desc);
  }
  void OnFailure(const std::string& error) override { events_->push_back("failure: " + error); }

 private:
  std::vector<std::string>* events_;  // touched on the signalling thread only
  std::function<void(SessionDescriptionInterface*)> done_;
};

// The answering side calls SetRemoteDescription, AddIceCandidate and CreateAnswer back to back,
// without waiting for the description to be applied; the calls take effect in that order.
// Sound the microphone captured before the connection began to send is not sent ahead of what
// it captures now: the far end hears the live tone first, not a second of backlog.
TEST_F(PeerConnectionTest, FirstSoundSentIsTheLatestCaptured) {
  std::unique_ptr<Peer> a(new Peer(factory_.get(), &worker_, "alice", 60, 0));
  std::unique_ptr<Peer> b(new Peer(factory_.get(), &worker_, "bob", 200, 1000));
  a->other = b.get();
  b->other = a.get();
  AudioTrack* track = static_cast<AudioTrack*>(b->stream->GetAudioTracks()[0].get());
  LocalAudioSource* source = static_cast<LocalAudioSource*>(track->GetSource());
  std::vector<int16_t> backlog(48000);
  for (size_t i = 0; i < backlog.size(); ++i)
    backlog[i] = static_cast<int16_t>(8000 * sin(2 * M_PI * 300 * i / 48000));
  ASSERT_TRUE(source->PushPcm(backlog.data(), backlog.size(), 48000));
  ASSERT_TRUE(a->pc->AddStream(a->stream.get()));
  ASSERT_TRUE(b->pc->AddStream(b->stream.get()));
  Negotiate(a.get(), b.get());
  ASSERT_TRUE(WaitFor([&] { return a->meter.samples() >= 24000; }, 15000));
  EXPECT_NEAR(1000, a->meter.Frequency(), 60) << "the first half second Alice heard";
  CloseBoth(&a, &b);
}

TEST_F(PeerConnectionTest, AnswerMadeRightAfterSetRemoteDescription) {
  std::unique_ptr<Peer> a(new Peer(factory_.get(), &worker_, "caller", 90, 700));
  std::unique_ptr<Peer> b(new Peer(factory_.get(), &worker_, "callee", 170, 1000));
  ASSERT_TRUE(a->pc->AddStream(a->stream.get()));
  ASSERT_TRUE(b->pc->AddStream(b->stream.get()));
  b->other = a.get();
  std::vector<std::string> events;
  std::vector<std::unique_ptr<IceCandidateInterface>> held;  // the caller's, signalling thread
  a->on_candidate = [&held](const std::string& mid, int mline, const std::string& line) {
    held.emplace_back(CreateIceCandidate(mid, mline, line));
  };
  std::atomic<int> set_ok{0};
  auto set = [&set_ok, &events](const char* what) {
    return new rtc::RefCountedObject<SetObserver>(
        [&set_ok, &events, what](bool ok, const std::string& e) {
          EXPECT_TRUE(ok) << what << ": " << e;
          events.push_back(what);
          ++set_ok;
        });
  };

  // Before any offer the answer is refused.
  b->pc->CreateAnswer(new rtc::RefCountedObject<RecordingDescObserver>(
                          &events, [](SessionDescriptionInterface*) {}),
                      nullptr);
  ASSERT_TRUE(WaitFor(
      [&] { return signaling_.Invoke<bool>([&] { return !events.empty(); }); }, 5000));
  signaling_.Invoke<bool>([&] {
    EXPECT_EQ("failure: CreateAnswer can't be called before SetRemoteDescription with an offer.",
              events[0]);
    events.clear();
    return true;
  });

  std::string offer;
  a->pc->CreateOffer(new rtc::RefCountedObject<DescObserver>([&](SessionDescriptionInterface* d) {
    d->ToString(&offer);
    a->pc->SetLocalDescription(set("caller local"), d);
  }), nullptr);
  ASSERT_TRUE(WaitFor([&] {
    return signaling_.Invoke<bool>([&] { return set_ok == 1 && !held.empty(); });
  }, 10000)) << "the caller gathered no candidate";

  signaling_.Invoke<bool>([&] {
    events.clear();
    b->pc->SetRemoteDescription(set("callee remote"), CreateSessionDescription("offer", offer));
    for (auto& c : held) EXPECT_TRUE(b->pc->AddIceCandidate(c.get()));
    held.clear();
    a->on_candidate = nullptr;
    a->other = b.get();  // later ones go straight across
    b->pc->CreateAnswer(new rtc::RefCountedObject<RecordingDescObserver>(
                            &events,
                            [&](SessionDescriptionInterface* answer) {
                              std::string text;
                              answer->ToString(&text);
                              b->pc->SetLocalDescription(set("callee local"), answer);
                              a->pc->SetRemoteDescription(set("caller remote"),
                                                          CreateSessionDescription("answer", text));
                            }),
                        nullptr);
    return true;
  });
  ASSERT_TRUE(WaitFor([&] { return set_ok == 4; }, 10000)) << "negotiation did not finish";
  signaling_.Invoke<bool>([&] {
    // The two connections' callbacks interleave; the callee's own come in call order.
    std::vector<std::string> callee;
    for (auto& e : events)
      if (e != "caller remote") callee.push_back(e);
    EXPECT_EQ((std::vector<std::string>{"callee remote", "answer", "callee local"}), callee);
    return true;
  });
  // The answer so made connects the two.
  auto connected = [](Peer* p) {
    return p->ice_state == PeerConnectionInterface::kIceConnectionConnected ||
           p->ice_state == PeerConnectionInterface::kIceConnectionCompleted;
  };
  ASSERT_TRUE(WaitFor([&] { return connected(a.get()) && connected(b.get()); }, 15000))
      << "ICE states: " << a->ice_state << " / " << b->ice_state;
  ASSERT_TRUE(WaitFor([&] { return a->renderer.frames() > 0 || b->renderer.frames() > 0; }, 15000))
      << "no media either way";

  CloseBoth(&a, &b);
}

// GStreamer pads each I420 row to 4 bytes; a picture whose rows are not so long must reach the
// encoder in that layout, or it comes out sheared, grey at the bottom, or not at all.
TEST_F(PeerConnectionTest, PicturesOfAnyWidthArriveWhole) {
  struct Side {
    const char* label;
    uint8_t luma;
    int width, height;
  } sides[] = {{"wide", 60, 642, 480}, {"odd", 200, 321, 241}};
  std::unique_ptr<Peer> a(new Peer(factory_.get(), &worker_, sides[0].label, sides[0].luma, 700,
                                   sides[0].width, sides[0].height));
  std::unique_ptr<Peer> b(new Peer(factory_.get(), &worker_, sides[1].label, sides[1].luma, 1000,
                                   sides[1].width, sides[1].height));
  a->other = b.get();
  b->other = a.get();
  ASSERT_TRUE(a->pc->AddStream(a->stream.get()));
  ASSERT_TRUE(b->pc->AddStream(b->stream.get()));
  Negotiate(a.get(), b.get());
  ASSERT_TRUE(WaitFor([&] { return a->renderer.frames() > 10 && b->renderer.frames() > 10; },
                      15000))
      << "frames: " << a->renderer.frames() << " / " << b->renderer.frames();
  const Peer* receivers[] = {b.get(), a.get()};  // who sees each side's picture
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sides[i].label);
    const pctest::CountingRenderer& seen = receivers[i]->renderer;
    EXPECT_EQ(sides[i].width, seen.width());
    EXPECT_EQ(sides[i].height, seen.height());
    EXPECT_NEAR(sides[i].luma, seen.luma(), 8);
    EXPECT_NEAR(sides[i].luma, seen.last_row_luma(), 8);
  }
  CloseBoth(&a, &b);
}

// A description of the host's own making that gives no text (GStreamer parses none).
class TextlessDescription : public SessionDescriptionInterface {
 public:
  std::string type() const override { return kOffer; }
  bool ToString(std::string*) const override { return false; }
  size_t number_of_mediasections() const override { return 0; }
};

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
  // Nothing to parse, on both sides; the message made for the parse is freed with the failure.
  peer.pc->SetRemoteDescription(new rtc::RefCountedObject<SetObserver>(fail),
                                new TextlessDescription());
  peer.pc->SetLocalDescription(new rtc::RefCountedObject<SetObserver>(fail),
                               new TextlessDescription());
  ASSERT_TRUE(WaitFor([&] { return failures == 5; }, 5000));
  signaling_.Invoke<bool>([&] {
    peer.pc = nullptr;
    return true;
  });
}

}  // namespace
}  // namespace webrtc
