#include "zelvo_rtc/SrsRtmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vendors/srs/rtmp_test_util.h"
#include "vendors/srs/kernel/srs_kernel_error.h"
#include "webrtc/base/logging.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Records every event; OnClose may reopen the wrapper like the recorder and the player do.
class Events : public RtmpEvent {
 public:
  void OnOpen(const char* url) override {
    std::lock_guard<std::mutex> lock(mu_);
    opens.push_back(url);
    cv_.notify_all();
  }
  void OnRecvPacket(char* data, int size, uint32_t timestamp, char type) override {
    std::lock_guard<std::mutex> lock(mu_);
    ASSERT_NE(nullptr, data);
    ++packets;
    if (type == 8 || type == 9) last_media_ts = timestamp;
    bytes += size;
    cv_.notify_all();
  }
  void OnDropPacket(int count) override {
    std::lock_guard<std::mutex> lock(mu_);
    drops.push_back(count);
  }
  void OnStat(int delay_ms, int bytes_per_second) override {
    std::lock_guard<std::mutex> lock(mu_);
    (void)delay_ms;
    stats.push_back(bytes_per_second);
  }
  void OnClose(int error) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closes.push_back(error);
      cv_.notify_all();
    }
    if (reopen && rtmp) {
      std::this_thread::sleep_for(milliseconds(reopen_delay_ms));
      bool ok = reopen_play ? rtmp->Play(reopen_url.c_str()) : rtmp->Publish(reopen_url.c_str(), reopen_block);
      reopen_results.push_back(ok);
    }
  }

  // Waits until `pred` holds (under the lock) or the time is up.
  template <typename Pred>
  bool WaitFor(Pred pred, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, milliseconds(ms), pred);
  }
  size_t open_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return opens.size();
  }
  std::vector<int> close_codes() {
    std::lock_guard<std::mutex> lock(mu_);
    return closes;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> opens;
  std::vector<int> closes;
  std::vector<int> drops;
  std::vector<int> stats;
  int packets = 0;
  int64_t bytes = 0;
  uint32_t last_media_ts = 0;
  std::atomic<bool> reopen{false};
  bool reopen_play = true;
  bool reopen_block = false;
  int reopen_delay_ms = 100;
  std::vector<bool> reopen_results;
  std::string reopen_url;
  SrsRtmp* rtmp = nullptr;
};

// Keeps every log line written while it lives.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_ += message;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

std::string ClosedUrl(const std::string& stream) {
  return "rtmp://127.0.0.1:" + std::to_string(rtmp_test::FreePort()) + "/live/" + stream;
}

}  // namespace

TEST(SrsRtmpQueueTest, OverflowDropsOldestAudioOrEverythingAtKeyFrame) {
  Events ev;
  SrsRtmp rtmp(&ev);
  const char frame[] = "frame";
  EXPECT_EQ(0, rtmp.send_list_delay());
  ASSERT_TRUE(rtmp.WriteRaw264(frame, 5, 1000, 1000, true));
  EXPECT_EQ(0, rtmp.send_list_delay());
  ASSERT_TRUE(rtmp.WriteAacAdts(frame, 5, 1400));
  EXPECT_EQ(400, rtmp.send_list_delay());
  for (int i = 2; i < 101; ++i) ASSERT_TRUE(rtmp.WriteRaw264(frame, 5, 1400 + i, 1400 + i, false));
  ASSERT_EQ(101, rtmp.send_list_size());

  // Audio over the limit pushes out the oldest audio packet only.
  ASSERT_TRUE(rtmp.WriteAudio(frame, 5, 2000, 3, 2, 1, 0));
  EXPECT_EQ(std::vector<int>{1}, ev.drops);
  EXPECT_EQ(101, rtmp.send_list_size());
  // A delta frame is appended regardless.
  ASSERT_TRUE(rtmp.WriteRaw264(frame, 5, 2001, 2001, false));
  EXPECT_EQ(102, rtmp.send_list_size());
  // A key frame over the limit empties the queue and waits there alone.
  ASSERT_TRUE(rtmp.WriteRaw264(frame, 5, 2002, 2002, true));
  EXPECT_EQ((std::vector<int>{1, 102}), ev.drops);
  ASSERT_EQ(1, rtmp.send_list_size());

  ASSERT_TRUE(rtmp.WriteAudio(frame, 5, 2003, 3, 2, 1, 0));
  SrsPacket* audio = rtmp.PopPacket(true);
  ASSERT_NE(nullptr, audio);
  char attr[4];
  memcpy(attr, &audio->presentation, 4);
  EXPECT_EQ(std::string("\x03\x02\x01\x00", 4), std::string(attr, 4));
  free(audio->data);
  delete audio;
  EXPECT_EQ(nullptr, rtmp.PopPacket(true));
  SrsPacket* video = rtmp.PopPacket();
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(2002, video->timestamp);
  EXPECT_FALSE(video->audio);
  free(video->data);
  delete video;
  EXPECT_EQ(0, rtmp.ClearSendList());
  rtmp.PushAudioPacket(nullptr);
  EXPECT_EQ(0, rtmp.send_list_size());
}

