/*
 * Runs sockets over poll. Wait collects the descriptors and requested events of the registered
 * dispatchers, polls them together with an eventfd, translates the results in EventsFor and
 * delivers them through OnPreEvent and OnEvent. Socket events are one-shot: OnEvent disables an
 * event before signalling it, and a later socket call such as Recv or Accept enables it again. The
 * mutex guards the dispatcher list and the dispatcher being processed, and is not held while
 * polling or delivering. Close takes a socket off the list before its descriptor goes away.
 */
#include "webrtc/base/physicalsocketserver.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "webrtc/base/logging.h"

namespace rtc {

namespace {

// Reading SO_ERROR also clears it, so a second call for the same failure returns 0. If the query
// itself fails, its errno stands in for the socket's error.
int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PhysicalSocketServer

PhysicalSocketServer::PhysicalSocketServer() {
  wakeup_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeup_fd_ < 0) LOG_ERRNO(LS_ERROR) << "eventfd failed";
}

PhysicalSocketServer::~PhysicalSocketServer() {
  if (wakeup_fd_ >= 0) close(wakeup_fd_);
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type) {
  PhysicalSocket* socket = new PhysicalSocket(this);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int family, int type) {
  SocketDispatcher* dispatcher = new SocketDispatcher(this);
  if (dispatcher->Create(family, type)) return dispatcher;
  delete dispatcher;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(int s) {
  // The dispatcher owns s from here on, so deleting it after a failed Initialize also closes the
  // descriptor.
  SocketDispatcher* dispatcher = new SocketDispatcher(s, this);
  if (dispatcher->Initialize()) return dispatcher;
  delete dispatcher;
  return nullptr;
}

void PhysicalSocketServer::Add(Dispatcher* dispatcher) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : dispatchers_) {
      // Adding twice keeps the first entry and its key, so a dispatcher is never polled twice in
      // one round.
      if (e.dispatcher == dispatcher) return;
    }
    dispatchers_.push_back(Entry{dispatcher, next_key_++});
  }
  // A poll already running on another thread uses an older list and must be interrupted. The
  // waiting thread itself needs no wake-up, since its next Wait builds a fresh list.
  if (!IsWaitingThread()) WakeUp();
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  std::unique_lock<std::mutex> lock(mutex_);
  dispatchers_.erase(std::remove_if(dispatchers_.begin(), dispatchers_.end(),
                                    [&](const Entry& e) { return e.dispatcher == dispatcher; }),
                     dispatchers_.end());
  // The waiting thread itself may remove the dispatcher it is delivering to.
  if (!IsWaitingThread()) {
    // Wait marks the dispatcher as processing under this same mutex, so either the erase above is
    // seen there first or the delivery is waited for here. The caller must not hold a lock that
    // the running event handler needs, or both threads block.
    idle_.wait(lock, [&] { return processing_ != dispatcher; });
  }
}

void PhysicalSocketServer::Update(Dispatcher* /*dispatcher*/) {
  if (!IsWaitingThread()) WakeUp();
}

void PhysicalSocketServer::WakeUp() {
  uint64_t one = 1;
  // A full counter (EAGAIN) already means a pending wake-up.
  ssize_t n = write(wakeup_fd_, &one, sizeof(one));
  (void)n;
}

