#ifndef WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_DISPATCHER_H_
#define WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_DISPATCHER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace webrtc {
namespace videocapturemodule {

// A serial queue: tasks run one after another, in order, on one thread of the queue's own.
// Any thread may dispatch. Finish (and the destructor) run the tasks already queued and those
// they queue, then end the thread (detached when called from one of its own tasks); tasks
// dispatched after that stay queued, unrun.
class SerialQueue {
 public:
  explicit SerialQueue(const std::string& label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void Finish();

  void DispatchAsync(std::function<void()> task);
  // Runs the task and waits for it; directly when called on the queue itself.
  void DispatchSync(const std::function<void()>& task);
  bool IsCurrent() const;
  const std::string& label() const { return label_; }

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  const std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

enum RTCDispatcherQueueType {
  RTCDispatcherTypeMain = 0,
  RTCDispatcherTypeCaptureSession = 1,
};

// The kit's process-wide queues by type. They are never destroyed, and are finished when the
// process exits, before its libraries are finalised: a camera session still being started or
// stopped then would load GStreamer plugins into a process whose GLib is being torn down.
class RTCDispatcher {
 public:
  static const char kCaptureSessionQueueLabel[];
  static void DispatchAsyncOnType(RTCDispatcherQueueType type, std::function<void()> task);
  static SerialQueue* QueueForType(RTCDispatcherQueueType type);
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CAPTURE_OBJC_DISPATCHER_H_