TEST(SrsRtmpTest, NullUrlsStartNothing) {
  Events ev;
  SrsRtmp rtmp(&ev);
  EXPECT_FALSE(rtmp.Publish(nullptr, false));
  EXPECT_FALSE(rtmp.Publish(nullptr, true));
  EXPECT_FALSE(rtmp.Play(nullptr));
  char* data = nullptr;
  int size = 0;
  uint32_t ts = 0;
  char type = 0;
  EXPECT_EQ(-1, rtmp.ReadPacket(&data, size, ts, type));
  const char frame[] = "x";
  rtmp.Close();
  EXPECT_TRUE(ev.opens.empty());
  EXPECT_TRUE(ev.closes.empty());
  // Blocking writes without a connection fail.
  EXPECT_FALSE(rtmp.Publish(ClosedUrl("s").c_str(), true));
  EXPECT_FALSE(rtmp.WriteRaw264(frame, 1, 0, 0, true));
  EXPECT_FALSE(rtmp.WriteAacAdts(frame, 1, 0));
  EXPECT_FALSE(rtmp.WriteAudio(frame, 1, 0, 3, 2, 1, 0));
}

// A refused connection ends the loop with the handshake's error and no OnOpen, in both modes;
// the log never shows the stream name or query.
TEST(SrsRtmpTest, RefusedConnectionReportsHandshakeError) {
  LogCapture log;
  Events ev;
  SrsRtmp rtmp(&ev);
  ASSERT_TRUE(rtmp.Publish(ClosedUrl("secretname?key=hidden").c_str(), false));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.closes.size() == 1; }));
  ASSERT_TRUE(rtmp.Play(ClosedUrl("secretname?key=hidden").c_str()));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.closes.size() == 2; }));
  rtmp.Close();
  EXPECT_EQ((std::vector<int>{ERROR_SOCKET_CONNECT, ERROR_SOCKET_CONNECT}), ev.close_codes());
  EXPECT_EQ(0u, ev.open_count());
  std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("simple handshake failed."));
  EXPECT_NE(std::string::npos, text.find("/live"));
  EXPECT_EQ(std::string::npos, text.find("secretname"));
  EXPECT_EQ(std::string::npos, text.find("hidden"));
}

// A Close that begins while OnClose runs wins over a reopen from inside it, in either mode.
TEST(SrsRtmpTest, CloseDuringOnCloseStopsTheReopen) {
  for (bool play : {true, false}) {
    for (bool block : {false, true}) {
      if (play && block) continue;
      Events ev;
      SrsRtmp rtmp(&ev);
      ev.rtmp = &rtmp;
      ev.reopen_url = ClosedUrl("s");
      ev.reopen_play = play;
      ev.reopen_block = block;
      ev.reopen_delay_ms = 300;
      ev.reopen = true;
      ASSERT_TRUE(rtmp.Play(ev.reopen_url.c_str()));
      ASSERT_TRUE(ev.WaitFor([&] { return ev.closes.size() == 1; }));
      rtmp.Close();  // joins the loop thread, which is still inside OnClose
      EXPECT_EQ(std::vector<bool>{false}, ev.reopen_results);
      std::this_thread::sleep_for(milliseconds(100));
      EXPECT_EQ(1u, ev.close_codes().size());
    }
  }
}

