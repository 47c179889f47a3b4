#include "webrtc/base/thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "webrtc/base/event.h"
#include "webrtc/base/timeutils.h"

namespace {

using rtc::Message;
using rtc::MessageData;
using rtc::Thread;

// Records (id, arrival ms) and deletes message data, as handlers must.
class Recorder : public rtc::MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(msg->message_id);
    times_.push_back(rtc::TimeMillis());
    delete msg->pdata;
    if (msg->message_id == last_) done_.Set();
  }
  void ExpectLast(uint32_t id) { last_ = id; }
  bool WaitDone(int ms) { return done_.Wait(ms); }
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  std::vector<int64_t> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
  std::vector<int64_t> times_;
  std::atomic<uint32_t> last_{0};
  rtc::Event done_{false, false};
};

// Counts its own destruction, so tests see whether message data was deleted.
class CountedData : public MessageData {
 public:
  explicit CountedData(int* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(ThreadTest, DelayedMessagesComeByDueTimeThenPostingOrder) {
  Thread thread;
  Recorder rec;
  rec.ExpectLast(9);
  // Queued before the thread runs, so the order does not depend on scheduling.
  const int64_t start = rtc::TimeMillis();
  thread.PostDelayed(120, &rec, 9);
  thread.PostDelayed(60, &rec, 5);
  thread.PostDelayed(60, &rec, 6);  // same due time: after 5
  thread.PostDelayed(0, &rec, 3);
  thread.Post(&rec, 1);
  thread.Post(&rec, 2);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(rec.WaitDone(5000));
  EXPECT_EQ(std::vector<uint32_t>({1, 2, 3, 5, 6, 9}), rec.ids());
  std::vector<int64_t> times = rec.times();
  EXPECT_GE(times[3] - start, 60);
  EXPECT_GE(times[5] - start, 120);
  thread.Stop();
}

TEST(ThreadTest, InvokeRunsOnTargetAndReturnsResult) {
  Thread thread;
  thread.SetName("worker", &thread);
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.SetName("late", nullptr));  // only before Start
  EXPECT_EQ(0u, thread.name().find("worker 0x"));

  Thread* seen = nullptr;
  int result = thread.Invoke<int>([&] {
    seen = Thread::Current();
    return 42;
  });
  EXPECT_EQ(42, result);
  EXPECT_EQ(&thread, seen);
  EXPECT_FALSE(thread.IsCurrent());

  // On the thread itself Invoke runs directly instead of queueing behind the running message.
  bool nested = thread.Invoke<bool>([&] {
    return thread.Invoke<bool>([&] { return thread.IsCurrent(); });
  });
  EXPECT_TRUE(nested);
  thread.Stop();
}

TEST(ThreadTest, InvokeBetweenTwoThreadsBothWaysDoesNotDeadlock) {
  Thread a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  // a waits for b, which calls back into a while a is blocked in its Invoke.
  std::string path = a.Invoke<std::string>([&] {
    return "a>" + b.Invoke<std::string>([&] {
      return "b>" + a.Invoke<std::string>([&] { return std::string(a.IsCurrent() ? "a" : "?"); });
    });
  });
  EXPECT_EQ("a>b>a", path);

  // Both at once, many times: each side keeps serving the other's sends while waiting.
  std::atomic<int> count{0};
  auto ping = [&](Thread* from, Thread* to) {
    for (int i = 0; i < 200; ++i)
      from->Invoke<void>([&] { to->Invoke<void>([&] { ++count; }); });
  };
  std::thread t1(ping, &a, &b);
  std::thread t2(ping, &b, &a);
  t1.join();
  t2.join();
  EXPECT_EQ(400, count.load());
}

TEST(ThreadTest, InvokeFromWrappedThreadAndUnknownThread) {
  Thread worker;
  ASSERT_TRUE(worker.Start());

  std::thread plain([&] {
    EXPECT_EQ(nullptr, Thread::Current());
    EXPECT_EQ(7, worker.Invoke<int>([] { return 7; }));
    Thread* wrapped = rtc::ThreadManager::Instance()->WrapCurrentThread();
    ASSERT_NE(nullptr, wrapped);
    EXPECT_EQ(wrapped, Thread::Current());
    EXPECT_FALSE(wrapped->IsOwned());
    // The worker can call back into the wrapped thread while it waits.
    bool back = worker.Invoke<bool>([&] { return wrapped->Invoke<bool>([&] { return wrapped->IsCurrent(); }); });
    EXPECT_TRUE(back);
    rtc::ThreadManager::Instance()->UnwrapCurrentThread();
    EXPECT_EQ(nullptr, Thread::Current());
  });
  plain.join();
}

TEST(ThreadTest, InvokeOnStoppedThreadReturnsWithoutRunning) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  thread.Stop();
  bool ran = false;
  thread.Invoke<void>([&] { ran = true; });
  EXPECT_FALSE(ran);
  // A stopped thread can be started again and keeps its posted messages.
  Recorder rec;
  rec.ExpectLast(4);
  thread.Post(&rec, 4);
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(rec.WaitDone(5000));
}

