#ifndef WEBRTC_BASE_ASYNCSOCKET_H_
#define WEBRTC_BASE_ASYNCSOCKET_H_

#include "webrtc/base/sigslot.h"
#include "webrtc/base/socket.h"

namespace rtc {

// A non-blocking socket that reports readiness by signals, emitted on the thread whose socket
// server owns it. A read or write event comes once per would-block: after a read event, call
// Recv until it would block to get the next one; a write event follows a Send that would block.
// The signals take no lock: they are connected, disconnected and emitted on that thread only, and
// a slot may disconnect from another socket's signal while one is being emitted.
class AsyncSocket : public Socket {
 public:
  AsyncSocket();
  ~AsyncSocket() override;

  AsyncSocket* Accept(SocketAddress* paddr) override = 0;

  // Ready to read (or, on a listening socket, to accept).
  sigslot::signal1<AsyncSocket*, sigslot::single_threaded> SignalReadEvent;
  // Ready to send again after a Send that would block.
  sigslot::signal1<AsyncSocket*, sigslot::single_threaded> SignalWriteEvent;
  // A Connect has completed.
  sigslot::signal1<AsyncSocket*, sigslot::single_threaded> SignalConnectEvent;
  // Closed by the peer (error 0) or failed (the errno, e.g. a refused Connect).
  sigslot::signal2<AsyncSocket*, int, sigslot::single_threaded> SignalCloseEvent;
};

// Forwards every call to a wrapped socket, which it owns, and re-emits its events as its own.
// Subclasses (such as a TLS layer) override the calls and On*Event handlers they change.
class AsyncSocketAdapter : public AsyncSocket, public sigslot::has_slots<> {
 public:
  // socket may be null; then Attach one before use.
  explicit AsyncSocketAdapter(AsyncSocket* socket);
  ~AsyncSocketAdapter() override;
  void Attach(AsyncSocket* socket);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Listen(int backlog) override;
  AsyncSocket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;

 protected:
  virtual void OnConnectEvent(AsyncSocket* socket);
  virtual void OnReadEvent(AsyncSocket* socket);
  virtual void OnWriteEvent(AsyncSocket* socket);
  virtual void OnCloseEvent(AsyncSocket* socket, int err);

  AsyncSocket* socket_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_ASYNCSOCKET_H_
