#include "webrtc/base/asyncinvoker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "webrtc/base/refcount.h"

namespace rtc {
namespace internal {

// The message target of one invoker. Each queued call holds a reference on it, so a call that
// was taken off a queue just as the invoker died still finds it alive, sees it is shutting down
// and drops itself.
class AsyncInvokerHandler : public MessageHandler, public RefCountInterface {
 public:
  int AddRef() const override { return AtomicOps::Increment(&ref_count_); }
  int Release() const override {
    int count = AtomicOps::Decrement(&ref_count_);
    if (count == 0) delete this;
    return count;
  }

  void OnMessage(Message* msg) override;

  // Drops every pending call and waits for running ones (other than the caller's own).
  void Shutdown();

 private:
  ~AsyncInvokerHandler() override {}

  mutable volatile int ref_count_ = 0;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool destroying_ = false;
  std::vector<std::thread::id> running_;  // threads inside a call, one entry per call
};

struct AsyncCallData : public MessageData {
  scoped_refptr<AsyncInvokerHandler> handler;
  std::unique_ptr<AsyncClosure> closure;
};

void AsyncInvokerHandler::OnMessage(Message* msg) {
  AsyncCallData* data = static_cast<AsyncCallData*>(msg->pdata);
  const std::thread::id me = std::this_thread::get_id();
  bool run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run = !destroying_;
    if (run) running_.push_back(me);
  }
  if (run) {
    data->closure->Execute();
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), me));
    idle_.notify_all();
  }
  // Last: it may drop the final reference on this handler.
  delete data;
}

void AsyncInvokerHandler::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    destroying_ = true;
  }
  MessageQueueManager::Clear(this);
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  // A call that destroys its own invoker must not wait for itself.
  idle_.wait(lock, [&] {
    return std::all_of(running_.begin(), running_.end(), [&](std::thread::id t) { return t == me; });
  });
}

}  // namespace internal

AsyncInvoker::AsyncInvoker() : handler_(new internal::AsyncInvokerHandler) {}

AsyncInvoker::~AsyncInvoker() { handler_->Shutdown(); }

void AsyncInvoker::DoInvoke(Thread* thread, std::unique_ptr<AsyncClosure> closure, uint32_t id,
                            int delay_ms) {
  if (!thread) return;
  internal::AsyncCallData* data = new internal::AsyncCallData;
  data->handler = handler_;
  data->closure = std::move(closure);
  if (delay_ms > 0)
    thread->PostDelayed(delay_ms, handler_.get(), id, data);
  else
    thread->Post(handler_.get(), id, data);
}

void AsyncInvoker::Flush(Thread* thread, uint32_t id) {
  if (!thread) return;
  if (!thread->IsCurrent()) {
    thread->Invoke<void>([this, thread, id] { Flush(thread, id); });
    return;
  }
  MessageList removed;
  thread->Clear(handler_.get(), id, &removed);
  for (Message& msg : removed) thread->Dispatch(&msg);
}

}  // namespace rtc
