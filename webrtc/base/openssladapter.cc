/*
 * Runs a TLS client over a non-blocking socket by giving OpenSSL a BIO that calls the socket's own
 * Send and Recv. StartSSL begins at once or waits for the connect event; BeginSSL then builds the
 * context and session, and later read or write events drive ContinueSSL until the handshake ends
 * and the connect event is passed up. state_ decides what calls and events do: in SSL_NONE data
 * passes straight through, in SSL_CONNECTED it goes through SSL_write and SSL_read. Close frees
 * the session and returns to SSL_NONE.
 */
#include "webrtc/base/openssladapter.h"

#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "webrtc/base/ipaddress.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/ssladapter.h"
#include "webrtc/base/thread.h"

namespace rtc {

namespace {

const uint32_t kMsgPendingRead = 1;

// A BIO that reads and writes the wrapped non-blocking socket directly.
int SocketBioWrite(BIO* b, const char* in, int inl) {
  AsyncSocket* socket = static_cast<AsyncSocket*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  int result = socket->Send(in, inl);
  if (result > 0)
    return result;
  // The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full socket buffer
  // would look like a broken connection.
  if (socket->IsBlocking())
    BIO_set_retry_write(b);
  return -1;
}

int SocketBioRead(BIO* b, char* out, int outl) {
  AsyncSocket* socket = static_cast<AsyncSocket*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  int result = socket->Recv(out, outl);
  if (result > 0)
    return result;
  if (result < 0 && socket->IsBlocking()) {
    BIO_set_retry_read(b);
    return -1;
  }
  // 0 means the peer closed the stream, and it goes up without a retry flag so that OpenSSL sees
  // an end and not a pause.
  return result == 0 ? 0 : -1;
}

long SocketBioCtrl(BIO* /*b*/, int cmd, long /*num*/, void* /*ptr*/) {
  switch (cmd) {
    // OpenSSL flushes its BIO during the handshake and needs success back; nothing is buffered
    // here, so there is nothing to do.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int SocketBioCreate(BIO* b) {
  // OpenSSL refuses to read or write through a BIO that is not marked initialised.
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static std::once_flag once;
  static BIO_METHOD* method = nullptr;
  // Built on first use by whichever thread comes first, then shared by all adapters for the life
  // of the process.
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_TYPE_SOURCE_SINK | BIO_get_new_index(), "async socket");
    BIO_meth_set_write(method, SocketBioWrite);
    BIO_meth_set_read(method, SocketBioRead);
    BIO_meth_set_ctrl(method, SocketBioCtrl);
    BIO_meth_set_create(method, SocketBioCreate);
  });
  return method;
}

}  // namespace

bool InitializeSSL() {
  return OPENSSL_init_ssl(0, nullptr) == 1;
}

bool CleanupSSL() {
  // OpenSSL 3 frees its global state at exit by itself.
  return true;
}

OpenSSLAdapter::OpenSSLAdapter(AsyncSocket* socket) : AsyncSocketAdapter(socket) {
  InitializeSSL();
}

OpenSSLAdapter::~OpenSSLAdapter() {
  Cleanup();
}

int OpenSSLAdapter::StartSSL(const char* hostname, bool /*restartable*/) {
  // A second start is refused until Close has put the state back to SSL_NONE.
  if (state_ != SSL_NONE)
    return -1;
  ssl_host_name_ = hostname ? hostname : "";
  // Set before the connection is checked, so that OnConnectEvent later finds SSL_WAIT and begins
  // the handshake.
  state_ = SSL_WAIT;
  if (socket_->GetState() != Socket::CS_CONNECTED)
    return 0;
  int err = BeginSSL();
  if (err != 0) {
    // The failure reaches the user twice: as a close event and as the return value.
    Error("BeginSSL", err);
    return err;
  }
  return 0;
}

