/*
 * Implements a socket wrapper that passes calls inward and events outward. Each call goes straight
 * to socket_ when one is attached and otherwise returns a fixed fallback value. Events travel the
 * other way: Attach connects the four signals of the inner socket to the On*Event handlers, which
 * emit the adapter's own signals. The adapter owns socket_, so it is deleted on replacement and on
 * destruction.
 */
#include "webrtc/base/asyncsocket.h"

namespace rtc {

AsyncSocket::AsyncSocket() {}

AsyncSocket::~AsyncSocket() {}

// socket_ is set to null first because Attach compares it with the new socket and deletes the old
// value.
AsyncSocketAdapter::AsyncSocketAdapter(AsyncSocket* socket) : socket_(nullptr) { Attach(socket); }

AsyncSocketAdapter::~AsyncSocketAdapter() { delete socket_; }

void AsyncSocketAdapter::Attach(AsyncSocket* socket) {
  // Attaching the current socket again must stop here; going on would delete it and then connect
  // to freed memory.
  if (socket_ == socket) return;
  delete socket_;
  socket_ = socket;
  // Attaching null frees the old socket and leaves the adapter on its fallback results.
  if (!socket_) return;
  // These pointers name virtual members, so an override in a subclass receives the event.
  socket_->SignalConnectEvent.connect(this, &AsyncSocketAdapter::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &AsyncSocketAdapter::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncSocketAdapter::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &AsyncSocketAdapter::OnCloseEvent);
}

// Without a wrapped socket every call fails with EBADF rather than crashing.
SocketAddress AsyncSocketAdapter::GetLocalAddress() const {
  return socket_ ? socket_->GetLocalAddress() : SocketAddress();
}
SocketAddress AsyncSocketAdapter::GetRemoteAddress() const {
  return socket_ ? socket_->GetRemoteAddress() : SocketAddress();
}
int AsyncSocketAdapter::Bind(const SocketAddress& addr) {
  return socket_ ? socket_->Bind(addr) : SOCKET_ERROR;
}
int AsyncSocketAdapter::Connect(const SocketAddress& addr) {
  return socket_ ? socket_->Connect(addr) : SOCKET_ERROR;
}
int AsyncSocketAdapter::Send(const void* pv, size_t cb) {
  return socket_ ? socket_->Send(pv, cb) : SOCKET_ERROR;
}
int AsyncSocketAdapter::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  return socket_ ? socket_->SendTo(pv, cb, addr) : SOCKET_ERROR;
}
int AsyncSocketAdapter::Recv(void* pv, size_t cb) {
  return socket_ ? socket_->Recv(pv, cb) : SOCKET_ERROR;
}
int AsyncSocketAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  return socket_ ? socket_->RecvFrom(pv, cb, paddr) : SOCKET_ERROR;
}
int AsyncSocketAdapter::Listen(int backlog) {
  return socket_ ? socket_->Listen(backlog) : SOCKET_ERROR;
}
// The new connection is returned as the inner socket made it, without an adapter around it.
AsyncSocket* AsyncSocketAdapter::Accept(SocketAddress* paddr) {
  return socket_ ? socket_->Accept(paddr) : nullptr;
}
// With nothing attached there is nothing to close, so this reports success where Send or Recv
// would return SOCKET_ERROR.
int AsyncSocketAdapter::Close() { return socket_ ? socket_->Close() : 0; }
int AsyncSocketAdapter::GetError() const { return socket_ ? socket_->GetError() : EBADF; }
void AsyncSocketAdapter::SetError(int error) {
  if (socket_) socket_->SetError(error);
}
Socket::ConnState AsyncSocketAdapter::GetState() const {
  return socket_ ? socket_->GetState() : CS_CLOSED;
}
int AsyncSocketAdapter::GetOption(Option opt, int* value) {
  return socket_ ? socket_->GetOption(opt, value) : SOCKET_ERROR;
}
int AsyncSocketAdapter::SetOption(Option opt, int value) {
  return socket_ ? socket_->SetOption(opt, value) : SOCKET_ERROR;
}

// Listeners receive the adapter as the sender, so what they call on it still passes through any
// subclass overrides.
void AsyncSocketAdapter::OnConnectEvent(AsyncSocket* /*socket*/) { SignalConnectEvent(this); }
void AsyncSocketAdapter::OnReadEvent(AsyncSocket* /*socket*/) { SignalReadEvent(this); }
void AsyncSocketAdapter::OnWriteEvent(AsyncSocket* /*socket*/) { SignalWriteEvent(this); }
void AsyncSocketAdapter::OnCloseEvent(AsyncSocket* /*socket*/, int err) { SignalCloseEvent(this, err); }

}  // namespace rtc
