/*
 * Runs one HTTP request at a time as a state machine driven by socket events, and keeps finished
 * connections open for later requests. A start resolves the host if needed, borrows a socket from
 * the pool, writes the serialized request and feeds received bytes to the response parser until it
 * reports an end or an error. The socket goes back before the completion signal, since the pool
 * refuses a second one while it holds the first. Reusable sockets move from the pool into a
 * per-thread idle set, where another pool on that thread can pick them up.
 */
#include "webrtc/base/httpclient.h"

#include <errno.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <vector>

#include "webrtc/base/asyncresolver.h"
#include "webrtc/base/asyncsocket.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/openssladapter.h"
#include "webrtc/base/socketfactory.h"
#include "webrtc/base/sslsocketfactory.h"
#include "webrtc/base/thread.h"

namespace rtc {

namespace {
const size_t kReadChunk = 64 * 1024;
}

namespace {

const size_t kMaxIdlePerThread = 8;

// Idle keep-alive connections shared by the pools of one thread, so that consecutive requests to
// one server reuse a connection even though every request has its own pool. Owned by the map
// below; emptied and freed when the thread's queue goes away.
class IdleConnections : public sigslot::has_slots<> {
 public:
  // The lock covers only the map. The returned set is used without it, which works because each
  // thread gets its own. Without a current Thread the result is null and callers go on without
  // reuse.
  static IdleConnections* ForCurrentThread() {
    Thread* thread = Thread::Current();
    if (!thread)
      return nullptr;
    std::lock_guard<std::mutex> lock(Lock());
    IdleConnections*& slot = Map()[thread];
    if (!slot) {
      slot = new IdleConnections(thread);
      thread->SignalQueueDestroyed.connect(slot, &IdleConnections::OnQueueDestroyed);
    }
    return slot;
  }

  // Searches from the oldest entry and passes over sockets that are no longer connected, leaving
  // them in place.
  AsyncSocket* Take(const std::string& key) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->key == key && it->socket->GetState() == Socket::CS_CONNECTED) {
        // Released before the erase, which would otherwise delete the socket along with its entry.
        // The caller becomes the owner.
        AsyncSocket* socket = it->socket.release();
        Unwatch(socket);
        idle_.erase(it);
        return socket;
      }
    }
    return nullptr;
  }

  void Put(const std::string& key, AsyncSocket* socket) {
    // New entries go to the back, so the front is the one idle longest: a ninth socket evicts the
    // first.
    if (idle_.size() >= kMaxIdlePerThread)
      Drop(idle_.begin());
    socket->SignalReadEvent.connect(this, &IdleConnections::OnIdleEvent);
    socket->SignalCloseEvent.connect(this, &IdleConnections::OnIdleClose);
    idle_.push_back(Entry{key, std::unique_ptr<AsyncSocket>(socket)});
  }

 private:
  struct Entry {
    std::string key;
    std::unique_ptr<AsyncSocket> socket;
  };

  explicit IdleConnections(Thread* thread) : thread_(thread) {}

  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<Thread*, IdleConnections*>& Map() {
    static std::map<Thread*, IdleConnections*>* map = new std::map<Thread*, IdleConnections*>();
    return *map;
  }

  void Unwatch(AsyncSocket* socket) {
    socket->SignalReadEvent.disconnect(this);
    socket->SignalCloseEvent.disconnect(this);
  }

  void Drop(std::vector<Entry>::iterator it) {
    AsyncSocket* socket = it->socket.release();
    idle_.erase(it);
    // Disconnected before Close(), so that closing cannot call back into DropSocket() for this
    // socket.
    Unwatch(socket);
    socket->Close();
    // It may be emitting the event that brought us here.
    thread_->Dispose(socket);
  }

  void DropSocket(AsyncSocket* socket) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->socket.get() == socket) {
        Drop(it);
        return;
      }
    }
  }

  // Readable while idle: the server closed it or sent bytes nobody asked for.
  void OnIdleEvent(AsyncSocket* socket) {
    // A one-byte read tells the cases apart. A would-block error is a spurious wakeup and the
    // socket stays; data, end of stream or another error drops it, since stray bytes would be
    // parsed as the start of the next response.
    char byte;
    if (socket->Recv(&byte, 1) < 0 && socket->IsBlocking())
      return;
    DropSocket(socket);
  }

  void OnIdleClose(AsyncSocket* socket, int /*err*/) { DropSocket(socket); }

  // Leaves the map first, so no later lookup can return this object. The sockets are then deleted
  // directly instead of being handed to the queue that is going away. Nothing may touch a member
  // after the final delete.
  void OnQueueDestroyed() {
    {
      std::lock_guard<std::mutex> lock(Lock());
      Map().erase(thread_);
    }
    for (Entry& e : idle_) {
      Unwatch(e.socket.get());
      e.socket->Close();
    }
    idle_.clear();
    delete this;
  }

  Thread* thread_;
  std::vector<Entry> idle_;
};

}  // namespace

