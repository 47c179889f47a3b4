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
#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/base/thread.h"

namespace {

using pctest::CollectStats;
using pctest::DescObserver;
using pctest::Peer;
using pctest::SetObserver;
using pctest::WaitFor;

// The gateway answers HTTP/1.1 requests with chunked bodies; the helper hands them over as sent.
std::string Dechunk(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) return body;
    char* end = nullptr;
    unsigned long size = strtoul(body.c_str() + pos, &end, 16);
    if (end == body.c_str() + pos) return body;
    if (size == 0) break;
    if (eol + 2 + size > body.size()) return body;
    out.append(body, eol + 2, size);
    pos = eol + 2 + size + 2;
  }
  return out;
}

Json::Value Parse(const std::string& chunked) {
  std::string text = Dechunk(chunked);
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  r->parse(text.data(), text.data() + text.size(), &v, &errors);
  return v;
}

std::string Write(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// A minimal HTTP signalling session with the gateway: create, attach, message, trickle, and a
// long-poll thread that keeps the events.
class EchoSession {
 public:
  explicit EchoSession(int port) : port_(port) {}
  ~EchoSession() {
    polling_ = false;
    if (poller_.joinable()) poller_.join();
  }

  bool Start() {
    Json::Value r = Post("/janus", Request("create"));
    if (r["janus"].asString() != "success") return false;
    session_ = r["data"]["id"].asUInt64();
    Json::Value attach = Request("attach");
    attach["plugin"] = "janus.plugin.echotest";
    r = Post(Path(false), attach);
    if (r["janus"].asString() != "success") return false;
    handle_ = r["data"]["id"].asUInt64();
    poller_ = std::thread([this] { Poll(); });
    return true;
  }

  bool Message(const Json::Value& body, const std::string& type, const std::string& sdp) {
    Json::Value m = Request("message");
    m["body"] = body;
    m["jsep"]["type"] = type;
    m["jsep"]["sdp"] = sdp;
    return Post(Path(true), m)["janus"].asString() == "ack";
  }

  void Trickle(const std::string& mid, int mline, const std::string& line) {
    Json::Value t = Request("trickle");
    t["candidate"]["candidate"] = line;
    t["candidate"]["sdpMid"] = mid;
    t["candidate"]["sdpMLineIndex"] = mline;
    Post(Path(true), t);
  }

  // The "jsep" of the first event that carried one; null until then.
  Json::Value Jsep() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jsep_;
  }
  bool Saw(const std::string& word) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& w : words_)
      if (w == word) return true;
    return false;
  }

 private:
  Json::Value Request(const char* word) {
    Json::Value v;
    v["janus"] = word;
    v["transaction"] = "t" + std::to_string(++transaction_);
    return v;
  }
  std::string Path(bool handle) const {
    std::string p = "/janus/" + std::to_string(session_);
    return handle ? p + "/" + std::to_string(handle_) : p;
  }
  Json::Value Post(const std::string& path, const Json::Value& body) {
    std::string reply;
    int status = janus_test::HttpExchange(port_, "POST", path, Write(body), &reply);
    Json::Value v = Parse(reply);
    if (status != 200 || !v.isObject()) {
      ADD_FAILURE() << "gateway answered " << status << ": " << reply;
      return Json::Value(Json::objectValue);
    }
    return v;
  }
  void Poll() {
    while (polling_) {
      std::string reply;
      if (janus_test::HttpExchange(port_, "GET", Path(false) + "?maxev=5", "", &reply, 2000) !=
          200)
        continue;
      Json::Value events = Parse(reply);
      if (!events.isArray() && !events.isObject()) continue;
      if (!events.isArray()) {
        Json::Value one = events;
        events = Json::Value(Json::arrayValue);
        events.append(one);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Json::Value& e : events) {
        words_.push_back(e["janus"].asString());
        if (e.isMember("jsep") && jsep_.isNull()) jsep_ = e["jsep"];
      }
    }
  }

  const int port_;
  uint64_t session_ = 0, handle_ = 0;
  int transaction_ = 0;
  std::atomic<bool> polling_{true};
  std::thread poller_;
  std::mutex mutex_;
  Json::Value jsep_;
  std::vector<std::string> words_;
};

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
  peer->on_candidate = [&session](const std::string& mid, int mline, const std::string& line) {
    session.Trickle(mid, mline, line);
  };
  ASSERT_TRUE(peer->pc->AddStream(peer->stream.get()));
  webrtc::DataChannelInit init;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel =
      peer->pc->CreateDataChannel("data", &init);
  ASSERT_TRUE(channel);
  channel->RegisterObserver(peer.get());

  std::atomic<int> set{0};
  peer->pc->CreateOffer(
      new rtc::RefCountedObject<DescObserver>([&](webrtc::SessionDescriptionInterface* offer) {
        std::string sdp;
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
  peer->meter.Reset();
  ASSERT_TRUE(WaitFor([&] { return peer->meter.samples() > 48000; }, 5000));
  EXPECT_NEAR(700, peer->meter.Frequency(), 25);
  EXPECT_TRUE(session.Saw("webrtcup"));

  // The plugin echoes data-channel text.
  ASSERT_TRUE(WaitFor([&] { return channel->state() == webrtc::DataChannelInterface::kOpen; },
                      5000));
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
