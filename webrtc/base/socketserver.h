#ifndef WEBRTC_BASE_SOCKETSERVER_H_
#define WEBRTC_BASE_SOCKETSERVER_H_

#include "webrtc/base/socketfactory.h"

namespace rtc {

class MessageQueue;

// What a message queue waits in: it sleeps until a time-out, a WakeUp or (when process_io) socket
// activity, which it dispatches on the waiting thread. Wait is called only by the thread running
// the queue; WakeUp from any thread.
class SocketServer : public SocketFactory {
 public:
  static const int kForever = -1;

  ~SocketServer() override {}

  // Told the queue that waits in this server (null when the queue goes away).
  virtual void SetMessageQueue(MessageQueue* /*queue*/) {}

  // Sleeps up to cms milliseconds (kForever: no limit). False when waiting failed.
  virtual bool Wait(int cms, bool process_io) = 0;

  // Makes a current or the next Wait return.
  virtual void WakeUp() = 0;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_SOCKETSERVER_H_