TEST(ThreadTest, ClearDeletesDataOrHandsItBack) {
  int deleted = 0;
  Thread thread;  // not started: the queue holds everything
  Recorder rec, other;
  thread.Post(&rec, 1, new CountedData(&deleted));
  thread.Post(&rec, 2, new CountedData(&deleted));
  thread.PostDelayed(1000, &rec, 1, new CountedData(&deleted));
  thread.Post(&other, 1, new CountedData(&deleted));

  rtc::MessageList removed;
  thread.Clear(&rec, 2, &removed);
  ASSERT_EQ(1u, removed.size());
  EXPECT_EQ(2u, removed.front().message_id);
  EXPECT_EQ(0, deleted);  // handed back, not deleted
  delete removed.front().pdata;
  EXPECT_EQ(1, deleted);

  thread.Clear(&rec);  // any id, immediate and delayed
  EXPECT_EQ(3, deleted);
  EXPECT_EQ(1u, thread.size());

  // A dying handler takes its pending messages (and their data) with it.
  {
    Recorder gone;
    thread.PostDelayed(1000, &gone, 3, new CountedData(&deleted));
  }
  EXPECT_EQ(4, deleted);
  EXPECT_EQ(1u, thread.size());
}

TEST(ThreadTest, ClearReleasesBlockedSenderAndDeletesItsData) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  rtc::Event busy(false, false), release(false, false);
  struct Blocker : rtc::MessageHandler {
    void OnMessage(Message*) override {
      busy->Set();
      release->Wait(5000);
    }
    rtc::Event* busy;
    rtc::Event* release;
  } blocker;
  blocker.busy = &busy;
  blocker.release = &release;
  thread.Post(&blocker);
  ASSERT_TRUE(busy.Wait(5000));

  int deleted = 0;
  Recorder target;
  rtc::Event returned(false, false);
  std::thread sender([&] {
    thread.Send(&target, 5, new CountedData(&deleted));
    returned.Set();
  });
  // The send is queued behind the blocked message; clearing it lets the sender go.
  int64_t deadline = rtc::TimeMillis() + 5000;
  bool released_by_clear = false;
  while (!(released_by_clear = returned.Wait(10)) && rtc::TimeMillis() < deadline)
    thread.Clear(&target);
  release.Set();
  sender.join();
  EXPECT_TRUE(released_by_clear);
  EXPECT_EQ(1, deleted);
  thread.Invoke<void>([] {});
  EXPECT_TRUE(target.ids().empty());
}

