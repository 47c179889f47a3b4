#ifndef WEBRTC_BASE_SOCKETFACTORY_H_
#define WEBRTC_BASE_SOCKETFACTORY_H_

#include "webrtc/base/asyncsocket.h"
#include "webrtc/base/socket.h"

namespace rtc {

// Makes sockets; the caller owns each one. family is AF_INET or AF_INET6, type SOCK_STREAM or
// SOCK_DGRAM. Null on failure.
class SocketFactory {
 public:
  virtual ~SocketFactory() {}

  // A blocking socket.
  virtual Socket* CreateSocket(int family, int type) = 0;
  // A non-blocking socket whose events are emitted on the thread that waits in this factory.
  virtual AsyncSocket* CreateAsyncSocket(int family, int type) = 0;

  Socket* CreateSocket(int type) { return CreateSocket(AF_INET, type); }
  AsyncSocket* CreateAsyncSocket(int type) { return CreateAsyncSocket(AF_INET, type); }
};

}  // namespace rtc

#endif  // WEBRTC_BASE_SOCKETFACTORY_H_