uint32_t PhysicalSocketServer::EventsFor(Dispatcher* d, short revents, int* err) {
  const uint32_t requested = d->GetRequestedEvents();
  const int fd = d->GetDescriptor();
  // poll reports these three flags even when they were not asked for.
  const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  uint32_t ff = 0;
  *err = 0;
  if (revents & POLLNVAL) {
    *err = EBADF;
    return DE_CLOSE;
  }
  // While a connect is pending only its outcome matters. Writable with no socket error and no
  // hang-up means connected; an error or hang-up means the attempt failed and is reported as a
  // close.
  if (requested & DE_CONNECT) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) {
      *err = SocketError(fd);
      if (*err == 0 && (revents & POLLOUT) && !(revents & POLLHUP)) return DE_CONNECT;
      // A hang-up without a recorded error still has to reach the close event as a failure, not as
      // 0.
      if (*err == 0) *err = ECONNREFUSED;
      return DE_CLOSE;
    }
    return 0;
  }
  if (revents & (POLLIN | POLLERR | POLLHUP)) {
    if (requested & DE_ACCEPT) {
      ff |= DE_ACCEPT;
    } else if (requested & DE_READ) {
      // POLLIN is set both for data and for end of stream, so a peek tells them apart. Data queued
      // before the peer's shutdown is therefore still delivered as reads, and the close follows
      // once it is drained.
      if (d->IsDescriptorClosed()) {
        *err = SocketError(fd);
        ff |= DE_CLOSE;
      } else {
        ff |= DE_READ;
      }
    } else if (failed) {
      // Not reading now, but the connection is gone: report it instead of polling it forever.
      *err = SocketError(fd);
      ff |= DE_CLOSE;
    }
  }
  // A close suppresses the write event of the same round. With read and write requested, POLLIN
  // and POLLOUT on a live connection give DE_READ | DE_WRITE, but DE_CLOSE alone at end of stream.
  if ((revents & POLLOUT) && (requested & DE_WRITE) && !(ff & DE_CLOSE)) ff |= DE_WRITE;
  return ff;
}

// Performs one round and returns true after events, a wake-up, a timeout or a signal; only a
// failed poll gives false. A negative cms waits without limit, and 0 checks without blocking. With
// process_io false only the wake-up descriptor is polled.
bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  waiting_thread_ = std::this_thread::get_id();

  std::vector<pollfd> fds;
  std::vector<Entry> polled;
  // The wake-up descriptor takes slot 0, so polled[i] belongs to fds[i + 1]. Both vectors must be
  // filled in step.
  fds.push_back(pollfd{wakeup_fd_, POLLIN, 0});
  if (process_io) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : dispatchers_) {
      uint32_t requested = e.dispatcher->GetRequestedEvents();
      int fd = e.dispatcher->GetDescriptor();
      // A dispatcher requesting nothing must be left out entirely: with an empty event mask poll
      // would still report a hang-up, and a socket that already had its close event would get it
      // again.
      if (fd < 0 || requested == 0) continue;
      short events = 0;
      if (requested & (DE_READ | DE_ACCEPT)) events |= POLLIN;
      if (requested & (DE_WRITE | DE_CONNECT)) events |= POLLOUT;
      fds.push_back(pollfd{fd, events, 0});
      polled.push_back(e);
    }
  }

  int n = poll(fds.data(), fds.size(), cms < 0 ? -1 : cms);
  if (n < 0) {
    if (errno == EINTR) return true;
    LOG_ERRNO(LS_ERROR) << "poll failed";
    return false;
  }
  if (n == 0) return true;

  if (fds[0].revents) {
    uint64_t count;
    // One read resets the eventfd counter to 0, and the next fails with EAGAIN because the
    // descriptor is non-blocking, ending the loop. Left undrained, it would make every later poll
    // return at once.
    while (read(wakeup_fd_, &count, sizeof(count)) > 0) {
    }
  }

  for (size_t i = 0; i < polled.size(); ++i) {
    short revents = fds[i + 1].revents;
    if (!revents) continue;
    Dispatcher* d = polled[i].dispatcher;
    {
      // An earlier event of this round may have removed (and deleted) it.
      std::lock_guard<std::mutex> lock(mutex_);
      // The address alone is not enough: a new dispatcher may be allocated where a deleted one
      // was. Its key differs, so results polled for the old one are not delivered to it.
      bool present = std::any_of(dispatchers_.begin(), dispatchers_.end(), [&](const Entry& e) {
        return e.dispatcher == d && e.key == polled[i].key;
      });
      if (!present) continue;
      // Set under the lock that covered the presence check, leaving no gap in which Remove on
      // another thread could return while delivery is about to start.
      processing_ = d;
    }
    int err = 0;
    uint32_t ff = EventsFor(d, revents, &err);
    if (ff) {
      d->OnPreEvent(ff);
      d->OnEvent(ff, err);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      processing_ = nullptr;
    }
    // Releases a Remove waiting for this delivery. From here d may be deleted, so only its address
    // was compared.
    idle_.notify_all();
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// PhysicalSocket

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int s)
    : ss_(ss), s_(s), state_(s >= 0 ? CS_CONNECTED : CS_CLOSED) {
  // A descriptor made elsewhere, for example by Accept, is asked for its type and family, which
  // later decide datagram handling and address mapping. It counts as connected from the start.
  if (s_ >= 0) {
    int type = SOCK_STREAM;
    socklen_t len = sizeof(type);
    getsockopt(s_, SOL_SOCKET, SO_TYPE, &type, &len);
    udp_ = (type == SOCK_DGRAM);
    sockaddr_storage addr;
    socklen_t alen = sizeof(addr);
    if (getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &alen) == 0) family_ = addr.ss_family;
  }
}