TEST(SrsRtmpTest, LogUrlKeepsSchemeHostAndApp) {
  const std::pair<const char*, const char*> cases[] = {
      {"rtmp://h:1935/live/stream", "rtmp://h:1935/live"},
      {"rtmp://h/live/stream?key=secret", "rtmp://h/live"},
      {"rtmp://h/app/inner/stream", "rtmp://h/app/inner"},
      {"rtmp://h/live", "rtmp://h/live"},
      {"rtmp://h?x=1", "rtmp://h"},
      {"not a url", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, SrsRtmp::LogUrl(c.first)) << c.first;
}

class SrsRtmpServerTest : public rtmp_test::MediaSuite {
 protected:
  // Feeds every frame in time order through the wrapper, a little faster than real time when
  // paced (the send loop takes about a millisecond per packet).
  static void WriteAll(SrsRtmp* rtmp, bool paced) {
    size_t v = 0, a = 0;
    while (v < video_.size() || a < audio_.size()) {
      long vts = static_cast<long>(v * 40);
      long ats = static_cast<long>(a * 1024 * 1000 / 44100);
      if (v < video_.size() && (a >= audio_.size() || vts <= ats)) {
        const std::string& au = video_[v++];
        ASSERT_TRUE(rtmp->WriteRaw264(au.data(), static_cast<int>(au.size()), vts, vts, rtmp_test::IsKeyUnit(au)));
      } else {
        const std::string& f = audio_[a++];
        ASSERT_TRUE(rtmp->WriteAacAdts(f.data(), static_cast<int>(f.size()), ats));
      }
      if (paced) std::this_thread::sleep_for(milliseconds(3));
    }
  }
  void CheckSink(const std::string& flv) {
    EXPECT_EQ("h264,320,240,50\n", rtmp_test::Probe(flv, "v", "stream=codec_name,width,height,nb_read_packets"));
    EXPECT_EQ("aac,44100,2," + std::to_string(audio_.size()) + "\n",
              rtmp_test::Probe(flv, "a", "stream=codec_name,sample_rate,channels,nb_read_packets"));
    std::string pts = rtmp_test::Probe(flv, "v", "packet=pts_time");
    EXPECT_EQ(0u, pts.find("0.000000\n0.040000\n")) << pts.substr(0, 40);
  }
  rtmp_test::TempDir work_;
};

// Non-blocking publish queues frames on the caller's thread for the loop to send; blocking
// publish connects and writes on the caller's thread and sends no OnOpen.
TEST_F(SrsRtmpServerTest, PublishReachesTheServerInBothModes) {
  for (bool block : {false, true}) {
    SCOPED_TRACE(block ? "blocking" : "non-blocking");
    rtmp_test::Server sink;
    std::string out = work_.file(block ? "block.flv" : "queue.flv");
    ASSERT_TRUE(sink.Start("ffmpeg-sink", work_.path(), out));
    Events ev;
    SrsRtmp rtmp(&ev);
    std::string url = "rtmp://127.0.0.1:" + std::to_string(sink.port()) + "/live/sink";
    ASSERT_TRUE(rtmp.Publish(url.c_str(), block));
    if (!block) {
      ASSERT_TRUE(ev.WaitFor([&] { return ev.opens.size() == 1; }));
      EXPECT_EQ(url, ev.opens[0]);
    }
    WriteAll(&rtmp, !block);
    for (int i = 0; i < 500 && rtmp.send_list_size() > 0; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(0, rtmp.send_list_size());
    // Close drops what is not sent yet; the last packet taken may still be on its way.
    std::this_thread::sleep_for(milliseconds(200));
    rtmp.Close();
    EXPECT_EQ(block ? 0u : 1u, ev.open_count());
    EXPECT_TRUE(ev.close_codes().empty());
    EXPECT_TRUE(ev.drops.empty());
    ASSERT_TRUE(sink.WaitExit(20));
    CheckSink(out);
  }
}

// Playing: packets arrive on the loop thread; a quiet server is polled, and Close ends both
// promptly without OnClose.
TEST_F(SrsRtmpServerTest, PlayReceivesAndClosesPromptly) {
  rtmp_test::Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", work_.path()));
  Events ev;
  SrsRtmp rtmp(&ev);
  ASSERT_TRUE(rtmp.Play(nginx.url("live1").c_str()));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.opens.size() == 1; }));
  int status = 0;
  std::thread ffmpeg([&] {
    rtmp_test::Run("ffmpeg -nostdin -v error -re -i '" + media_->flv + "' -c copy -f flv '" + nginx.url("live1") + "'",
                   &status);
  });
  EXPECT_TRUE(ev.WaitFor([&] { return ev.packets >= 60; }));
  ffmpeg.join();
  EXPECT_EQ(0, status);
  EXPECT_FALSE(ev.stats.empty());  // about one a second while data flows
  // The publisher is gone: reads time out now and the loop keeps polling.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_TRUE(ev.close_codes().empty());
  auto begin = steady_clock::now();
  rtmp.Close();
  EXPECT_LT(steady_clock::now() - begin, milliseconds(1000));
  EXPECT_TRUE(ev.close_codes().empty());
  EXPECT_GT(ev.last_media_ts, 1000u);

  // Play from the owner while a loop runs: the old loop is ended first, one connection at a time.
  ASSERT_TRUE(rtmp.Play(nginx.url("idle").c_str()));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.opens.size() == 2; }));
  ASSERT_TRUE(rtmp.Play(nginx.url("idle2").c_str()));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.opens.size() == 3; }));
  ASSERT_TRUE(rtmp.Publish(nginx.url("idle3").c_str(), false));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.opens.size() == 4; }));
  rtmp.Close();
  EXPECT_TRUE(ev.close_codes().empty());
}

