#ifndef WEBRTC_BASE_HTTPCLIENT_H_
#define WEBRTC_BASE_HTTPCLIENT_H_

#include <memory>
#include <string>

#include "webrtc/base/httpcommon.h"
#include "webrtc/base/proxyinfo.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/base/socketaddress.h"

namespace rtc {

class AsyncResolverInterface;
class AsyncSocket;
class SocketFactory;

// Hands out one connection at a time. A connection left reusable by its response goes to an idle
// set shared by every pool of the thread, so the next request to the same server (and TLS name)
// takes it over instead of connecting anew. Threading: the thread of the socket factory.
class ReuseSocketPool {
 public:
  explicit ReuseSocketPool(SocketFactory* factory);
  ~ReuseSocketPool();

  // A socket connected or connecting to `remote`, owned by the pool; `reused` tells whether it is
  // an idle connection of an earlier request. Null (with `err`) when none can be made.
  AsyncSocket* RequestConnectedSocket(const SocketAddress& remote, int* err, bool* reused);
  // Gives the socket back; `reusable` keeps it open for a later request.
  void ReturnConnectedSocket(AsyncSocket* socket, bool reusable);

 private:
  std::string Key(const SocketAddress& remote) const;
  void DropSocket();

  SocketFactory* factory_;
  std::unique_ptr<AsyncSocket> socket_;
  SocketAddress remote_;
};

// One HTTP/1.1 transfer at a time over a ReuseSocketPool: GET/POST with headers, request body from
// request().document, response body into response().document (Content-Length, chunked or
// close-delimited). A transfer whose connection failed before any response byte is repeated up to
// request_retries() times. Redirects are reported, not followed.
// Threading: made, started, reset and completed on the thread of the pool's socket factory.
class HttpClient : public sigslot::has_slots<> {
 public:
  HttpClient(const std::string& agent, ReuseSocketPool* pool);
  ~HttpClient() override;

  void set_server(const SocketAddress& address) { server_ = address; }
  const SocketAddress& server() const { return server_; }
  // Accepted for the kit's interface; connections are always direct.
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  void set_request_retries(size_t retries) { retries_ = retries; }
  size_t request_retries() const { return retries_; }
  const std::string& agent() const { return agent_; }

  HttpRequestData& request() { return request_; }
  const HttpRequestData& request() const { return request_; }
  HttpResponseData& response() { return response_; }
  const HttpResponseData& response() const { return response_; }

  // Aborts a running transfer (reported as HE_OPERATION_CANCELLED once a connection existed),
  // then clears the request, the response and both documents.
  void reset();
  void start();
  bool running() const { return state_ != kIdle; }

  sigslot::signal2<HttpClient*, HttpErrorType> SignalHttpClientComplete;

 private:
  enum State { kIdle, kResolving, kConnecting, kSending, kReceiving };

  void OnResolveResult(AsyncResolverInterface* resolver);
  void Connect();
  bool PrepareRequest();
  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int err);
  void Flush();
  // Repeats the transfer when allowed, else completes with `error`.
  void RetryOrFail(HttpError error);
  void ReleaseSocket(bool reusable);
  void Complete(HttpError error);

  std::string agent_;
  ReuseSocketPool* pool_;
  SocketAddress server_;
  ProxyInfo proxy_;
  size_t retries_ = 1;
  size_t attempts_ = 0;
  HttpRequestData request_;
  HttpResponseData response_;
  State state_ = kIdle;
  AsyncResolverInterface* resolver_ = nullptr;
  AsyncSocket* socket_ = nullptr;  // owned by pool_
  bool connected_ = false;
  std::string send_buffer_;
  size_t sent_ = 0;
  std::unique_ptr<HttpResponseParser> parser_;
};

}  // namespace rtc

#endif  // WEBRTC_BASE_HTTPCLIENT_H_