PhysicalSocket::~PhysicalSocket() { Close(); }

bool PhysicalSocket::Create(int family, int type) {
  // Reusing the object drops its previous descriptor first.
  Close();
  s_ = ::socket(family, type | SOCK_CLOEXEC, 0);
  udp_ = (type == SOCK_DGRAM);
  family_ = family;
  UpdateLastError();
  // Datagram sockets have no connect or accept step to wait for, so both directions are enabled
  // immediately.
  if (udp_) SetEnabledEvents(DE_READ | DE_WRITE);
  return s_ >= 0;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_storage addr_storage;
  memset(&addr_storage, 0, sizeof(addr_storage));
  socklen_t addrlen = sizeof(addr_storage);
  SocketAddress address;
  // On failure, such as a closed socket, the default-constructed address is returned.
  if (getsockname(s_, reinterpret_cast<sockaddr*>(&addr_storage), &addrlen) == 0)
    SocketAddressFromSockAddrStorage(addr_storage, &address);
  return address;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_storage addr_storage;
  memset(&addr_storage, 0, sizeof(addr_storage));
  socklen_t addrlen = sizeof(addr_storage);
  SocketAddress address;
  if (getpeername(s_, reinterpret_cast<sockaddr*>(&addr_storage), &addrlen) == 0)
    SocketAddressFromSockAddrStorage(addr_storage, &address);
  return address;
}

size_t PhysicalSocket::ToSockAddr(const SocketAddress& addr, sockaddr_storage* storage) const {
  if (family_ == AF_INET6 && addr.family() == AF_INET)
    return addr.ToDualStackSockAddrStorage(storage);
  return addr.ToSockAddrStorage(storage);
}

int PhysicalSocket::Bind(const SocketAddress& bind_addr) {
  sockaddr_storage addr_storage;
  size_t len = ToSockAddr(bind_addr, &addr_storage);
  // A length of 0 is treated as an unusable address and reported as EINVAL without calling the
  // kernel.
  if (len == 0) {
    SetError(EINVAL);
    return SOCKET_ERROR;
  }
  int err = ::bind(s_, reinterpret_cast<sockaddr*>(&addr_storage), static_cast<socklen_t>(len));
  UpdateLastError();
  return err;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  // Also refuses a listening socket, because Listen sets CS_CONNECTING.
  if (state_ != CS_CLOSED) {
    SetError(EALREADY);
    return SOCKET_ERROR;
  }
  if (addr.IsUnresolvedIP()) {
    // Host names are resolved by the caller (AsyncResolver) before connecting.
    LOG(LS_WARNING) << "Connect needs a resolved address: " << addr.ToString();
    SetError(EADDRNOTAVAIL);
    return SOCKET_ERROR;
  }
  sockaddr_storage addr_storage;
  size_t len = ToSockAddr(addr, &addr_storage);
  if (len == 0) {
    SetError(EINVAL);
    return SOCKET_ERROR;
  }
  int err = ::connect(s_, reinterpret_cast<sockaddr*>(&addr_storage), static_cast<socklen_t>(len));
  UpdateLastError();
  if (err == 0) {
    state_ = CS_CONNECTED;
    EnableEvents(DE_READ | DE_WRITE);
    return 0;
  }
  // A connect still in progress returns 0 as well. The outcome arrives later as a connect event or
  // a close event, so 0 alone doesn't mean connected; GetState tells the two apart.
  if (IsBlockingError(GetError())) {
    state_ = CS_CONNECTING;
    EnableEvents(DE_CONNECT);
    return 0;
  }
  return SOCKET_ERROR;
}