TEST(ThreadTest, QueuedDataIsDeletedWithTheThread) {
  int deleted = 0;
  Recorder rec;
  {
    Thread thread;
    thread.Post(&rec, 1, new CountedData(&deleted));
    thread.PostDelayed(10000, &rec, 2, new CountedData(&deleted));
  }
  EXPECT_EQ(2, deleted);
}

TEST(ThreadTest, ProcessMessagesDispatchesForTheGivenTimeOnWrappedThread) {
  rtc::AutoThread current;
  Recorder rec;
  current.PostDelayed(30, &rec, 1);
  current.PostDelayed(5000, &rec, 2);
  const int64_t start = rtc::TimeMillis();
  EXPECT_TRUE(current.ProcessMessages(100));
  const int64_t elapsed = rtc::TimeMillis() - start;
  EXPECT_GE(elapsed, 100);
  EXPECT_LT(elapsed, 2000);
  EXPECT_EQ(std::vector<uint32_t>({1}), rec.ids());

  // A posted Quit ends it early.
  struct Quitter : rtc::MessageHandler {
    void OnMessage(Message*) override { Thread::Current()->Quit(); }
  } quitter;
  current.PostDelayed(10, &quitter);
  EXPECT_FALSE(current.ProcessMessages(5000));
  EXPECT_TRUE(current.IsQuitting());
}

TEST(ThreadTest, PeekKeepsMessageForGet) {
  rtc::AutoThread current;
  Recorder rec;
  current.Post(&rec, 8);
  Message peeked, got;
  ASSERT_TRUE(current.Peek(&peeked, 0));
  EXPECT_EQ(8u, peeked.message_id);
  ASSERT_TRUE(current.Get(&got, 0));
  EXPECT_EQ(8u, got.message_id);
  EXPECT_FALSE(current.Get(&got, 10));
}

class Observer : public sigslot::has_slots<> {
 public:
  void OnDestroyed() { ++destroyed; }
  int destroyed = 0;
};

TEST(ThreadTest, SignalQueueDestroyedIsEmittedOnceAndThreadHasItsOwnSocketServer) {
  Observer observer;
  {
    Thread thread;
    EXPECT_NE(nullptr, thread.socketserver());
    Thread other;
    EXPECT_NE(thread.socketserver(), other.socketserver());
    thread.SignalQueueDestroyed.connect(&observer, &Observer::OnDestroyed);
    ASSERT_TRUE(thread.Start());
  }
  EXPECT_EQ(1, observer.destroyed);
}

TEST(ThreadTest, DisposeDeletesOnTheThread) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  struct Doomed {
    explicit Doomed(rtc::Event* e, Thread* t) : e(e), t(t) {}
    ~Doomed() {
      if (t->IsCurrent()) e->Set();
    }
    rtc::Event* e;
    Thread* t;
  };
  rtc::Event deleted_on_thread(false, false);
  thread.Dispose(new Doomed(&deleted_on_thread, &thread));
  EXPECT_TRUE(deleted_on_thread.Wait(5000));
}

// A handler that dies clears itself from every queue, calling each queue's Clear from its own
// thread; threads built and torn down meanwhile on another thread must not be reached while
// their type is still being set (ThreadSanitizer reports it as a race on the object's vptr).
TEST(ThreadTest, HandlersDieWhileOtherThreadsAreBuiltAndTornDown) {
  Thread target;
  ASSERT_TRUE(target.Start());
  std::atomic<bool> done{false};
  std::atomic<int> died{0};
  std::thread dying([&] {
    while (!done) {
      Recorder handler;
      target.PostDelayed(60000, &handler, 1);
      ++died;
    }
  });
  while (died < 1) std::this_thread::yield();
  for (int i = 0; i < 50; ++i) {
    Thread plain;
    ASSERT_TRUE(plain.Start());
    rtc::AutoThread wrapped;
    EXPECT_TRUE(wrapped.IsCurrent());
  }
  done = true;
  dying.join();
  EXPECT_EQ(0u, target.size());  // every dead handler took its message along
}

}  // namespace
