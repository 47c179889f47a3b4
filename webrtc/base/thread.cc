/*
 * Runs a message queue on an OS thread and carries blocking calls between threads. A thread-local
 * pointer records which Thread stands for the calling OS thread; ThreadMain, WrapCurrent and
 * AutoThread set it, and IsCurrent reads it. Send puts a shared SendState on the target's send
 * list and waits, the target's ReceiveSends runs the handler, and FinishSend wakes the sender.
 * Sends that will not run are finished by ReleaseSends or Clear, so that no sender stays blocked.
 * One process-wide lock guards the send lists and completion flags and is not held while a handler
 * runs.
 */
#include "webrtc/base/thread.h"

#include <stdio.h>
#include <time.h>

#include "webrtc/base/event.h"
#include "webrtc/base/timeutils.h"

namespace rtc {

namespace {

// One pointer per OS thread, so it is read and written without a lock.
thread_local Thread* g_current_thread = nullptr;

// Guards every thread's send list and every send's completion; taken briefly.
CriticalSection& SendCrit() {
  // Allocated once and never freed, so threads still running during process exit can go on using
  // it. A single lock for all threads also means two threads sending to each other have no lock
  // order to get wrong.
  static CriticalSection* crit = new CriticalSection;
  return *crit;
}

}  // namespace

// Held by shared_ptr from both the sender's stack and the target's list, because either side may
// let go first: once ready is set the sender can return while the target is still inside
// FinishSend.
struct Thread::SendState {
  Message msg;
  Thread* sender = nullptr;  // null: the sender is not an rtc::Thread and waits on done
  bool ready = false;
  Event done{true, false};
};

ThreadManager* ThreadManager::Instance() {
  static ThreadManager* manager = new ThreadManager;
  return manager;
}

Thread* ThreadManager::CurrentThread() { return g_current_thread; }

void ThreadManager::SetCurrentThread(Thread* thread) { g_current_thread = thread; }

Thread* ThreadManager::WrapCurrentThread() {
  Thread* result = CurrentThread();
  if (!result) {
    result = new Thread();
    result->WrapCurrent();
    result->made_by_manager_ = true;
  }
  return result;
}

// Leaves threads made by Start alone, since ThreadMain clears their pointer itself. An object
// wrapped by its owner is detached but not deleted; only one made by WrapCurrentThread is.
void ThreadManager::UnwrapCurrentThread() {
  Thread* t = CurrentThread();
  if (!t || t->IsOwned()) return;
  t->UnwrapCurrent();
  if (t->made_by_manager_) delete t;
}

// The queue is listed once the Thread part is built: a handler dying on another thread meanwhile
// would otherwise reach Thread::Clear before the send list exists.
Thread::Thread() : Thread(nullptr, true) {}

Thread::Thread(SocketServer* ss) : Thread(ss, true) {}

Thread::Thread(std::unique_ptr<SocketServer> ss) : MessageQueue(std::move(ss), false) {
  DoInit();
}

Thread::Thread(SocketServer* ss, bool do_init) : MessageQueue(ss, false) {
  if (do_init) DoInit();
}

// Stop comes first so that the OS thread has finished with the object before the rest is torn
// down. The current pointer can only be cleared here for the calling thread; a started thread
// clears its own in ThreadMain.
Thread::~Thread() {
  Stop();
  if (g_current_thread == this) g_current_thread = nullptr;
  ReleaseSends();
  DoDestroy();
}

Thread* Thread::Current() { return ThreadManager::Instance()->CurrentThread(); }

bool Thread::IsCurrent() const { return g_current_thread == this; }

// Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000
// ns. Returns false when a signal cuts the sleep short; the remainder is not slept.
bool Thread::SleepMs(int millis) {
  struct timespec ts;
  ts.tv_sec = millis / 1000;
  ts.tv_nsec = (millis % 1000) * 1000000L;
  return nanosleep(&ts, nullptr) == 0;
}

bool Thread::SetName(const std::string& name, const void* obj) {
  if (running()) return false;
  name_ = name;
  if (obj) {
    char buf[32];
    snprintf(buf, sizeof(buf), " %p", obj);
    name_ += buf;
  }
  return true;
}

bool Thread::Start(Runnable* runnable) {
  if (running()) return false;
  Restart();
  // Both flags are set before the std::thread exists, so code on the new thread already sees them.
  owned_ = true;
  running_ = true;
  thread_ = std::thread(&Thread::ThreadMain, this, runnable);
  return true;
}

void Thread::ThreadMain(Runnable* runnable) {
  ThreadManager::Instance()->SetCurrentThread(this);
  if (!name_.empty()) {
    // The OS keeps at most 15 characters.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  }
  if (runnable)
    runnable->Run(this);
  else
    Run();
  // Frees senders whose message arrived too late for the loop; they would otherwise wait forever.
  // It runs while this thread still counts as current, so destructors of the message data see the
  // right thread.
  ReleaseSends();
  ThreadManager::Instance()->SetCurrentThread(nullptr);
}

void Thread::Run() { ProcessMessages(kForever); }

void Thread::Stop() {
  Quit();
  Join();
}

void Thread::Join() {
  if (!running_ || !owned_) return;
  // A thread cannot wait for itself; it ends once its loop sees the quit.
  if (IsCurrent()) return;
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

bool Thread::WrapCurrent() {
  if (running()) return false;
  // An OS thread can have one Thread object at a time, which is why AutoThread clears the pointer
  // before wrapping.
  if (g_current_thread) return false;
  owned_ = false;
  running_ = true;
  ThreadManager::Instance()->SetCurrentThread(this);
  return true;
}

void Thread::UnwrapCurrent() {
  if (owned_ || !IsCurrent()) return;
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  running_ = false;
  ReleaseSends();
}

// The wait shrinks as time passes: with 100 ms given and a message done after 30 ms, the next Get
// waits at most 70 ms. A Get that merely times out returns true, one that fails because of
// quitting returns false. With 0 at most one message is dispatched.
bool Thread::ProcessMessages(int cmsLoop) {
  const int64_t msEnd = (cmsLoop == kForever) ? 0 : TimeAfter(cmsLoop);
  int cmsNext = cmsLoop;
  while (true) {
    Message msg;
    if (!Get(&msg, cmsNext)) return !IsQuitting();
    Dispatch(&msg);
    if (cmsLoop != kForever) {
      int64_t left = TimeUntil(msEnd);
      if (left <= 0) return true;
      cmsNext = static_cast<int>(left);
    }
  }
}

void Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (IsCurrent()) {
    phandler->OnMessage(&msg);
    return;
  }

  auto state = std::make_shared<SendState>();
  state->msg = msg;
  Thread* current = Thread::Current();
  state->sender = current;
  {
    CritScope cs(&SendCrit());
    // Tested under the lock that ReleaseSends takes, so no send can enter the list after a
    // quitting thread has emptied it. The data is deleted here because no handler will receive it.
    if (IsQuitting()) {
      delete pdata;
      return;
    }
    sendlist_.push_back(state);
  }
  WakeUpSocketServer();

  // A caller without a Thread has no send list to serve, so it can simply block on the event.
  if (!current) {
    state->done.Wait(Event::kForever);
    return;
  }
  bool waited = false;
  while (true) {
    {
      CritScope cs(&SendCrit());
      if (state->ready) break;
    }
    // Serving our own sends while waiting is what prevents a deadlock when the target is at the
    // same time sending to us.
    current->ReceiveSends();
    {
      CritScope cs(&SendCrit());
      // Checked again because the handlers just run may have taken long enough for our send to
      // finish.
      if (state->ready) break;
    }
    current->socketserver()->Wait(kForever, false);
    waited = true;
  }
  // Our wait may have eaten a wake-up that was meant for a message posted meanwhile.
  if (waited) current->WakeUpSocketServer();
}

void Thread::ReceiveSends() {
  while (true) {
    std::shared_ptr<SendState> state;
    {
      CritScope cs(&SendCrit());
      if (sendlist_.empty()) return;
      state = sendlist_.front();
      sendlist_.pop_front();
    }
    // Runs without the lock, so the handler may itself send, and other threads can queue sends
    // meanwhile.
    state->msg.phandler->OnMessage(&state->msg);
    CritScope cs(&SendCrit());
    FinishSend(state.get());
  }
}

void Thread::ReleaseSends() {
  std::list<std::shared_ptr<SendState>> released;
  {
    CritScope cs(&SendCrit());
    // Takes the whole list in one step; each sender is finished under the lock, and only then is
    // the data deleted.
    released.swap(sendlist_);
    for (auto& state : released) FinishSend(state.get());
  }
  // Outside the lock: a destructor may send or clear again.
  for (auto& state : released) delete state->msg.pdata;
}

void Thread::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  MessageList doomed;
  {
    CritScope cs(&SendCrit());
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
      SendState* state = it->get();
      if (!state->msg.Match(phandler, id)) {
        ++it;
        continue;
      }
      (removed ? *removed : doomed).push_back(state->msg);
      // The sender returns as if the message had run. Its data goes to the caller through removed,
      // or is deleted below once the lock is released.
      FinishSend(state);
      it = sendlist_.erase(it);
    }
  }
  for (Message& msg : doomed) delete msg.pdata;
  MessageQueue::Clear(phandler, id, removed);
}

// Because the caller holds the lock, a waiting sender cannot see ready and leave before its socket
// server has been woken.
void Thread::FinishSend(SendState* state) {
  state->ready = true;
  if (state->sender)
    state->sender->WakeUpSocketServer();
  else
    state->done.Set();
}

AutoThread::AutoThread()
    : Thread(nullptr, false), old_(ThreadManager::Instance()->CurrentThread()) {
  // WrapCurrent refuses while another object is current, so the pointer saved in old_ is cleared
  // first.
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  WrapCurrent();
  DoInit();
}

AutoThread::~AutoThread() {
  Stop();
  if (IsCurrent()) UnwrapCurrent();
  // Restored after unwrapping, which sets the pointer to null. The base destructor then finds
  // another object current and leaves it in place.
  ThreadManager::Instance()->SetCurrentThread(old_);
  DoDestroy();
}

}  // namespace rtc
