/*
 * Runs periodic modules and one-off tasks on a single thread. Run makes a pass over the modules,
 * which yields the time until the next one is due, empties the task queue, then sleeps for that
 * time unless a wake-up, a task or a stop is pending. WakeUp, PostTask and RegisterModule change
 * their data under its lock and then raise woken_. A module may post tasks while modules_lock_ is
 * held, so modules_lock_ must not be taken by code that holds wake_lock_.
 */
#include "webrtc/modules/utility/source/process_thread_impl.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace webrtc {

namespace {

// The steady clock keeps due times unaffected by changes to the system's wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Longest sleep without a due module, so that a lost wake-up costs at most this much.
const int64_t kMaxWaitMs = 60 * 1000;

}  // namespace

ProcessThread::~ProcessThread() {}

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* thread_name) {
  return std::unique_ptr<ProcessThread>(new ProcessThreadImpl(thread_name));
}

ProcessThreadImpl::ProcessThreadImpl(const char* thread_name)
    : name_(thread_name ? thread_name : "") {}

ProcessThreadImpl::~ProcessThreadImpl() { Stop(); }

// Does nothing if the thread already runs. Modules are attached and their times reset before the
// thread exists, so its first pass asks each one afresh.
void ProcessThreadImpl::Start() {
  if (thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(wake_lock_);
    stop_ = false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(modules_lock_);
    for (Entry& entry : modules_) {
      entry.module->ProcessThreadAttached(this);
      entry.next_run_ms = 0;
    }
  }
  thread_ = std::thread(&ProcessThreadImpl::Run, this);
}

// modules_lock_ is taken only after the join, because the thread needs it to finish its pass;
// holding it here would block both.
void ProcessThreadImpl::Stop() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(wake_lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::recursive_mutex> lock(modules_lock_);
  for (Entry& entry : modules_)
    entry.module->ProcessThreadAttached(nullptr);
}

void ProcessThreadImpl::WakeUp(Module* module) {
  {
    std::lock_guard<std::recursive_mutex> lock(modules_lock_);
    for (Entry& entry : modules_) {
      if (entry.module == module)
        entry.next_run_ms = 0;
    }
  }
  std::lock_guard<std::mutex> lock(wake_lock_);
  // The flag keeps the wake-up when the thread is not waiting yet, where a notify alone would be
  // lost.
  woken_ = true;
  wake_.notify_all();
}

void ProcessThreadImpl::PostTask(std::unique_ptr<ProcessTask> task) {
  if (!task)
    return;
  std::lock_guard<std::mutex> lock(wake_lock_);
  tasks_.push_back(std::move(task));
  woken_ = true;
  wake_.notify_all();
}

// Null and already listed modules are ignored, so a module has one entry and is not run twice in a
// pass.
void ProcessThreadImpl::RegisterModule(Module* module) {
  if (!module)
    return;
  {
    std::lock_guard<std::recursive_mutex> lock(modules_lock_);
    for (const Entry& entry : modules_) {
      if (entry.module == module)
        return;
    }
    modules_.push_back(Entry{module, 0});
    list_changed_ = true;
    if (thread_.joinable())
      module->ProcessThreadAttached(this);
  }
  std::lock_guard<std::mutex> lock(wake_lock_);
  woken_ = true;
  wake_.notify_all();
}

void ProcessThreadImpl::DeRegisterModule(Module* module) {
  std::lock_guard<std::recursive_mutex> lock(modules_lock_);
  auto it = std::find_if(modules_.begin(), modules_.end(),
                         [module](const Entry& entry) { return entry.module == module; });
  if (it == modules_.end())
    return;
  modules_.erase(it);
  list_changed_ = true;
  module->ProcessThreadAttached(nullptr);
}

void ProcessThreadImpl::Run() {
  // Linux limits thread names to 15 characters plus the terminator and rejects longer ones.
  if (!name_.empty())
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    int64_t wait_ms = ProcessModules();
    RunTasks();
    std::unique_lock<std::mutex> lock(wake_lock_);
    if (stop_)
      return;
    if (!woken_ && tasks_.empty())
      wake_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                     [this] { return stop_ || woken_ || !tasks_.empty(); });
    woken_ = false;
    if (stop_)
      return;
  }
}

// If a module answers 10 at time 5000, it is due at 5010 and the pass returns about 10.
// Modules_lock_ is held throughout, including during Process.
int64_t ProcessThreadImpl::ProcessModules() {
  std::lock_guard<std::recursive_mutex> lock(modules_lock_);
  int64_t now = NowMs();
  int64_t next = now + kMaxWaitMs;
  list_changed_ = false;
  for (size_t i = 0; i < modules_.size(); ++i) {
    Entry& entry = modules_[i];
    if (entry.next_run_ms == 0)
      entry.next_run_ms = now + std::max<int64_t>(entry.module->TimeUntilNextProcess(), 0);
    if (entry.next_run_ms <= now) {
      Module* module = entry.module;
      module->Process();
      // Process may have added or removed modules, which can leave entry dangling, so it is not
      // touched again in this pass.
      if (list_changed_)
        return 0;  // the module changed the list under us: start a new pass
      now = NowMs();
      // At least 1 ms ahead, so a module that keeps answering 0 does not make the thread spin.
      entry.next_run_ms = now + std::max<int64_t>(module->TimeUntilNextProcess(), 1);
    }
    next = std::min(next, entry.next_run_ms);
  }
  return std::max<int64_t>(next - NowMs(), 0);
}

// The lock is released before each task runs, so a task can post another; that one runs in this
// same call.
void ProcessThreadImpl::RunTasks() {
  for (;;) {
    std::unique_ptr<ProcessTask> task;
    {
      std::lock_guard<std::mutex> lock(wake_lock_);
      if (tasks_.empty())
        return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task->Run();
  }
}

}  // namespace webrtc
