/*
 * Runs message queues that sleep in a socket server, and keeps a process-wide list of them.
 * Posting puts a message on the immediate list or the due-time heap under the queue's lock, then
 * wakes the server. Get moves due messages to the list and returns the front one, or waits until
 * the next is due; Dispatch hands it to its handler. Clear searches the three places a message may
 * sit in: peeked slot, list and heap. The manager's sweep holds the registry lock while it takes
 * each queue's own, so the order is registry first.
 */
#include "webrtc/base/messagequeue.h"

#include <algorithm>

#include "webrtc/base/physicalsocketserver.h"
#include "webrtc/base/timeutils.h"

namespace rtc {

namespace {

struct QueueRegistry {
  CriticalSection crit;
  std::vector<MessageQueue*> queues;
};

// Never destroyed: handlers and queues may go away during exit, after static destructors ran.
QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;
  return *registry;
}

void DeleteData(MessageList* doomed) {
  for (Message& msg : *doomed) delete msg.pdata;
  doomed->clear();
}

}  // namespace

void MessageQueueManager::Add(MessageQueue* message_queue) {
  QueueRegistry& r = Registry();
  CritScope cs(&r.crit);
  r.queues.push_back(message_queue);
}

void MessageQueueManager::Remove(MessageQueue* message_queue) {
  QueueRegistry& r = Registry();
  CritScope cs(&r.crit);
  r.queues.erase(std::remove(r.queues.begin(), r.queues.end(), message_queue), r.queues.end());
}

void MessageQueueManager::Clear(MessageHandler* handler) {
  QueueRegistry& r = Registry();
  // Held for the whole sweep: a listed queue being destroyed on another thread blocks in Remove
  // until the sweep ends.
  CritScope cs(&r.crit);
  // Deleting message data may destroy handlers, which come back here (the lock is recursive)
  // and may remove queues: iterate over a copy.
  std::vector<MessageQueue*> queues = r.queues;
  for (MessageQueue* queue : queues) {
    // Compares pointers only, so a copied entry whose queue has since been removed is not
    // dereferenced.
    if (std::find(r.queues.begin(), r.queues.end(), queue) != r.queues.end())
      queue->Clear(handler);
  }
}

MessageQueue::MessageQueue(SocketServer* ss, bool init_queue) { Init(ss, init_queue); }

MessageQueue::MessageQueue(std::unique_ptr<SocketServer> ss, bool init_queue)
    : owned_ss_(std::move(ss)) {
  // A null pointer in owned_ss_ ends in the default server, just as with the other constructor.
  Init(owned_ss_.get(), init_queue);
}

void MessageQueue::Init(SocketServer* ss, bool init_queue) {
  if (!ss) {
    default_ss_.reset(new PhysicalSocketServer());
    ss = default_ss_.get();
  }
  ss_ = ss;
  ss_->SetMessageQueue(this);
  if (init_queue) DoInit();
}

MessageQueue::~MessageQueue() { DoDestroy(); }

void MessageQueue::DoInit() {
  if (fInitialized_) return;
  fInitialized_ = true;
  MessageQueueManager::Add(this);
}

void MessageQueue::DoDestroy() {
  if (fDestroyed_) return;
  fDestroyed_ = true;
  // Emitted first, while the queue is still listed and its messages are still there.
  SignalQueueDestroyed();
  if (fInitialized_) MessageQueueManager::Remove(this);
  // Null matches each handler and the default id matches each id, so objects waiting for disposal
  // are deleted here too.
  Clear(nullptr);
  if (ss_) ss_->SetMessageQueue(nullptr);
}

void MessageQueue::set_socketserver(SocketServer* ss) {
  CritScope cs(&crit_);
  if (ss_) ss_->SetMessageQueue(nullptr);
  // Null goes back to the default server, which does not exist yet if the constructor was given
  // another one.
  ss_ = ss ? ss : default_ss_.get();
  if (!ss_) {
    default_ss_.reset(new PhysicalSocketServer());
    ss_ = default_ss_.get();
  }
  ss_->SetMessageQueue(this);
}

void MessageQueue::WakeUpSocketServer() { ss_->WakeUp(); }

void MessageQueue::Quit() {
  // Set before the wake-up, so that a Get returning from Wait sees it instead of going back to
  // sleep.
  fStop_ = true;
  WakeUpSocketServer();
}

bool MessageQueue::IsQuitting() { return fStop_; }

void MessageQueue::Restart() { fStop_ = false; }

bool MessageQueue::Peek(Message* pmsg, int cmsWait) {
  {
    CritScope cs(&crit_);
    if (fPeekKeep_) {
      *pmsg = msgPeek_;
      return true;
    }
  }
  // Called without the lock, because Get may sleep and posting threads need the lock meanwhile.
  if (!Get(pmsg, cmsWait)) return false;
  CritScope cs(&crit_);
  msgPeek_ = *pmsg;
  fPeekKeep_ = true;
  return true;
}