ReuseSocketPool::ReuseSocketPool(SocketFactory* factory) : factory_(factory) {}

ReuseSocketPool::~ReuseSocketPool() {
  DropSocket();
}

// Connections are interchangeable only when these strings match. A TLS session belongs to the host
// name it was set up for, so one address and port used with two TLS names gives two keys, and
// neither equals the plain key.
std::string ReuseSocketPool::Key(const SocketAddress& remote) const {
  std::string key = remote.ToString();
  SslSocketFactory* ssl = dynamic_cast<SslSocketFactory*>(factory_);
  if (ssl && ssl->ssl())
    key += "|tls:" + ssl->hostname();
  return key;
}

AsyncSocket* ReuseSocketPool::RequestConnectedSocket(const SocketAddress& remote, int* err,
                                                     bool* reused) {
  *reused = false;
  // Still held from an unfinished request: ReturnConnectedSocket() must come before the next call.
  if (socket_) {
    *err = EBUSY;
    return nullptr;
  }
  IdleConnections* idle = IdleConnections::ForCurrentThread();
  if (AsyncSocket* socket = idle ? idle->Take(Key(remote)) : nullptr) {
    socket_.reset(socket);
    remote_ = remote;
    *reused = true;
    *err = 0;
    return socket;
  }
  if (!factory_) {
    *err = EINVAL;
    return nullptr;
  }
  socket_.reset(factory_->CreateAsyncSocket(remote.family(), SOCK_STREAM));
  if (!socket_) {
    *err = errno ? errno : EINVAL;
    return nullptr;
  }
  // A non-blocking connect returns nonzero while in progress, with IsBlocking() true. Such a
  // socket is handed out anyway, and the caller waits for its connect event.
  if (socket_->Connect(remote) != 0 && !socket_->IsBlocking()) {
    *err = socket_->GetError();
    DropSocket();
    return nullptr;
  }
  remote_ = remote;
  *err = 0;
  return socket_.get();
}

void ReuseSocketPool::ReturnConnectedSocket(AsyncSocket* socket, bool reusable) {
  if (socket != socket_.get())
    return;
  IdleConnections* idle = IdleConnections::ForCurrentThread();
  if (!reusable || !idle || socket_->GetState() != Socket::CS_CONNECTED) {
    DropSocket();
    return;
  }
  // release() leaves socket_ empty, so this pool can serve its next request while the idle set
  // owns the connection.
  idle->Put(Key(remote_), socket_.release());
}

void ReuseSocketPool::DropSocket() {
  if (!socket_)
    return;
  socket_->Close();
  // The socket may be emitting the event that brought us here.
  if (Thread* thread = Thread::Current())
    thread->Dispose(socket_.release());
  else
    socket_.reset();
}

HttpClient::HttpClient(const std::string& agent, ReuseSocketPool* pool)
    : agent_(agent), pool_(pool) {}

// The pool is not owned and must outlive the client, because a socket still held is returned to it
// here.
HttpClient::~HttpClient() {
  if (resolver_)
    resolver_->Destroy(false);
  ReleaseSocket(false);
}