// Returns 0 when the handshake is done or still running. The early error returns leave ssl_ctx_
// and ssl_ set, for Cleanup to free.
int OpenSSLAdapter::BeginSSL() {
  ssl_ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ssl_ctx_)
    return -1;
  SSL_CTX_set_min_proto_version(ssl_ctx_, TLS1_2_VERSION);
  // Honours SSL_CERT_FILE / SSL_CERT_DIR, read now, so a test may point them at its own CA.
  SSL_CTX_set_default_verify_paths(ssl_ctx_);
  SSL_CTX_set_verify(ssl_ctx_, ignore_bad_cert_ ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  // Partial writes let Send report fewer bytes than asked. The moving buffer lets a caller repeat
  // a blocked Send from another address, which OpenSSL would otherwise reject as a bad retry.
  SSL_CTX_set_mode(ssl_ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  ssl_ = SSL_new(ssl_ctx_);
  if (!ssl_)
    return -1;
  BIO* bio = BIO_new(SocketBioMethod());
  if (!bio)
    return -1;
  BIO_set_data(bio, socket_);
  // The session takes over the BIO, so SSL_free releases it too; the socket behind it is not owned
  // by the BIO.
  SSL_set_bio(ssl_, bio, bio);
  if (!ssl_host_name_.empty()) {
    IPAddress ip;
    // SNI carries host names only, so a literal IP address is not sent; it is checked against the
    // certificate's IP entries instead of its DNS names.
    bool literal = IPFromString(ssl_host_name_, &ip);
    if (!literal)
      SSL_set_tlsext_host_name(ssl_, ssl_host_name_.c_str());
    if (!ignore_bad_cert_) {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
      // A wildcard must fill its whole label: "*" matches, "w*" does not.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, ssl_host_name_.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, ssl_host_name_.c_str(), 0);
      if (ok != 1)
        return -1;
    }
  }
  // Set before ContinueSSL, which may reach SSL_CONNECTED at once; the other order would overwrite
  // that.
  state_ = SSL_CONNECTING;
  return ContinueSSL();
}

int OpenSSLAdapter::ContinueSSL() {
  // Resumes the handshake where the last call stopped, so it can be repeated on each socket event.
  int code = SSL_connect(ssl_);
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      // Changed before the event goes out, because a user who sends from the connect handler must
      // already pass ReadyForData.
      state_ = SSL_CONNECTED;
      AsyncSocketAdapter::OnConnectEvent(this);
      return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return 0;
    default: {
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK)
        verify_error_ = X509_verify_cert_error_string(verify);
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
      LOG(LS_WARNING) << "TLS handshake with " << ssl_host_name_ << " failed: " << buf
                      << (verify_error_.empty() ? "" : ", certificate: ") << verify_error_;
      // The error queue belongs to the thread and SSL_get_error consults it, so a leftover entry
      // could make a later, good call look failed.
      ERR_clear_error();
      // A refused certificate gives ECONNREFUSED whatever the code; otherwise a code of 0 gives
      // ECONNRESET and a negative one EPROTO.
      return verify != X509_V_OK ? ECONNREFUSED : (code == 0 ? ECONNRESET : EPROTO);
    }
  }
}

void OpenSSLAdapter::Error(const char* context, int err) {
  LOG(LS_WARNING) << "OpenSSLAdapter::Error(" << context << ", " << err << ")";
  // Set before the close event, so a Send or Recv from its handler gets ENOTCONN. The session
  // stays allocated until Close or destruction.
  state_ = SSL_ERROR;
  SetError(err);
  AsyncSocketAdapter::OnCloseEvent(this, err);
}

void OpenSSLAdapter::Cleanup() {
  // Drops a kMsgPendingRead still in the queue, which would otherwise announce data of a session
  // about to be freed.
  if (Thread* t = Thread::Current())
    t->Clear(this);
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_ctx_) {
    SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = nullptr;
  }
}

int OpenSSLAdapter::Connect(const SocketAddress& addr) {
  return AsyncSocketAdapter::Connect(addr);
}

bool OpenSSLAdapter::ReadyForData() {
  if (state_ == SSL_CONNECTED)
    return true;
  // EWOULDBLOCK tells the caller to wait for an event; ENOTCONN, the answer in SSL_ERROR, says
  // that none will help.
  SetError((state_ == SSL_WAIT || state_ == SSL_CONNECTING) ? EWOULDBLOCK : ENOTCONN);
  return false;
}

int OpenSSLAdapter::Send(const void* pv, size_t cb) {
  if (state_ == SSL_NONE)
    return AsyncSocketAdapter::Send(pv, cb);
  if (!ReadyForData())
    return -1;
  if (cb == 0)
    return 0;
  ssl_write_needs_read_ = false;
  // SSL_write takes an int: a request for 3000000000 bytes offers 2147483647, and the return value
  // tells the caller where to go on.
  int len = cb > 0x7fffffff ? 0x7fffffff : static_cast<int>(cb);
  int code = SSL_write(ssl_, pv, len);
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      return code;
    case SSL_ERROR_WANT_READ:
      // The write can go on only after incoming data, so OnReadEvent uses this flag to raise a
      // write event as well.
      ssl_write_needs_read_ = true;
      SetError(EWOULDBLOCK);
      return -1;
    case SSL_ERROR_WANT_WRITE:
      SetError(EWOULDBLOCK);
      return -1;
    default:
      ERR_clear_error();
      SetError(EPIPE);
      return -1;
  }
}

