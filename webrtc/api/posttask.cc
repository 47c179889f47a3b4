/*
 * Carries a closure to another thread by wrapping it in message data, which one shared handler
 * unwraps and runs there.
 */
#include "webrtc/api/posttask.h"

#include <memory>

#include "webrtc/base/messagehandler.h"
#include "webrtc/base/messagequeue.h"

namespace webrtc {
namespace {

typedef rtc::TypedMessageData<std::function<void()>> TaskData;

// One handler for every posted closure; it is never destroyed, so it never clears them.
class TaskHandler : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    // Takes ownership of the data allocated when posting, so the closure and its captures are
    // freed after the run. An empty function is skipped.
    std::unique_ptr<TaskData> data(static_cast<TaskData*>(msg->pdata));
    if (data && data->data()) data->data()();
  }
};

TaskHandler* Handler() {
  static TaskHandler* handler = new TaskHandler();
  return handler;
}

}  // namespace

void PostTask(rtc::Thread* thread, std::function<void()> task) {
  // Without a thread the task is silently dropped.
  if (!thread) return;
  thread->Post(Handler(), 0, new TaskData(std::move(task)));
}

void PostDelayedTask(rtc::Thread* thread, int delay_ms, std::function<void()> task) {
  if (!thread) return;
  thread->PostDelayed(delay_ms, Handler(), 0, new TaskData(std::move(task)));
}

}  // namespace webrtc
