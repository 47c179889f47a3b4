#ifndef WEBRTC_BASE_SSLSOCKETFACTORY_H_
#define WEBRTC_BASE_SSLSOCKETFACTORY_H_

#include <string>

#include "webrtc/base/proxyinfo.h"
#include "webrtc/base/socketfactory.h"

namespace rtc {

// Makes sockets through another factory (normally the thread's socket server) and, after
// UseSSL(server_name), wraps each new stream socket in a verifying TLS client for that name.
// Proxies: only direct connections are made (no proxy protocol is spoken).
// Threading: use on the thread of the underlying factory.
class SslSocketFactory : public SocketFactory {
 public:
  SslSocketFactory(SocketFactory* factory, const std::string& user_agent);
  ~SslSocketFactory() override;

  void SetAutoDetectProxy() { autodetect_proxy_ = true; }
  void SetForceConnect(bool force) { force_connect_ = force; }
  void SetProxy(const ProxyInfo& proxy) {
    autodetect_proxy_ = false;
    proxy_ = proxy;
  }
  const ProxyInfo& proxy() const { return proxy_; }
  // Verification stays on unless a caller turns it off explicitly.
  void SetIgnoreBadCert(bool ignore) { ignore_bad_cert_ = ignore; }
  void UseSSL(const char* hostname) { hostname_ = hostname ? hostname : ""; use_ssl_ = true; }
  void DisableSSL() { use_ssl_ = false; }
  bool ssl() const { return use_ssl_; }
  const std::string& hostname() const { return hostname_; }

  using SocketFactory::CreateAsyncSocket;
  using SocketFactory::CreateSocket;
  Socket* CreateSocket(int family, int type) override;
  AsyncSocket* CreateAsyncSocket(int family, int type) override;

 private:
  SocketFactory* factory_;
  std::string agent_;
  bool autodetect_proxy_ = false;
  bool force_connect_ = false;
  ProxyInfo proxy_;
  bool use_ssl_ = false;
  bool ignore_bad_cert_ = false;
  std::string hostname_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_SSLSOCKETFACTORY_H_