int OpenSSLAdapter::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  // The TLS session has a single peer, so any other address is refused.
  if (socket_->GetState() == Socket::CS_CONNECTED && addr == socket_->GetRemoteAddress())
    return Send(pv, cb);
  SetError(ENOTCONN);
  return -1;
}

int OpenSSLAdapter::Recv(void* pv, size_t cb) {
  if (state_ == SSL_NONE)
    return AsyncSocketAdapter::Recv(pv, cb);
  if (!ReadyForData())
    return -1;
  if (cb == 0)
    return 0;
  ssl_read_needs_write_ = false;
  int len = cb > 0x7fffffff ? 0x7fffffff : static_cast<int>(cb);
  int code = SSL_read(ssl_, pv, len);
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      // Decrypted bytes left inside OpenSSL raise no socket event: announce them ourselves.
      if (SSL_pending(ssl_) > 0) {
        // Reading 1000 bytes of a 4000-byte record leaves 3000 pending. The event is posted, not
        // raised here, so the caller leaves Recv before being told to read again.
        if (Thread* t = Thread::Current())
          t->Post(this, kMsgPendingRead);
      }
      return code;
    case SSL_ERROR_WANT_READ:
      SetError(EWOULDBLOCK);
      return -1;
    case SSL_ERROR_WANT_WRITE:
      ssl_read_needs_write_ = true;
      SetError(EWOULDBLOCK);
      return -1;
    // The peer ended the TLS stream in order, reported as 0 like the end of a plain stream.
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      ERR_clear_error();
      SetError(ECONNRESET);
      return -1;
  }
}

int OpenSSLAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  if (socket_->GetState() == Socket::CS_CONNECTED) {
    int ret = Recv(pv, cb);
    if (paddr)
      *paddr = GetRemoteAddress();
    return ret;
  }
  SetError(ENOTCONN);
  return -1;
}

int OpenSSLAdapter::Close() {
  Cleanup();
  state_ = SSL_NONE;
  return AsyncSocketAdapter::Close();
}

Socket::ConnState OpenSSLAdapter::GetState() const {
  ConnState state = socket_->GetState();
  // The socket is connected but TLS is not, so the user is told to keep waiting.
  if (state == CS_CONNECTED && (state_ == SSL_WAIT || state_ == SSL_CONNECTING))
    state = CS_CONNECTING;
  return state;
}

void OpenSSLAdapter::OnMessage(Message* msg) {
  // The state is tested again because an error may have come between the post and its delivery.
  if (msg->message_id == kMsgPendingRead && state_ == SSL_CONNECTED)
    AsyncSocketAdapter::OnReadEvent(this);
}

void OpenSSLAdapter::OnConnectEvent(AsyncSocket* socket) {
  if (state_ != SSL_WAIT) {
    AsyncSocketAdapter::OnConnectEvent(socket);
    return;
  }
  int err = BeginSSL();
  if (err != 0)
    Error("BeginSSL", err);
}

bool OpenSSLAdapter::HandshakeEvent() {
  if (state_ == SSL_CONNECTING) {
    if (int err = ContinueSSL())
      Error("ContinueSSL", err);
    return true;
  }
  // Outside a handshake, events pass only in SSL_CONNECTED; in SSL_WAIT and SSL_ERROR they are
  // swallowed.
  return state_ != SSL_CONNECTED;
}

void OpenSSLAdapter::OnReadEvent(AsyncSocket* socket) {
  if (state_ == SSL_NONE) {
    AsyncSocketAdapter::OnReadEvent(socket);
    return;
  }
  if (HandshakeEvent())
    return;
  if (ssl_write_needs_read_)
    AsyncSocketAdapter::OnWriteEvent(socket);
  AsyncSocketAdapter::OnReadEvent(socket);
}

void OpenSSLAdapter::OnWriteEvent(AsyncSocket* socket) {
  if (state_ == SSL_NONE) {
    AsyncSocketAdapter::OnWriteEvent(socket);
    return;
  }
  if (HandshakeEvent())
    return;
  // Mirror of the case in OnReadEvent: a stalled SSL_read was waiting for room to write, so this
  // event is its cue to retry.
  if (ssl_read_needs_write_)
    AsyncSocketAdapter::OnReadEvent(socket);
  AsyncSocketAdapter::OnWriteEvent(socket);
}

void OpenSSLAdapter::OnCloseEvent(AsyncSocket* socket, int err) {
  AsyncSocketAdapter::OnCloseEvent(socket, err);
}

}  // namespace rtc