int PhysicalSocket::GetError() const { return error_.load(); }

void PhysicalSocket::SetError(int error) { error_ = error; }

Socket::ConnState PhysicalSocket::GetState() const { return state_; }

int PhysicalSocket::OptionToSockOpt(Option opt, int* slevel, int* sopt) {
  switch (opt) {
    case OPT_DONTFRAGMENT:
      *slevel = IPPROTO_IP;
      *sopt = IP_MTU_DISCOVER;
      return 0;
    case OPT_RCVBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_RCVBUF;
      return 0;
    case OPT_SNDBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_SNDBUF;
      return 0;
    case OPT_NODELAY:
      *slevel = IPPROTO_TCP;
      *sopt = TCP_NODELAY;
      return 0;
    case OPT_IPV6_V6ONLY:
      *slevel = IPPROTO_IPV6;
      *sopt = IPV6_V6ONLY;
      return 0;
    case OPT_DSCP:
      *slevel = family_ == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
      *sopt = family_ == AF_INET6 ? IPV6_TCLASS : IP_TOS;
      return 0;
    // No kernel option corresponds to this one, so getting or setting it returns -1.
    case OPT_RTP_SENDTIME_EXTN_ID:
      break;
  }
  return -1;
}

int PhysicalSocket::GetOption(Option opt, int* value) {
  int slevel, sopt;
  if (OptionToSockOpt(opt, &slevel, &sopt) == -1) return -1;
  socklen_t optlen = sizeof(*value);
  int ret = ::getsockopt(s_, slevel, sopt, value, &optlen);
  if (ret != -1 && opt == OPT_DONTFRAGMENT) *value = (*value != IP_PMTUDISC_DONT) ? 1 : 0;
  // The DSCP value fills the upper six bits of the traffic class byte, so 46 is stored by
  // SetOption as 184 and read back here as 46.
  if (ret != -1 && opt == OPT_DSCP) *value >>= 2;
  return ret;
}

int PhysicalSocket::SetOption(Option opt, int value) {
  int slevel, sopt;
  if (OptionToSockOpt(opt, &slevel, &sopt) == -1) return -1;
  if (opt == OPT_DONTFRAGMENT) value = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  if (opt == OPT_DSCP) value <<= 2;
  return ::setsockopt(s_, slevel, sopt, &value, sizeof(value));
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
  // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE
  // that could end the process.
  ssize_t sent = ::send(s_, pv, cb, MSG_NOSIGNAL);
  // The error is saved before EnableEvents, which may write to the eventfd and change errno.
  UpdateLastError();
  // Ask for a write event once the kernel can take more.
  if ((sent >= 0 && static_cast<size_t>(sent) < cb) || (sent < 0 && IsBlockingError(GetError())))
    EnableEvents(DE_WRITE);
  // May be less than cb: if 600 of 1000 bytes were taken, the caller sends the other 400 after the
  // write event.
  return static_cast<int>(sent);
}

int PhysicalSocket::SendTo(const void* buffer, size_t length, const SocketAddress& addr) {
  sockaddr_storage saddr;
  size_t len = ToSockAddr(addr, &saddr);
  if (len == 0) {
    SetError(EINVAL);
    return SOCKET_ERROR;
  }
  ssize_t sent = ::sendto(s_, buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&saddr),
                          static_cast<socklen_t>(len));
  UpdateLastError();
  if ((sent >= 0 && static_cast<size_t>(sent) < length) ||
      (sent < 0 && IsBlockingError(GetError())))
    EnableEvents(DE_WRITE);
  return static_cast<int>(sent);
}

