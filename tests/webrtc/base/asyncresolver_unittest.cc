/*
 * Checks that an asynchronous host lookup signals its result on the thread that started it, for a
 * name that resolves and for one that fails, and that a destroyed resolver stays silent. Each test
 * wraps the current thread and pumps its messages by hand so that the signal can be delivered
 * there. A waiter copies the results out of the resolver inside the signal, and the test then
 * checks the copies.
 */
#include "webrtc/base/asyncresolver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"

namespace {

class ResolveWaiter : public sigslot::has_slots<> {
 public:
  // All reads come before Destroy, because the test looks at these copies and does not touch the
  // resolver once the signal has run.
  void OnDone(rtc::AsyncResolverInterface* resolver) {
    done = true;
    error = resolver->GetError();
    ok = resolver->GetResolvedAddress(AF_INET, &address);
    thread = rtc::Thread::Current();
    // The usual owner destroys the resolver inside its own signal.
    resolver->Destroy(false);
  }
  bool done = false;
  bool ok = false;
  int error = 0;
  rtc::SocketAddress address;
  rtc::Thread* thread = nullptr;
};

// Pumps in slices of 10 ms for up to 10 seconds, so a lookup that never ends fails the test
// instead of hanging it. The flag is a reference because the handler changes it from inside
// ProcessMessages.
bool Wait(rtc::Thread* thread, const bool& flag) {
  int64_t deadline = rtc::TimeMillis() + 10000;
  while (!flag && rtc::TimeMillis() < deadline)
    thread->ProcessMessages(10);
  return flag;
}

TEST(AsyncResolverTest, ResultsArriveOnTheStartingThread) {
  rtc::Thread* thread = rtc::ThreadManager::Instance()->WrapCurrentThread();
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {{"localhost", true}, {"no-such-host..invalid", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ResolveWaiter waiter;
    rtc::AsyncResolver* resolver = new rtc::AsyncResolver();
    resolver->SignalDone.connect(&waiter, &ResolveWaiter::OnDone);
    resolver->Start(rtc::SocketAddress(c.host, 8088));
    ASSERT_TRUE(Wait(thread, waiter.done));
    EXPECT_EQ(thread, waiter.thread);
    EXPECT_EQ(c.ok, waiter.ok);
    EXPECT_EQ(c.ok, waiter.error == 0);
    if (c.ok) {
      EXPECT_TRUE(waiter.address.IsLoopbackIP());
      EXPECT_EQ(8088, waiter.address.port());
      EXPECT_EQ(c.host, waiter.address.hostname()) << "the host name is kept";
    }
  }
}

TEST(AsyncResolverTest, DestroyedBeforeTheResultNeverEmits) {
  rtc::Thread* thread = rtc::ThreadManager::Instance()->WrapCurrentThread();
  ResolveWaiter waiter;
  rtc::AsyncResolver* resolver = new rtc::AsyncResolver();
  resolver->SignalDone.connect(&waiter, &ResolveWaiter::OnDone);
  resolver->Start(rtc::SocketAddress("localhost", 1));
  // No messages were processed since Start, so no result has been delivered yet. The pump below
  // gives a late one 300 ms to show up.
  resolver->Destroy(false);
  thread->ProcessMessages(300);
  EXPECT_FALSE(waiter.done);
}

}  // namespace
