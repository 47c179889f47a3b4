/*
 * Provides serial task queues, each with its own thread, and two process-wide ones reached through
 * RTCDispatcher. Tasks run one at a time in the order they were queued, and Finish lets those
 * already queued run before the thread ends.
 */
#include "webrtc/modules/video_capture/objc/dispatcher.h"

#include <stdlib.h>

namespace webrtc {
namespace videocapturemodule {

// Shared by the queue object and its thread, so a detached thread can go on using it after the
// SerialQueue is destroyed.
struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool quit = false;
  std::thread::id thread_id;
};

SerialQueue::SerialQueue(const std::string& label)
    : label_(label), state_(std::make_shared<State>()) {
  // Held until thread_id is written; Run first takes this mutex, so no task can call IsCurrent
  // before the id is set.
  std::unique_lock<std::mutex> lock(state_->mutex);
  thread_ = std::thread(&SerialQueue::Run, state_);
  state_->thread_id = thread_.get_id();
}

SerialQueue::~SerialQueue() { Finish(); }

void SerialQueue::Finish() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->quit = true;
  }
  state_->wake.notify_all();
  if (!thread_.joinable())
    return;
  // A thread cannot join itself, so when a task finishes its own queue the thread is detached and
  // drains the rest alone.
  if (IsCurrent())
    thread_.detach();
  else
    thread_.join();
}

void SerialQueue::Run(std::shared_ptr<State> state) {
  { std::lock_guard<std::mutex> wait_for_id(state->mutex); }
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->quit || !state->tasks.empty(); });
    if (state->tasks.empty())
      return;
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    // Destroys the captured objects while the mutex is free, since their destructors may dispatch
    // to this queue.
    task = nullptr;
    lock.lock();
  }
}

void SerialQueue::DispatchAsync(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void SerialQueue::DispatchSync(const std::function<void()>& task) {
  // Waiting on the queue's own thread would never end, so the task runs at once, ahead of queued
  // ones.
  if (IsCurrent()) {
    task();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  DispatchAsync([&] {
    task();
    // Notifying under the lock keeps the waiter from returning and destroying done_cv while it is
    // still in use.
    std::lock_guard<std::mutex> lock(done_mutex);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

bool SerialQueue::IsCurrent() const { return std::this_thread::get_id() == state_->thread_id; }

const char RTCDispatcher::kCaptureSessionQueueLabel[] = "org.webrtc.RTCDispatcherCaptureSession";

namespace {

// Here main_queue is a thread of its own, not the process's main thread.
struct KitQueues {
  SerialQueue session{RTCDispatcher::kCaptureSessionQueueLabel};
  SerialQueue main_queue{"main"};
};

KitQueues* g_kit_queues = nullptr;

// At exit, after the handlers registered later and before the libraries' finalisers.
void FinishKitQueues() {
  // The session queue drains first, so tasks it sends to main_queue meanwhile still run.
  g_kit_queues->session.Finish();
  g_kit_queues->main_queue.Finish();
}

}  // namespace

SerialQueue* RTCDispatcher::QueueForType(RTCDispatcherQueueType type) {
  // Never destroyed: a task may still dispatch while the process exits.
  static KitQueues* queues = [] {
    g_kit_queues = new KitQueues;
    atexit(&FinishKitQueues);
    return g_kit_queues;
  }();
  return type == RTCDispatcherTypeCaptureSession ? &queues->session : &queues->main_queue;
}

void RTCDispatcher::DispatchAsyncOnType(RTCDispatcherQueueType type, std::function<void()> task) {
  QueueForType(type)->DispatchAsync(std::move(task));
}

}  // namespace videocapturemodule
}  // namespace webrtc
