#ifndef WEBRTC_BASE_MESSAGEQUEUE_H_
#define WEBRTC_BASE_MESSAGEQUEUE_H_

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/messagehandler.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/base/socketserver.h"

namespace rtc {

class MessageQueue;

// Every live queue, so that a dying MessageHandler can be cleared from all of them. A queue is
// listed only while its whole object is built (see MessageQueue::DoInit): a handler dying on
// another thread calls the virtual Clear of every listed queue.
// Any thread; one lock guards the list.
class MessageQueueManager {
 public:
  static void Add(MessageQueue* message_queue);
  static void Remove(MessageQueue* message_queue);
  static void Clear(MessageHandler* handler);
};

// The data of a message. Owned by whoever holds the message: the queue until dispatch, then
// the handler, which deletes it.
class MessageData {
 public:
  MessageData() {}
  virtual ~MessageData() {}
};

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Owns a T, deleted with the message data.
template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(T* data) : data_(data) {}
  const std::unique_ptr<T>& data() const { return data_; }
  std::unique_ptr<T>& data() { return data_; }
  T* release() { return data_.release(); }

 private:
  std::unique_ptr<T> data_;
};

// Holds one reference on a T, released with the message data.
template <class T>
class ScopedRefMessageData : public MessageData {
 public:
  explicit ScopedRefMessageData(T* data) : data_(data) {}
  const scoped_refptr<T>& data() const { return data_; }
  scoped_refptr<T>& data() { return data_; }

 private:
  scoped_refptr<T> data_;
};

template <class T>
inline MessageData* WrapMessageData(const T& data) {
  return new TypedMessageData<T>(data);
}

template <class T>
inline const T& UseMessageData(MessageData* data) {
  return static_cast<TypedMessageData<T>*>(data)->data();
}

// Deletes a T when dispatched (see MessageQueue::Dispose).
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* data) : data_(data) {}
  ~DisposeData() override { delete data_; }

 private:
  T* data_;
};

// Matches every message id in Clear.
const uint32_t MQID_ANY = static_cast<uint32_t>(-1);
// Messages with this id are never dispatched: their data is deleted when they come up.
const uint32_t MQID_DISPOSE = static_cast<uint32_t>(-2);

struct Message {
  Message() : phandler(nullptr), message_id(0), pdata(nullptr), ts_sensitive(0) {}
  bool Match(MessageHandler* handler, uint32_t id) const {
    return (handler == nullptr || handler == phandler) && (id == MQID_ANY || id == message_id);
  }
  MessageHandler* phandler;
  uint32_t message_id;
  MessageData* pdata;
  int64_t ts_sensitive;
};

typedef std::list<Message> MessageList;

// A message due at msTrigger; equal due times keep their posting order (num).
class DelayedMessage {
 public:
  DelayedMessage(int64_t delay, int64_t trigger, uint32_t num, const Message& msg)
      : cmsDelay_(delay), msTrigger_(trigger), num_(num), msg_(msg) {}
  // Orders the priority queue so that its top is the earliest (then the first posted).
  bool operator<(const DelayedMessage& dmsg) const {
    return (dmsg.msTrigger_ < msTrigger_) || ((dmsg.msTrigger_ == msTrigger_) && (dmsg.num_ < num_));
  }

  int64_t cmsDelay_;
  int64_t msTrigger_;
  uint32_t num_;
  Message msg_;
};

// A queue of immediate and delayed messages, waited on through a socket server.
// Post, PostDelayed, PostAt, Clear, Quit and WakeUp may be called from any thread (one lock
// guards the queues); Get, Peek and Dispatch only from the thread that runs the queue.
class MessageQueue {
 public:
  static const int kForever = -1;

  // ss is not owned; null gives the queue a default socket server of its own. A subclass
  // passes init_queue false and calls DoInit at the end of its own constructor.
  explicit MessageQueue(SocketServer* ss = nullptr, bool init_queue = true);
  explicit MessageQueue(std::unique_ptr<SocketServer> ss, bool init_queue = true);
  virtual ~MessageQueue();

  SocketServer* socketserver() { return ss_; }
  void set_socketserver(SocketServer* ss);

  // Makes Get return false from now on (and wakes it); Restart undoes it.
  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();

  // Waits up to cmsWait for the next message due. False on time-out or when quitting.
  virtual bool Get(Message* pmsg, int cmsWait = kForever, bool process_io = true);
  // As Get, but the message stays in front for the next Get.
  virtual bool Peek(Message* pmsg, int cmsWait = 0);
  virtual void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
                    bool time_sensitive = false);
  virtual void PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id = 0,
                           MessageData* pdata = nullptr);
  // tstamp is a TimeMillis() time.
  virtual void PostAt(int64_t tstamp, MessageHandler* phandler, uint32_t id = 0,
                      MessageData* pdata = nullptr);
  // Removes the messages of phandler (null: any handler) with that id (MQID_ANY: any id). Their
  // data is deleted, unless removed is given: then the messages are appended to it and the
  // caller owns their data.
  virtual void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY,
                     MessageList* removed = nullptr);
  virtual void Dispatch(Message* pmsg);

  // Milliseconds until the next message is due: 0 when one is ready, kForever when none.
  virtual int GetDelay();

  bool empty() { return size() == 0u; }
  size_t size();

  // Deletes doomed on this queue's thread, at the latest when the queue goes away.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed) Post(nullptr, MQID_DISPOSE, new DisposeData<T>(doomed));
  }

  // Emitted once, when the queue is being destroyed.
  sigslot::signal0<> SignalQueueDestroyed;

 protected:
  // Hands sends queued for this thread to their handlers (see Thread).
  virtual void ReceiveSends() {}

  // Lists the queue with the manager. Runs once.
  void DoInit();
  // Emits SignalQueueDestroyed, takes the queue off the manager's list and drops every
  // message; subclasses call it from their destructor, before their own members go and before
  // a base destructor changes the object's type. Runs once.
  void DoDestroy();
  void WakeUpSocketServer();

  bool fInitialized_ = false;
  bool fDestroyed_ = false;
  std::atomic<bool> fStop_{false};
  bool fPeekKeep_ = false;
  Message msgPeek_;
  MessageList msgq_;
  std::priority_queue<DelayedMessage> dmsgq_;
  uint32_t dmsgq_next_num_ = 0;
  CriticalSection crit_;

 private:
  void Init(SocketServer* ss, bool init_queue);

  SocketServer* ss_ = nullptr;
  std::unique_ptr<SocketServer> default_ss_;
  std::unique_ptr<SocketServer> owned_ss_;

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_MESSAGEQUEUE_H_
