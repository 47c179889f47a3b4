#ifndef WEBRTC_BASE_THREAD_H_
#define WEBRTC_BASE_THREAD_H_

#include <pthread.h>

#include <list>
#include <memory>
#include <string>
#include <thread>

#include "webrtc/base/messagehandler.h"
#include "webrtc/base/messagequeue.h"

namespace rtc {

class Thread;

// Which rtc::Thread, if any, stands for the calling OS thread. Any thread.
class ThreadManager {
 public:
  static ThreadManager* Instance();

  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);

  // Returns the thread object of the calling thread, making one when there is none (released
  // again by UnwrapCurrentThread).
  Thread* WrapCurrentThread();
  void UnwrapCurrentThread();

 private:
  ThreadManager() {}
};

// What a thread runs instead of its message loop when given to Start.
class Runnable {
 public:
  virtual ~Runnable() {}
  virtual void Run(Thread* thread) = 0;
};

// A message queue with an OS thread that runs it. Start, Stop and the destructor are called
// from outside the thread; Post, Invoke and Clear from any thread; Run, ProcessMessages and
// the message handlers run on the thread itself. Stop (and the destructor) wait for the thread
// to end; messages still queued stay (and are deleted with the thread). A subclass that
// overrides Run must call Stop in its own destructor, before its members go. A subclass is
// built through the protected constructor and calls DoInit at the end of its constructor and
// DoDestroy at the end of its destructor, so that no other thread's Clear reaches the object
// while its type is changing.
class Thread : public MessageQueue {
 public:
  // With the default socket server of its own.
  Thread();
  // ss is not owned and must outlive the thread.
  explicit Thread(SocketServer* ss);
  explicit Thread(std::unique_ptr<SocketServer> ss);
  ~Thread() override;

  static Thread* Current();
  bool IsCurrent() const;

  static bool SleepMs(int millis);

  const std::string& name() const { return name_; }
  // Only before Start. With obj, its address is appended so that equal names stay apart.
  bool SetName(const std::string& name, const void* obj);

  // Runs runnable, or the message loop when null. False when already running.
  bool Start(Runnable* runnable = nullptr);
  // Quits the loop and waits for the thread to end.
  virtual void Stop();
  // The message loop; returns when quitting.
  virtual void Run();

  // Runs the message on this thread and returns when done; directly when already on it. While
  // waiting, the calling thread keeps answering sends made to it, so two threads sending to
  // each other do not deadlock. Returns at once, without running, when this thread is quitting.
  virtual void Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  // Runs functor() on this thread (as Send) and returns its result.
  template <class ReturnT, class FunctorT>
  ReturnT Invoke(const FunctorT& functor) {
    FunctorMessageHandler<ReturnT, FunctorT> handler(functor);
    Send(&handler);
    return handler.MoveResult();
  }

  // Also removes matching sends not run yet; their callers return.
  void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY,
             MessageList* removed = nullptr) override;

  // Dispatches messages for cms milliseconds (kForever: until quitting). False when the thread
  // is quitting.
  bool ProcessMessages(int cms);

  // True for a thread started by Start, false for a wrapped OS thread.
  bool IsOwned() const { return owned_; }
  bool RunningForTest() { return running(); }

  // Makes this object stand for the calling OS thread (which must have none yet).
  bool WrapCurrent();
  void UnwrapCurrent();

 protected:
  // For subclasses: do_init false leaves DoInit to them.
  Thread(SocketServer* ss, bool do_init);

  void ReceiveSends() override;
  bool running() const { return running_; }
  void Join();

 private:
  struct SendState;
  friend class ThreadManager;

  void ThreadMain(Runnable* runnable);
  // Lets every waiting sender go, unrun.
  void ReleaseSends();
  // Marks a send done and wakes its sender. Caller holds the send lock.
  static void FinishSend(SendState* state);

  std::string name_;
  std::thread thread_;
  bool running_ = false;
  bool owned_ = true;
  bool made_by_manager_ = false;
  std::list<std::shared_ptr<SendState>> sendlist_;  // guarded by the process-wide send lock
};

// A thread object for the calling thread for the scope: wraps it, and restores what stood for
// it before. Useful in tests and in OS threads that need to Invoke.
class AutoThread : public Thread {
 public:
  AutoThread();
  ~AutoThread() override;

 private:
  Thread* old_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_THREAD_H_