bool MessageQueue::Get(Message* pmsg, int cmsWait, bool process_io) {
  {
    CritScope cs(&crit_);
    // Comes before the fStop_ test, so a peeked message is still handed out after Quit.
    if (fPeekKeep_) {
      *pmsg = msgPeek_;
      fPeekKeep_ = false;
      return true;
    }
  }

  const int64_t msStart = TimeMillis();
  int64_t msCurrent = msStart;
  while (true) {
    if (fStop_) return false;
    ReceiveSends();

    int64_t cmsDelayNext = kForever;
    bool first_pass = true;
    while (true) {
      {
        CritScope cs(&crit_);
        // Due delayed messages join the back of the immediate queue, in due order.
        if (first_pass) {
          first_pass = false;
          while (!dmsgq_.empty()) {
            // With msCurrent 1000, a top due at 1000 moves over; one due at 1250 stops the loop
            // with cmsDelayNext 250, since the rest are due no earlier.
            if (msCurrent < dmsgq_.top().msTrigger_) {
              cmsDelayNext = dmsgq_.top().msTrigger_ - msCurrent;
              break;
            }
            msgq_.push_back(dmsgq_.top().msg_);
            dmsgq_.pop();
          }
        }
        if (msgq_.empty()) break;
        *pmsg = msgq_.front();
        msgq_.pop_front();
      }
      // The message is reset after the delete, so the caller's *pmsg holds no dangling pdata if
      // Get then returns false.
      if (pmsg->message_id == MQID_DISPOSE) {
        delete pmsg->pdata;
        *pmsg = Message();
        continue;
      }
      return true;
    }

    if (fStop_) return false;

    int64_t cmsNext;
    if (cmsWait == kForever) {
      cmsNext = cmsDelayNext;
    } else {
      // With cmsWait 100 and 30 ms gone, 70 remain; a message due in 50 shortens the wait to 50,
      // one due in 90 leaves it at 70. kForever is tested apart because, being -1, it would win
      // the comparison.
      cmsNext = std::max<int64_t>(0, cmsWait - (msCurrent - msStart));
      if (cmsDelayNext != kForever && cmsDelayNext < cmsNext) cmsNext = cmsDelayNext;
    }
    // A message due in 30 days (2592000000 ms) exceeds an int, so the wait is cut to INT32_MAX and
    // the loop goes round again.
    if (!ss_->Wait(static_cast<int>(std::min<int64_t>(cmsNext, INT32_MAX)), process_io))
      return false;

    msCurrent = TimeMillis();
    // A cmsWait of 0 gives one pass and one zero-length Wait; a message arriving during that Wait
    // stays for the next Get.
    if (cmsWait != kForever && msCurrent - msStart >= cmsWait) return false;
  }
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata,
                        bool time_sensitive) {
  {
    CritScope cs(&crit_);
    Message msg;
    msg.phandler = phandler;
    msg.message_id = id;
    msg.pdata = pdata;
    msg.ts_sensitive = time_sensitive ? TimeMillis() : 0;
    msgq_.push_back(msg);
  }
  WakeUpSocketServer();
}

void MessageQueue::PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata) {
  // A negative delay counts as 0. Even then the message goes through the heap, so it lines up
  // behind the immediate messages queued when Get moves it.
  PostAt(TimeAfter(std::max(cmsDelay, 0)), phandler, id, pdata);
}

void MessageQueue::PostAt(int64_t tstamp, MessageHandler* phandler, uint32_t id,
                          MessageData* pdata) {
  {
    CritScope cs(&crit_);
    Message msg;
    msg.phandler = phandler;
    msg.message_id = id;
    msg.pdata = pdata;
    // The number is taken under the lock, so messages with equal due times leave in the order they
    // were posted.
    dmsgq_.push(DelayedMessage(tstamp - TimeMillis(), tstamp, dmsgq_next_num_++, msg));
  }
  WakeUpSocketServer();
}

int MessageQueue::GetDelay() {
  CritScope cs(&crit_);
  if (!msgq_.empty() || fPeekKeep_) return 0;
  if (!dmsgq_.empty()) {
    // Negative when the message is overdue, which is reported as 0 and so cannot be mistaken for
    // kForever.
    int64_t delay = dmsgq_.top().msTrigger_ - TimeMillis();
    return delay < 0 ? 0 : static_cast<int>(std::min<int64_t>(delay, INT32_MAX));
  }
  return kForever;
}

size_t MessageQueue::size() {
  CritScope cs(&crit_);
  return msgq_.size() + dmsgq_.size() + (fPeekKeep_ ? 1u : 0u);
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  MessageList doomed;
  {
    CritScope cs(&crit_);
    if (fPeekKeep_ && msgPeek_.Match(phandler, id)) {
      doomed.push_back(msgPeek_);
      fPeekKeep_ = false;
    }
    for (auto it = msgq_.begin(); it != msgq_.end();) {
      if (it->Match(phandler, id)) {
        doomed.push_back(*it);
        it = msgq_.erase(it);
      } else {
        ++it;
      }
    }
    // Rebuild the delayed queue without the matches; posting numbers keep the order.
    std::vector<DelayedMessage> kept;
    while (!dmsgq_.empty()) {
      const DelayedMessage& d = dmsgq_.top();
      if (d.msg_.Match(phandler, id))
        doomed.push_back(d.msg_);
      else
        kept.push_back(d);
      // Popped last: d refers to the heap's top and has to be copied before it goes.
      dmsgq_.pop();
    }
    for (DelayedMessage& d : kept) dmsgq_.push(d);
  }
  // Deleted outside the lock: a destructor may post or clear again.
  if (removed)
    removed->splice(removed->end(), doomed);
  else
    DeleteData(&doomed);
}

void MessageQueue::Dispatch(Message* pmsg) {
  if (pmsg->phandler) pmsg->phandler->OnMessage(pmsg);
}

}  // namespace rtc
