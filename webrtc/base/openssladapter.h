#ifndef WEBRTC_BASE_OPENSSLADAPTER_H_
#define WEBRTC_BASE_OPENSSLADAPTER_H_

#include <string>

#include "webrtc/base/asyncsocket.h"
#include "webrtc/base/messagehandler.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace rtc {

// TLS client over a non-blocking AsyncSocket. Verifies the certificate chain against the default
// CA paths (SSL_CERT_FILE / SSL_CERT_DIR honoured) and the host name given to StartSSL, and sends
// it as SNI. Until the handshake is done the user sees no connect event; a failed handshake or
// refused certificate arrives as a close event with an error.
// Threading: owned by and used on the thread whose socket server made the wrapped socket.
class OpenSSLAdapter : public AsyncSocketAdapter, public MessageHandler {
 public:
  explicit OpenSSLAdapter(AsyncSocket* socket);
  ~OpenSSLAdapter() override;

  void SetIgnoreBadCert(bool ignore) { ignore_bad_cert_ = ignore; }
  // Begins TLS with `hostname` as server name: now when the socket is connected, else once it is.
  int StartSSL(const char* hostname, bool restartable);

  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Close() override;
  ConnState GetState() const override;

  // Last verification failure text, for logs and tests ("" when none).
  const std::string& verify_error() const { return verify_error_; }

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnReadEvent(AsyncSocket* socket) override;
  void OnWriteEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int err) override;

 private:
  enum SSLState { SSL_NONE, SSL_WAIT, SSL_CONNECTING, SSL_CONNECTED, SSL_ERROR };

  int BeginSSL();
  // Sets the error and returns false unless the handshake is done.
  bool ReadyForData();
  // Drives a running handshake; true when the event is used up by it (or the socket failed).
  bool HandshakeEvent();
  int ContinueSSL();
  void Error(const char* context, int err);
  void Cleanup();
  void OnMessage(Message* msg) override;

  SSLState state_ = SSL_NONE;
  bool ssl_read_needs_write_ = false;
  bool ssl_write_needs_read_ = false;
  bool ignore_bad_cert_ = false;
  std::string ssl_host_name_;
  std::string verify_error_;
  SSL* ssl_ = nullptr;
  SSL_CTX* ssl_ctx_ = nullptr;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_OPENSSLADAPTER_H_