int PhysicalSocket::Recv(void* buffer, size_t length) {
  ssize_t received = ::recv(s_, buffer, length, 0);
  // Zero bytes mean shutdown only on a stream: a datagram may be empty, and a request for 0 bytes
  // returns 0 anyway. A blocking socket passes the 0 straight to its caller.
  if (received == 0 && length != 0 && !udp_ && IsAsync()) {
    // The peer shut down. Report would-block; the next poll finds the descriptor closed and
    // delivers the close event, so the close comes through one path.
    EnableEvents(DE_READ);
    SetError(EWOULDBLOCK);
    return SOCKET_ERROR;
  }
  UpdateLastError();
  // Re-arms reading after success too. Because poll reports state rather than changes, bytes left
  // in the kernel bring another read event.
  EnableEvents(DE_READ);
  return static_cast<int>(received);
}

int PhysicalSocket::RecvFrom(void* buffer, size_t length, SocketAddress* out_addr) {
  sockaddr_storage addr_storage;
  socklen_t addr_len = sizeof(addr_storage);
  ssize_t received =
      ::recvfrom(s_, buffer, length, 0, reinterpret_cast<sockaddr*>(&addr_storage), &addr_len);
  UpdateLastError();
  if (received >= 0 && out_addr) SocketAddressFromSockAddrStorage(addr_storage, out_addr);
  EnableEvents(DE_READ);
  return static_cast<int>(received);
}

int PhysicalSocket::Listen(int backlog) {
  int err = ::listen(s_, backlog);
  UpdateLastError();
  if (err == 0) {
    // CS_CONNECTING doubles as the listening state.
    state_ = CS_CONNECTING;
    SetEnabledEvents(DE_ACCEPT);
  }
  return err;
}

AsyncSocket* PhysicalSocket::Accept(SocketAddress* out_addr) {
  sockaddr_storage addr_storage;
  socklen_t addr_len = sizeof(addr_storage);
  int s = ::accept4(s_, reinterpret_cast<sockaddr*>(&addr_storage), &addr_len, SOCK_CLOEXEC);
  UpdateLastError();
  // Re-armed before the result is checked, so a failed accept doesn't stop later connections from
  // being reported.
  EnableEvents(DE_ACCEPT);
  if (s < 0) return nullptr;
  if (out_addr) SocketAddressFromSockAddrStorage(addr_storage, out_addr);
  // WrapSocket makes the new descriptor non-blocking and registers it; it can return null, with
  // the descriptor closed. Otherwise the caller owns the returned socket.
  if (IsAsync()) return ss_->WrapSocket(s);
  return new PhysicalSocket(ss_, s);
}

int PhysicalSocket::Close() {
  if (s_ < 0) return 0;
  // Must come before close: once closed, the descriptor number can be reused, and the server would
  // poll an unrelated file. Repeated calls to Close stop at the check above and return 0.
  OnClosing();
  int err = ::close(s_);
  UpdateLastError();
  s_ = -1;
  state_ = CS_CLOSED;
  SetEnabledEvents(0);
  return err;
}

void PhysicalSocket::UpdateLastError() { SetError(errno); }

void PhysicalSocket::SetEnabledEvents(uint32_t events) {
  // Exchange returns the old mask, so the server is only disturbed by a real change.
  if (enabled_events_.exchange(events) != events) OnEventsChanged();
}

void PhysicalSocket::EnableEvents(uint32_t events) {
  // Notifies if at least one bit is new: with DE_READ set, enabling DE_READ | DE_WRITE gives 1 & 3
  // = 1, which is not 3.
  if ((enabled_events_.fetch_or(events) & events) != events) OnEventsChanged();
}

// Sends no notification; OnEvent calls it on the waiting thread, and the next Wait reads the
// reduced mask.
void PhysicalSocket::DisableEvents(uint32_t events) { enabled_events_.fetch_and(~events); }

