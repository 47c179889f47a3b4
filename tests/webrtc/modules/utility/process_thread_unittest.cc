/*
 * Checks the thread that calls registered modules whenever their interval has run out, and that
 * also runs posted tasks. CountingModule records what the thread does to it, and the tests poll
 * its atomic fields from outside. Covered are attachment on start and stop, waking a module early,
 * and deregistration from another thread as well as from inside Process. Modules live on the
 * test's stack, so they are deregistered before they go out of scope.
 */
#include "webrtc/modules/utility/include/process_thread.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "webrtc/base/event.h"

namespace webrtc {
namespace {

// Counts its Process calls; asks to run every interval_ms.
class CountingModule : public Module {
 public:
  explicit CountingModule(int64_t interval_ms) : interval_ms_(interval_ms) {}
  int64_t TimeUntilNextProcess() override { return interval_ms_; }
  int32_t Process() override {
    ++calls_;
    if (in_process_)
      in_process_();
    return 0;
  }
  void ProcessThreadAttached(ProcessThread* thread) override { attached_ = thread; }

  std::atomic<int> calls_{0};
  std::atomic<ProcessThread*> attached_{nullptr};
  // Runs inside Process on the process thread. It is a plain field, so it has to be set before the
  // thread can call the module.
  std::function<void()> in_process_;
  // Atomic because a test changes it while the thread is reading it.
  std::atomic<int64_t> interval_ms_;
};

// Tests the condition before the clock, so it is evaluated at least once.
bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(ProcessThreadTest, RunsDueModulesAndAttachesThem) {
  std::unique_ptr<ProcessThread> thread = ProcessThread::Create("test_process");
  // The slow module is due only after 100 seconds, far beyond the test, so a call to it can only
  // come from the WakeUp below.
  CountingModule fast(5), slow(100000);
  thread->RegisterModule(&fast);
  thread->RegisterModule(&fast);  // a second registration is ignored
  thread->RegisterModule(&slow);
  EXPECT_EQ(nullptr, fast.attached_.load()) << "attached only once the thread runs";
  thread->Start();
  EXPECT_EQ(thread.get(), fast.attached_.load());
  EXPECT_TRUE(WaitFor([&] { return fast.calls_ >= 5; }, 2000));
  EXPECT_EQ(0, slow.calls_.load());
  // WakeUp makes a module read its interval again at once.
  slow.interval_ms_ = 0;
  thread->WakeUp(&slow);
  EXPECT_TRUE(WaitFor([&] { return slow.calls_ >= 1; }, 2000));
  thread->Stop();
  EXPECT_EQ(nullptr, fast.attached_.load());
  thread->DeRegisterModule(&fast);
  thread->DeRegisterModule(&slow);
}

TEST(ProcessThreadTest, NeverCallsAModuleAfterDeRegisterReturns) {
  std::unique_ptr<ProcessThread> thread = ProcessThread::Create("test_process");
  CountingModule module(0);
  std::atomic<bool> inside{false};
  module.in_process_ = [&] {
    inside = true;
    // Keeps Process busy for 20 ms, so that the deregistration below arrives while it is running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inside = false;
  };
  thread->RegisterModule(&module);
  thread->Start();
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }, 2000));
  thread->DeRegisterModule(&module);
  EXPECT_FALSE(inside.load()) << "deregistration waits for the running Process";
  int calls = module.calls_;
  // Longer than one 20 ms call, so a further call would have raised the count by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(calls, module.calls_.load());
  thread->Stop();
}

TEST(ProcessThreadTest, ModuleMayDeregisterItselfAndTasksRun) {
  std::unique_ptr<ProcessThread> thread = ProcessThread::Create("test_process");
  CountingModule module(0);
  // This deregistration comes from the thread that is running Process, so waiting for Process to
  // end, as in the test above, would be a deadlock.
  module.in_process_ = [&] { thread->DeRegisterModule(&module); };
  thread->RegisterModule(&module);
  thread->Start();
  EXPECT_TRUE(WaitFor([&] { return module.calls_ >= 1; }, 2000));

  struct SetTask : ProcessTask {
    explicit SetTask(rtc::Event* event) : event_(event) {}
    void Run() override { event_->Set(); }
    rtc::Event* event_;
  };
  // Automatic reset, not signalled at first, so only the task can end the wait.
  rtc::Event ran(false, false);
  thread->PostTask(std::unique_ptr<ProcessTask>(new SetTask(&ran)));
  EXPECT_TRUE(ran.Wait(2000));
  thread->Stop();
  // With an interval of 0 the module would be due again at once, so a count of 1 shows that it was
  // really removed.
  EXPECT_EQ(1, module.calls_.load());
}

}  // namespace
}  // namespace webrtc