// The player's reconnect: OnClose reopens from the loop thread until the server is back.
TEST_F(SrsRtmpServerTest, ReopensFromOnCloseAfterServerRestart) {
  rtmp_test::Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", work_.path() + "/a"));
  int port = nginx.port();
  Events ev;
  SrsRtmp rtmp(&ev);
  ev.rtmp = &rtmp;
  ev.reopen_url = nginx.url("again");
  ev.reopen = true;
  ASSERT_TRUE(rtmp.Play(ev.reopen_url.c_str()));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.opens.size() == 1; }));
  nginx.Stop();
  ASSERT_TRUE(ev.WaitFor([&] { return ev.closes.size() >= 2; }));  // the read error, then refusals
  rtmp_test::Server again;
  ASSERT_TRUE(again.Start("nginx", work_.path() + "/b", std::string(), port));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.opens.size() == 2; }));
  rtmp.Close();
  size_t closes = ev.close_codes().size();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(closes, ev.close_codes().size());  // nothing runs after Close
  std::vector<int> codes = ev.close_codes();
  EXPECT_NE(ERROR_SOCKET_TIMEOUT, codes[0]);
  for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(ERROR_SOCKET_CONNECT, codes[i]);
}

// A server that accepts and never answers: connecting fails on the time-out instead of hanging.
TEST_F(SrsRtmpServerTest, SilentServerTimesOut) {
  rtmp_test::Server silent;
  ASSERT_TRUE(silent.Start("silent", work_.path()));
  Events ev;
  SrsRtmp rtmp(&ev);
  std::string url = "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live/s";
  ASSERT_TRUE(rtmp.Publish(url.c_str(), false));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.closes.size() == 1; }, 8000));
  EXPECT_EQ(ERROR_SOCKET_TIMEOUT, ev.close_codes()[0]);
  auto begin = steady_clock::now();
  EXPECT_FALSE(rtmp.Publish(url.c_str(), true));
  EXPECT_LT(steady_clock::now() - begin, milliseconds(6000));

  // Close while the loop waits for the handshake: one time-out at most, and no OnClose.
  ASSERT_TRUE(rtmp.Play(url.c_str()));
  std::this_thread::sleep_for(milliseconds(100));
  begin = steady_clock::now();
  rtmp.Close();
  EXPECT_LT(steady_clock::now() - begin, milliseconds(3500));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(1u, ev.close_codes().size());
}