void HttpClient::reset() {
  // Both are sampled before the cleanup overwrites their sources. During name resolution there is
  // no socket yet, so a reset then emits no signal; from kConnecting on it does.
  bool had_connection = socket_ != nullptr;
  bool was_running = state_ != kIdle;
  if (resolver_) {
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
  ReleaseSocket(false);
  state_ = kIdle;
  parser_.reset();
  if (was_running && had_connection)
    SignalHttpClientComplete(this, HE_OPERATION_CANCELLED);
  // Cleared after the signal, so its slot can still read the cancelled request and response.
  request_.clear(true);
  response_.clear(true);
  attempts_ = 0;
}

void HttpClient::start() {
  if (state_ != kIdle) {
    LOG(LS_WARNING) << "HttpClient::start while running";
    return;
  }
  attempts_ = 0;
  if (server_.IsUnresolvedIP()) {
    state_ = kResolving;
    AsyncResolver* resolver = new AsyncResolver();
    resolver_ = resolver;
    resolver->SignalDone.connect(this, &HttpClient::OnResolveResult);
    resolver->Start(server_);
    return;
  }
  Connect();
}

void HttpClient::OnResolveResult(AsyncResolverInterface* resolver) {
  if (resolver != resolver_)
    return;
  SocketAddress resolved;
  // IPv4 is preferred; an IPv6 address is used only when there is no IPv4 one.
  bool ok = resolver->GetResolvedAddress(AF_INET, &resolved) ||
            resolver->GetResolvedAddress(AF_INET6, &resolved);
  int error = resolver->GetError();
  resolver_ = nullptr;
  resolver->Destroy(false);
  if (!ok) {
    LOG(LS_WARNING) << "HttpClient: unable to resolve " << server_.hostname() << " (" << error
                    << ")";
    Complete(HE_CONNECT_FAILED);
    return;
  }
  // Retries go straight to Connect() and use this resolved address without another lookup.
  server_ = resolved;
  Connect();
}

void HttpClient::Connect() {
  ++attempts_;
  // Rebuilt for every attempt: an earlier one may have moved the send offset and left the document
  // at its end.
  if (!PrepareRequest()) {
    Complete(HE_STREAM);
    return;
  }
  int err = 0;
  bool reused = false;
  socket_ = pool_ ? pool_->RequestConnectedSocket(server_, &err, &reused) : nullptr;
  if (!socket_) {
    LOG(LS_WARNING) << "HttpClient: no connection to " << server_.ToString() << " (" << err << ")";
    RetryOrFail(HE_CONNECT_FAILED);
    return;
  }
  socket_->SignalConnectEvent.connect(this, &HttpClient::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &HttpClient::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &HttpClient::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &HttpClient::OnCloseEvent);
  parser_.reset(new HttpResponseParser(&response_, request_.verb == HV_HEAD));
  // An idle connection is already established and will emit no connect event, so sending starts
  // here. A new one waits in kConnecting for OnConnectEvent().
  connected_ = reused;
  if (reused) {
    state_ = kSending;
    Flush();
  } else {
    state_ = kConnecting;
  }
}

bool HttpClient::PrepareRequest() {
  std::string body;
  if (request_.document) {
    request_.document->SetPosition(0);
    char buf[4096];
    for (;;) {
      size_t read = 0;
      int error = 0;
      StreamResult r = request_.document->Read(buf, sizeof(buf), &read, &error);
      // The whole body is gathered in memory because its size must be known for Content-Length. A
      // document that would block counts as failed, like one that reports an error.
      if (r == SR_SUCCESS) {
        body.append(buf, read);
      } else if (r == SR_EOS) {
        break;
      } else {
        return false;
      }
    }
  }
  std::string path = request_.path.empty() ? "/" : request_.path;
  std::string host = server_.hostname().empty() ? server_.HostAsURIString() : server_.hostname();
  // Port 80 is implied and 0 means unset, so both are omitted; port 8080 gives "name:8080".
  if (server_.port() != 80 && server_.port() != 0)
    host += ":" + server_.PortAsString();
  send_buffer_ = std::string(ToString(request_.verb)) + " " + path + " HTTP/1.1\r\n";
  send_buffer_ += "Host: " + host + "\r\n";
  if (!request_.hasHeader("User-Agent", nullptr))
    send_buffer_ += "User-Agent: " + agent_ + "\r\n";
  if (!request_.hasHeader("Accept", nullptr))
    send_buffer_ += "Accept: */*\r\n";
  for (auto it = request_.begin(); it != request_.end(); ++it) {
    // True when the name differs from Content-Length in either direction, ignoring case. A
    // caller's own Content-Length is thus dropped in favour of the one computed from the body.
    if (iless()(it->first, "Content-Length") || iless()("Content-Length", it->first))
      send_buffer_ += it->first + ": " + it->second + "\r\n";
  }
  // A POST or PUT without a document still announces a length of 0, while a GET without one sends
  // no such header.
  if (request_.document || request_.verb == HV_POST || request_.verb == HV_PUT)
    send_buffer_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  send_buffer_ += "\r\n";
  send_buffer_ += body;
  sent_ = 0;
  return true;
}

void HttpClient::OnConnectEvent(AsyncSocket* socket) {
  if (socket != socket_ || state_ != kConnecting)
    return;
  connected_ = true;
  state_ = kSending;
  Flush();
}

void HttpClient::Flush() {
  // Send() may take only a part: if 4000 of 10000 bytes are accepted, the next call starts at
  // offset 4000. When the socket would block, the state stays kSending and OnWriteEvent() resumes
  // from sent_.
  while (sent_ < send_buffer_.size()) {
    int n = socket_->Send(send_buffer_.data() + sent_, send_buffer_.size() - sent_);
    if (n > 0) {
      sent_ += n;
      continue;
    }
    if (socket_->IsBlocking())
      return;
    LOG(LS_WARNING) << "HttpClient: send failed " << socket_->GetError();
    RetryOrFail(HE_SOCKET_ERROR);
    return;
  }
  state_ = kReceiving;
}

void HttpClient::OnWriteEvent(AsyncSocket* socket) {
  if (socket == socket_ && state_ == kSending)
    Flush();
}

void HttpClient::OnReadEvent(AsyncSocket* socket) {
  // Reading is allowed in kSending too, because a server may answer before the whole request is
  // written.
  if (socket != socket_ || (state_ != kReceiving && state_ != kSending))
    return;
  char buf[kReadChunk];
  for (;;) {
    int n = socket_->Recv(buf, sizeof(buf));
    if (n > 0) {
      HttpError error = HE_NONE;
      HttpResponseParser::Result r = parser_->Process(buf, n, &error);
      if (r == HttpResponseParser::kError) {
        LOG(LS_WARNING) << "HttpClient: bad response (" << ToString(error) << ")";
        ReleaseSocket(false);
        Complete(error);
        return;
      }
      if (r == HttpResponseParser::kDone) {
        // Released before Complete(), so a slot that starts the next request finds the pool free
        // and may get this same connection back.
        ReleaseSocket(parser_->keep_alive());
        Complete(HE_NONE);
        return;
      }
      continue;
    }
    if (n == 0) {
      // Zero means the peer closed in order. It takes the same path as a close event, which
      // decides whether the response counts as complete.
      OnCloseEvent(socket_, 0);
      return;
    }
    if (!socket_->IsBlocking())
      OnCloseEvent(socket_, socket_->GetError());
    return;
  }
}

void HttpClient::OnCloseEvent(AsyncSocket* socket, int err) {
  if (socket != socket_ || state_ == kIdle)
    return;
  // Once response bytes have arrived the transfer is not repeated, as part of the body may already
  // be in the document. The parser decides whether the close was a valid end.
  if (parser_ && parser_->started()) {
    HttpError error = HE_NONE;
    HttpResponseParser::Result r = parser_->OnEof(&error);
    ReleaseSocket(false);
    Complete(r == HttpResponseParser::kDone ? HE_NONE : error);
    return;
  }
  OpenSSLAdapter* ssl = dynamic_cast<OpenSSLAdapter*>(socket_);
  if (ssl && !ssl->verify_error().empty()) {
    // A refused certificate will be refused again.
    ReleaseSocket(false);
    Complete(HE_CERTIFICATE_EXPIRED);
    return;
  }
  LOG(LS_INFO) << "HttpClient: connection to " << server_.ToString() << " closed (" << err << ")";
  // Closed before any response byte, as can happen when a server drops an idle connection just as
  // it is reused. The error code depends on whether the connection was ever established.
  RetryOrFail(connected_ ? HE_DISCONNECTED : HE_CONNECT_FAILED);
}

void HttpClient::RetryOrFail(HttpError error) {
  ReleaseSocket(false);
  parser_.reset();
  // attempts_ already counts the failed try. With retries_ at 1, the first failure compares 1 <= 1
  // and connects again; the second compares 2 <= 1 and reports the error, so two tries are made in
  // all.
  if (attempts_ <= retries_) {
    LOG(LS_INFO) << "HttpClient: retrying " << request_.path << " (attempt " << attempts_ + 1
                 << ")";
    Connect();
    return;
  }
  Complete(error);
}

void HttpClient::ReleaseSocket(bool reusable) {
  if (!socket_)
    return;
  AsyncSocket* socket = socket_;
  // Cleared before the pool is called, so an event for the old socket fails the handlers' `socket
  // != socket_` test. The slots are disconnected first because the idle set attaches its own to a
  // reusable socket.
  socket_ = nullptr;
  socket->SignalConnectEvent.disconnect(this);
  socket->SignalReadEvent.disconnect(this);
  socket->SignalWriteEvent.disconnect(this);
  socket->SignalCloseEvent.disconnect(this);
  if (pool_)
    pool_->ReturnConnectedSocket(socket, reusable);
}

void HttpClient::Complete(HttpError error) {
  // Idle before the signal, otherwise a start() from the slot would be refused as still running.
  state_ = kIdle;
  // Emitted last: the slot may reset or restart this client.
  SignalHttpClientComplete(this, error);
}

}  // namespace rtc
