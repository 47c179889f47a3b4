#ifndef WEBRTC_MODULES_INCLUDE_MODULE_H_
#define WEBRTC_MODULES_INCLUDE_MODULE_H_

#include <stdint.h>

namespace webrtc {

class ProcessThread;

// Periodic work driven by a ProcessThread. TimeUntilNextProcess and Process are called on the
// process thread the module is registered with; ProcessThreadAttached is called with that thread
// on registration and with null on deregistration.
class Module {
 public:
  // Milliseconds until Process should run next (0 or less: now).
  virtual int64_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;
  virtual void ProcessThreadAttached(ProcessThread* /*process_thread*/) {}

 protected:
  virtual ~Module() {}
};

// A module with an intrusive reference count (supplied by rtc::RefCountedObject).
class RefCountedModule : public Module {
 public:
  virtual int32_t AddRef() const = 0;
  virtual int32_t Release() const = 0;

 protected:
  ~RefCountedModule() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_INCLUDE_MODULE_H_
