/*
 * Looks up a host name without blocking the caller. Start() runs the lookup on a detached helper
 * thread, which leaves its result in Shared and posts a message to the thread that called Start().
 * OnMessage() there copies the result into the resolver and fires SignalDone, after which
 * GetResolvedAddress() can be asked. Destroy() ends the object's life, even from inside that
 * signal.
 */
#include "webrtc/base/asyncresolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "webrtc/base/thread.h"

namespace rtc {

namespace {
const uint32_t kMsgResolved = 1;
}

// Outlives the resolver when it is destroyed mid-lookup: the helper thread checks `owner` before
// posting, under `lock`, and Destroy clears it under the same lock.
struct AsyncResolver::Shared {
  std::mutex lock;
  AsyncResolver* owner = nullptr;
  Thread* thread = nullptr;
  std::vector<IPAddress> addresses;
  int error = -1;
};

int ResolveHostname(const std::string& hostname, int family, std::vector<IPAddress>* addresses) {
  addresses->clear();
  struct addrinfo hints = {};
  hints.ai_family = family;
  // With no socket type set, getaddrinfo lists each address once per type, giving duplicates.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* result = nullptr;
  int ret = getaddrinfo(hostname.c_str(), nullptr, &hints, &result);
  if (ret == EAI_BADFLAGS || (ret != 0 && (hints.ai_flags & AI_ADDRCONFIG))) {
    // Hosts with only a loopback interface report no configured family; ask again without it.
    hints.ai_flags = 0;
    ret = getaddrinfo(hostname.c_str(), nullptr, &hints, &result);
  }
  if (ret != 0)
    return ret;
  // IPv6 addresses are held back and appended after the IPv4 ones: v6 A, v4 B, v6 C becomes B, A,
  // C, so a caller that takes any family gets B.
  std::vector<IPAddress> v6;
  for (struct addrinfo* p = result; p; p = p->ai_next) {
    if (p->ai_family == AF_INET) {
      addresses->push_back(IPAddress(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr));
    } else if (p->ai_family == AF_INET6) {
      v6.push_back(IPAddress(reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr));
    }
  }
  addresses->insert(addresses->end(), v6.begin(), v6.end());
  freeaddrinfo(result);
  // Zero therefore means at least one address was found.
  return addresses->empty() ? EAI_NONAME : 0;
}

AsyncResolver::AsyncResolver() : shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

AsyncResolver::~AsyncResolver() {
  std::lock_guard<std::mutex> lock(shared_->lock);
  shared_->owner = nullptr;
}

void AsyncResolver::Start(const SocketAddress& addr) {
  addr_ = addr;
  // Set before the helper starts, so this write needs no lock.
  shared_->thread = Thread::Current();
  std::shared_ptr<Shared> shared = shared_;
  std::string host = addr.hostname();
  // The helper holds copies of the shared pointer and the host, not this, so the resolver can go
  // without waiting for getaddrinfo.
  std::thread([shared, host]() {
    std::vector<IPAddress> found;
    int error = ResolveHostname(host, AF_UNSPEC, &found);
    std::lock_guard<std::mutex> lock(shared->lock);
    shared->addresses = found;
    shared->error = error;
    if (shared->owner && shared->thread)
      shared->thread->Post(shared->owner, kMsgResolved);
  }).detach();
}

void AsyncResolver::OnMessage(Message* msg) {
  if (msg->message_id != kMsgResolved)
    return;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    addresses_ = shared_->addresses;
    error_ = shared_->error;
  }
  // The lock is released by now: a slot may call Destroy(), which takes it, and std::mutex is not
  // recursive.
  emitting_ = true;
  SignalDone(this);
  emitting_ = false;
  if (destroy_pending_)
    delete this;
}

// Fills a copy of the address given to Start() with the first IP of the wanted family. When no IP
// matches it returns false, but addr has already been overwritten.
bool AsyncResolver::GetResolvedAddress(int family, SocketAddress* addr) const {
  if (error_ != 0 || addresses_.empty())
    return false;
  *addr = addr_;
  for (const IPAddress& ip : addresses_) {
    if (family == AF_UNSPEC || ip.family() == family) {
      addr->SetResolvedIP(ip);
      return true;
    }
  }
  return false;
}

// Does not wait for a running lookup. Call it on the thread that runs OnMessage(), since emitting_
// and destroy_pending_ have no lock, and do not use the resolver afterwards.
void AsyncResolver::Destroy(bool /*wait*/) {
  // A slot of SignalDone usually destroys the resolver; the emission must end first.
  if (emitting_) {
    destroy_pending_ = true;
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->owner = nullptr;
    return;
  }
  delete this;
}

}  // namespace rtc
