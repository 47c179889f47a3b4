#ifndef WEBRTC_BASE_ASYNCRESOLVER_H_
#define WEBRTC_BASE_ASYNCRESOLVER_H_

#include <memory>
#include <vector>

#include "webrtc/base/asyncresolverinterface.h"
#include "webrtc/base/ipaddress.h"
#include "webrtc/base/messagehandler.h"

namespace rtc {

class Thread;

// Resolves a host name with getaddrinfo on a helper thread and emits SignalDone on the thread that
// called Start. Threading: everything but the lookup itself runs on that thread; the helper only
// touches the shared state below, under its lock.
class AsyncResolver : public AsyncResolverInterface, public MessageHandler {
 public:
  AsyncResolver();

  void Start(const SocketAddress& addr) override;
  bool GetResolvedAddress(int family, SocketAddress* addr) const override;
  int GetError() const override { return error_; }
  void Destroy(bool wait) override;

  const std::vector<IPAddress>& addresses() const { return addresses_; }

 protected:
  ~AsyncResolver() override;

 private:
  struct Shared;
  void OnMessage(Message* msg) override;

  SocketAddress addr_;
  std::vector<IPAddress> addresses_;
  int error_ = -1;
  bool emitting_ = false;
  bool destroy_pending_ = false;
  std::shared_ptr<Shared> shared_;
};

// Blocking lookup shared by the resolver: fills `addresses` (IPv4 first) and returns 0 or the
// getaddrinfo error.
int ResolveHostname(const std::string& hostname, int family, std::vector<IPAddress>* addresses);

}  // namespace rtc

#endif  // WEBRTC_BASE_ASYNCRESOLVER_H_
