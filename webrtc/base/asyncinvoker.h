#ifndef WEBRTC_BASE_ASYNCINVOKER_H_
#define WEBRTC_BASE_ASYNCINVOKER_H_

#include <memory>

#include "webrtc/base/messagequeue.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/base/thread.h"

namespace rtc {

class AsyncClosure {
 public:
  virtual ~AsyncClosure() {}
  virtual void Execute() = 0;
};

template <class FunctorT>
class FireAndForgetAsyncClosure : public AsyncClosure {
 public:
  explicit FireAndForgetAsyncClosure(const FunctorT& functor) : functor_(functor) {}
  void Execute() override { functor_(); }

 private:
  FunctorT functor_;
};

namespace internal {
class AsyncInvokerHandler;
}

// Runs functors on other threads without waiting (fire and forget). Any thread may call
// AsyncInvoke. When the invoker is destroyed, calls not started yet are dropped (their functors
// deleted) and the destructor waits for calls running on other threads to finish; so destroy
// it on a thread none of its calls waits for.
class AsyncInvoker : public sigslot::has_slots<> {
 public:
  AsyncInvoker();
  ~AsyncInvoker() override;

  // The result of functor, if any, is dropped. id tags the call for Flush.
  template <class ReturnT, class FunctorT>
  void AsyncInvoke(Thread* thread, const FunctorT& functor, uint32_t id = 0) {
    DoInvoke(thread, std::unique_ptr<AsyncClosure>(new FireAndForgetAsyncClosure<FunctorT>(functor)),
             id, 0);
  }

  template <class ReturnT, class FunctorT>
  void AsyncInvokeDelayed(Thread* thread, const FunctorT& functor, uint32_t delay_ms,
                          uint32_t id = 0) {
    DoInvoke(thread, std::unique_ptr<AsyncClosure>(new FireAndForgetAsyncClosure<FunctorT>(functor)),
             id, static_cast<int>(delay_ms));
  }

  // Runs now, on thread, the calls queued for it with that id (MQID_ANY: all); waits for them.
  void Flush(Thread* thread, uint32_t id = MQID_ANY);

 private:
  void DoInvoke(Thread* thread, std::unique_ptr<AsyncClosure> closure, uint32_t id, int delay_ms);

  scoped_refptr<internal::AsyncInvokerHandler> handler_;

  AsyncInvoker(const AsyncInvoker&) = delete;
  AsyncInvoker& operator=(const AsyncInvoker&) = delete;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_ASYNCINVOKER_H_
