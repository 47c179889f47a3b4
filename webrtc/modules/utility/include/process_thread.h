#ifndef WEBRTC_MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
#define WEBRTC_MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_

#include <stdint.h>

#include <memory>

#include "webrtc/modules/include/module.h"

namespace webrtc {

// A task run once on a ProcessThread.
class ProcessTask {
 public:
  virtual ~ProcessTask() {}
  virtual void Run() = 0;
};

// One OS thread that calls Process of each registered module when its TimeUntilNextProcess
// has run out, and runs posted tasks. Start, Stop, RegisterModule and DeRegisterModule are
// called from the owner's thread (or from a module on the process thread); WakeUp and PostTask
// from any thread. A module is never called after DeRegisterModule has returned.
class ProcessThread {
 public:
  virtual ~ProcessThread();

  static std::unique_ptr<ProcessThread> Create(const char* thread_name);

  // Starts the thread; modules registered earlier are attached now.
  virtual void Start() = 0;
  // Stops and joins the thread; modules stay registered (and detached) until deregistered.
  virtual void Stop() = 0;
  // Asks for the module's TimeUntilNextProcess to be read again at once.
  virtual void WakeUp(Module* module) = 0;
  virtual void PostTask(std::unique_ptr<ProcessTask> task) = 0;
  virtual void RegisterModule(Module* module) = 0;
  virtual void DeRegisterModule(Module* module) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_UTILITY_INCLUDE_PROCESS_THREAD_H_
