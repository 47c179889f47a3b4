// The session client used from the host's thread while its state lives on "ZVSignal".
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/janus/test_http_server.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"

namespace {

// Signals arrive on "ZVSignal"; the test thread only reads these atomics.
class Watch : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void OnConnected(std::string) { on_signal = rtc::Thread::Current() == signal; connected = true; }
  void OnResponse(int code, const Json::Value&, zelvo_rtc::JanusRequest*) {
    on_signal = on_signal && rtc::Thread::Current() == signal;
    last_code = code;
  }
  rtc::Thread* signal = nullptr;
  std::atomic<bool> connected{false};
  std::atomic<bool> on_signal{false};
  std::atomic<int> last_code{-1};
};

class UpdateWatch : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void OnUpdate(const Json::Value&) {
    on_signal = rtc::Thread::Current() == signal;
    ++updates;
  }
  rtc::Thread* signal = nullptr;
  std::atomic<bool> on_signal{false};
  std::atomic<int> updates{0};
};

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited > timeout_ms)
      return false;
    usleep(10000);
  }
  return true;
}

TEST(JanusThreadsTest, HostThreadCallsRunOnTheSignallingThread) {
  rtc::ThreadManager::Instance()->WrapCurrentThread();
  zelvo_rtc::JanusDevice::Instance()->Init(0);  // makes and owns "ZVSignal"
  rtc::Thread* signal = zelvo_rtc::JanusDevice::Instance()->signal_thread();
  ASSERT_FALSE(signal->IsCurrent());
  janus_test::FakeJanus fake;
  ASSERT_TRUE(fake.ok());
  zelvo_rtc::JanusClient2 client;
  Watch watch;
  watch.signal = signal;
  signal->Invoke<void>([&] { client.SignalConnected.connect(&watch, &Watch::OnConnected); });

  client.Connect(fake.ws_url());  // carried out on "ZVSignal": the WebSocket is bound there
  ASSERT_TRUE(WaitFor([&] { return watch.connected.load(); }, 10000));
  EXPECT_TRUE(watch.on_signal);

  // A request started here is posted to "ZVSignal" and answered there.
  zelvo_rtc::JanusRequest* request = client.MakeRequest(zelvo_rtc::ACTION_KEEPALIVE, nullptr);
  request->SignalResponse.connect(&watch, &Watch::OnResponse);
  EXPECT_TRUE(client.StartRequest(request));
  ASSERT_TRUE(WaitFor([&] { return watch.last_code.load() == zelvo_rtc::RESP_ACK; }, 10000));
  EXPECT_TRUE(watch.on_signal);

  client.Clear();
  EXPECT_TRUE(signal->Invoke<bool>([&] { return client.session_id().empty(); }));
  signal->Invoke<void>([&] { client.SignalConnected.disconnect(&watch); });
}

// An update check asked for by a thread without a message queue runs on "ZVSignal", and the
// next check it schedules there is the one SetupUpdate(0) cancels.
TEST(JanusThreadsTest, UpdateCheckFromABareThreadRunsOnTheSignallingThread) {
  rtc::ThreadManager::Instance()->WrapCurrentThread();
  zelvo_rtc::JanusDevice::Instance()->Init(0);
  rtc::Thread* signal = zelvo_rtc::JanusDevice::Instance()->signal_thread();
  janus_test::TestHttpServer server([](const std::string&) {
    return janus_test::TestHttpServer::Response(200, "{\"version\":\"2.0\"}");
  });
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/update.json";
  zelvo_rtc::JanusClient2 client;
  UpdateWatch watch;
  watch.signal = signal;
  signal->Invoke<void>([&] { client.SignalUpdateInfo.connect(&watch, &UpdateWatch::OnUpdate); });
  ASSERT_TRUE(client.SetupUpdate(0, "1.0", url.c_str()));

  bool started = false;
  std::thread bare([&] { started = client.CheckUpdate(400); });
  bare.join();
  EXPECT_TRUE(started);
  ASSERT_TRUE(WaitFor([&] { return watch.updates.load() == 1; }, 10000));
  EXPECT_TRUE(watch.on_signal);
  client.SetupUpdate(0, nullptr, url.c_str());
  usleep(800 * 1000);
  EXPECT_EQ(1u, server.heads().size());
  EXPECT_EQ(1, watch.updates.load());

  client.Clear();
  signal->Invoke<void>([&] { client.SignalUpdateInfo.disconnect(&watch); });
}

}  // namespace
