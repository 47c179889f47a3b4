/*
 * Creates sockets through the wrapped factory and, when TLS is on, puts a TLS client around each
 * new asynchronous stream socket before handing it out.
 */
#include "webrtc/base/sslsocketfactory.h"

#include <sys/socket.h>

#include "webrtc/base/openssladapter.h"

namespace rtc {

SslSocketFactory::SslSocketFactory(SocketFactory* factory, const std::string& user_agent)
    : factory_(factory), agent_(user_agent) {}

SslSocketFactory::~SslSocketFactory() = default;

Socket* SslSocketFactory::CreateSocket(int family, int type) {
  // Blocking sockets are only ever plain ones.
  return factory_ ? factory_->CreateSocket(family, type) : nullptr;
}

AsyncSocket* SslSocketFactory::CreateAsyncSocket(int family, int type) {
  if (!factory_)
    return nullptr;
  AsyncSocket* socket = factory_->CreateAsyncSocket(family, type);
  if (!socket || !use_ssl_ || type != SOCK_STREAM)
    return socket;
  // The certificate setting is applied before StartSSL. If StartSSL fails the caller gets null,
  // never the unencrypted socket.
  OpenSSLAdapter* ssl = new OpenSSLAdapter(socket);
  ssl->SetIgnoreBadCert(ignore_bad_cert_);
  if (ssl->StartSSL(hostname_.c_str(), true) != 0) {
    delete ssl;
    return nullptr;
  }
  return ssl;
}

}  // namespace rtc
