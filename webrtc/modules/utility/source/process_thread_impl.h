#ifndef WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
#define WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/modules/utility/include/process_thread.h"

namespace webrtc {

// Threading: modules_lock_ (recursive) guards the module list and is held while a module runs,
// so DeRegisterModule from another thread waits for a running Process to end, and a module may
// deregister itself from inside Process. wake_lock_ guards the task queue and the wake flags.
class ProcessThreadImpl : public ProcessThread {
 public:
  explicit ProcessThreadImpl(const char* thread_name);
  ~ProcessThreadImpl() override;

  void Start() override;
  void Stop() override;
  void WakeUp(Module* module) override;
  void PostTask(std::unique_ptr<ProcessTask> task) override;
  void RegisterModule(Module* module) override;
  void DeRegisterModule(Module* module) override;

 private:
  struct Entry {
    Module* module;
    int64_t next_run_ms;  // 0: read TimeUntilNextProcess again
  };

  void Run();
  // Runs the modules that are due; returns the milliseconds until the next one is.
  int64_t ProcessModules();
  void RunTasks();

  const std::string name_;
  std::thread thread_;
  std::recursive_mutex modules_lock_;
  std::vector<Entry> modules_;
  bool list_changed_ = false;
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool woken_ = false;
  std::deque<std::unique_ptr<ProcessTask>> tasks_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
