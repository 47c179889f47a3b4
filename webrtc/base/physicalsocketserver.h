#ifndef WEBRTC_BASE_PHYSICALSOCKETSERVER_H_
#define WEBRTC_BASE_PHYSICALSOCKETSERVER_H_

#include <stdint.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "webrtc/base/asyncsocket.h"
#include "webrtc/base/socketserver.h"

namespace rtc {

enum DispatcherEvent {
  DE_READ = 0x0001,
  DE_WRITE = 0x0002,
  DE_CONNECT = 0x0004,
  DE_CLOSE = 0x0008,
  DE_ACCEPT = 0x0010,
};

// A descriptor watched by a PhysicalSocketServer. Its calls come from the thread waiting in the
// server: GetRequestedEvents says what to watch for, then OnPreEvent and OnEvent report what
// happened (err is the socket's error for DE_CLOSE).
class Dispatcher {
 public:
  virtual ~Dispatcher() {}
  virtual uint32_t GetRequestedEvents() = 0;
  virtual void OnPreEvent(uint32_t ff) = 0;
  virtual void OnEvent(uint32_t ff, int err) = 0;
  virtual int GetDescriptor() = 0;
  virtual bool IsDescriptorClosed() = 0;
};

// The default socket server: poll() over its dispatchers plus an eventfd for WakeUp.
// Wait runs on the thread that owns the server, and every dispatcher event is delivered there.
// Add, Remove, Update and WakeUp may be called from any thread; a Remove from another thread
// waits while that dispatcher's event is being delivered, so it may be deleted afterwards.
class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;

  Socket* CreateSocket(int family, int type) override;
  AsyncSocket* CreateAsyncSocket(int family, int type) override;
  // Takes over a connected descriptor as a non-blocking socket; null (descriptor closed) on error.
  virtual AsyncSocket* WrapSocket(int s);

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);
  // The dispatcher's requested events changed: makes a Wait on another thread look again.
  void Update(Dispatcher* dispatcher);

 private:
  struct Entry {
    Dispatcher* dispatcher;
    uint64_t key;  // tells a re-added dispatcher at the same address from the old one
  };

  bool IsWaitingThread() const { return waiting_thread_.load() == std::this_thread::get_id(); }
  // Turns poll results into dispatcher events.
  static uint32_t EventsFor(Dispatcher* d, short revents, int* err);

  int wakeup_fd_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Entry> dispatchers_;
  uint64_t next_key_ = 1;
  Dispatcher* processing_ = nullptr;
  std::atomic<std::thread::id> waiting_thread_;
};

// A socket over a descriptor. Made by PhysicalSocketServer::CreateSocket it blocks and emits no
// signals; as its SocketDispatcher subclass it is non-blocking and event driven. The error and
// the enabled events may be read from any thread; the other calls belong to one thread at a time.
class PhysicalSocket : public AsyncSocket, public sigslot::has_slots<> {
 public:
  PhysicalSocket(PhysicalSocketServer* ss, int s = -1);
  ~PhysicalSocket() override;

  virtual bool Create(int family, int type);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& bind_addr) override;
  int Connect(const SocketAddress& addr) override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* buffer, size_t length, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t length) override;
  int RecvFrom(void* buffer, size_t length, SocketAddress* out_addr) override;
  int Listen(int backlog) override;
  AsyncSocket* Accept(SocketAddress* out_addr) override;
  int Close() override;

  int descriptor() const { return s_; }

 protected:
  void UpdateLastError();
  void SetEnabledEvents(uint32_t events);
  void EnableEvents(uint32_t events);
  void DisableEvents(uint32_t events);
  uint32_t enabled_events() const { return enabled_events_.load(); }
  // Called when the descriptor is about to close (a dispatcher stops being watched).
  virtual void OnClosing() {}
  // The enabled events changed.
  virtual void OnEventsChanged() {}
  virtual bool IsAsync() const { return false; }

  PhysicalSocketServer* ss_;
  int s_;
  int family_ = AF_UNSPEC;
  bool udp_ = false;
  std::atomic<int> error_{0};
  ConnState state_;

 private:
  int OptionToSockOpt(Option opt, int* slevel, int* sopt);
  // An IPv4 address is mapped for an IPv6 socket.
  size_t ToSockAddr(const SocketAddress& addr, sockaddr_storage* storage) const;

  std::atomic<uint32_t> enabled_events_{0};
};

// The non-blocking, event-driven socket behind CreateAsyncSocket. Events arrive on the thread
// waiting in its server; one read event per Recv that would block, one write event per Send that
// would block, a connect event once connected, and a close event (then nothing more).
class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* ss);
  SocketDispatcher(int s, PhysicalSocketServer* ss);
  ~SocketDispatcher() override;

  bool Initialize();
  bool Create(int family, int type) override;

  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

 protected:
  void OnClosing() override;
  void OnEventsChanged() override;
  bool IsAsync() const override { return true; }

 private:
  bool added_ = false;
  int peek_error_ = 0;  // why IsDescriptorClosed last said closed
  std::shared_ptr<bool> alive_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_PHYSICALSOCKETSERVER_H_
