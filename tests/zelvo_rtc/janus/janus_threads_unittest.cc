// The session client used from the host's thread while its state lives on "ZVSignal".
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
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

}  // namespace