// ---------------------------------------------------------------------------------------------
// SocketDispatcher

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss)
    : PhysicalSocket(ss), alive_(std::make_shared<bool>(true)) {}

SocketDispatcher::SocketDispatcher(int s, PhysicalSocketServer* ss)
    : PhysicalSocket(ss, s), alive_(std::make_shared<bool>(true)) {}

SocketDispatcher::~SocketDispatcher() {
  *alive_ = false;
  // Closing has to happen here, not in the base destructor, where the virtual OnClosing would no
  // longer reach this class and the server would keep a dangling pointer.
  Close();
}

bool SocketDispatcher::Initialize() {
  if (s_ < 0) return false;
  int flags = fcntl(s_, F_GETFL, 0);
  if (flags < 0 || fcntl(s_, F_SETFL, flags | O_NONBLOCK) < 0) {
    UpdateLastError();
    return false;
  }
  // Enabled before registration so that the first poll already sees the mask. An unconnected
  // stream socket requests nothing until Connect or Listen.
  if (state_ == CS_CONNECTED || udp_) SetEnabledEvents(DE_READ | DE_WRITE);
  ss_->Add(this);
  added_ = true;
  return true;
}

bool SocketDispatcher::Create(int family, int type) {
  if (!PhysicalSocket::Create(family, type)) return false;
  return Initialize();
}

uint32_t SocketDispatcher::GetRequestedEvents() { return enabled_events(); }

void SocketDispatcher::OnPreEvent(uint32_t ff) {
  // The state changes before the signals fire, so handlers calling GetState see the new one. After
  // a close event the descriptor stays open until Close or deletion.
  if (ff & DE_CONNECT) state_ = CS_CONNECTED;
  if (ff & DE_CLOSE) state_ = CS_CLOSED;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  // A slot may delete this socket; stop touching it when that happened.
  std::shared_ptr<bool> alive = alive_;
  if (ff & DE_CONNECT) {
    DisableEvents(DE_CONNECT);
    EnableEvents(DE_READ | DE_WRITE);
    SignalConnectEvent(this);
    if (!*alive) return;
  }
  if (ff & DE_ACCEPT) {
    DisableEvents(DE_ACCEPT);
    SignalReadEvent(this);
    if (!*alive) return;
  }
  if (ff & DE_READ) {
    // Disabled before the signal, because the handler's Recv enables it again; the reverse order
    // would erase that and stall reading.
    DisableEvents(DE_READ);
    SignalReadEvent(this);
    if (!*alive) return;
  }
  if (ff & DE_WRITE) {
    DisableEvents(DE_WRITE);
    SignalWriteEvent(this);
    if (!*alive) return;
  }
  if (ff & DE_CLOSE) {
    SetEnabledEvents(0);
    // The peek in IsDescriptorClosed may have consumed the pending error, leaving SO_ERROR at 0,
    // so its saved errno is used. After an orderly shutdown both are 0.
    if (err == 0) err = peek_error_;
    SetError(err);
    SignalCloseEvent(this, err);
  }
}

int SocketDispatcher::GetDescriptor() { return s_; }

bool SocketDispatcher::IsDescriptorClosed() {
  if (udp_) return false;
  char ch;
  // MSG_PEEK leaves the byte queued for the next Recv. An interrupted or would-block peek counts
  // as still open.
  ssize_t res = ::recv(s_, &ch, 1, MSG_PEEK);
  if (res > 0) return false;
  if (res == 0) {
    peek_error_ = 0;
    return true;
  }
  int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return false;
  peek_error_ = e;
  return true;
}

void SocketDispatcher::OnClosing() {
  // Covers sockets whose Initialize failed before registration, and keeps Remove to one call per
  // registration.
  if (added_) {
    ss_->Remove(this);
    added_ = false;
  }
}

void SocketDispatcher::OnEventsChanged() {
  if (added_) ss_->Update(this);
}

}  // namespace rtc
