#ifndef WEBRTC_BASE_ASYNCRESOLVERINTERFACE_H_
#define WEBRTC_BASE_ASYNCRESOLVERINTERFACE_H_

#include "webrtc/base/sigslot.h"
#include "webrtc/base/socketaddress.h"

namespace rtc {

// A name lookup that completes asynchronously. Threading: Start, the getters, Destroy and
// SignalDone all belong to the thread that called Start.
class AsyncResolverInterface {
 public:
  AsyncResolverInterface() {}
  // Starts resolving the host name of `addr`.
  virtual void Start(const SocketAddress& addr) = 0;
  // The resolved address of that family with the original port (and host name), when there is one.
  virtual bool GetResolvedAddress(int family, SocketAddress* addr) const = 0;
  // 0 after a successful lookup, else the resolver error.
  virtual int GetError() const = 0;
  // Ends the resolver and frees it; never emits after this. `wait` is accepted and ignored:
  // a lookup still running off-thread is abandoned, not joined.
  virtual void Destroy(bool wait) = 0;
  SocketAddress address() const {
    SocketAddress addr;
    GetResolvedAddress(AF_INET, &addr);
    return addr;
  }

  sigslot::signal1<AsyncResolverInterface*> SignalDone;

 protected:
  virtual ~AsyncResolverInterface() {}
};

}  // namespace rtc

#endif  // WEBRTC_BASE_ASYNCRESOLVERINTERFACE_H_
