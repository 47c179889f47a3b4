#ifndef ZELVO_RTC_ASYNCHTTPREQUEST_H_
#define ZELVO_RTC_ASYNCHTTPREQUEST_H_

#include <string>

#include "webrtc/base/httpclient.h"
#include "webrtc/base/messagehandler.h"
#include "webrtc/base/proxyinfo.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/base/sslsocketfactory.h"

namespace rtc {
class Thread;
}

namespace zelvo_rtc {

// One HTTP GET or POST run without blocking on a kit thread, with a time-out; completes exactly
// once through SignalComplete. Reference counted by itself: Start() takes a reference that is
// dropped right after SignalComplete.
// Threading: configure, Start, every socket event, the time-out and SignalComplete happen on
// thread_; only AddRef/Release may be called elsewhere.
class AsyncHttpRequest : public rtc::MessageHandler, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  enum { MSG_TIMEOUT = 1, MSG_DONE = 2, MSG_LAUNCH_REQUEST = 3 };

  AsyncHttpRequest(const std::string& agent, rtc::Thread* thread);
  ~AsyncHttpRequest() override;

  int AddRef();
  int Release();

  void Start();

  rtc::HttpRequestData& request() { return http_client_.request(); }
  rtc::HttpResponseData& response() { return http_client_.response(); }
  rtc::HttpClient& client() { return http_client_; }

  const std::string& host() const { return host_; }
  void set_host(const std::string& host) { host_ = host; }
  int port() const { return port_; }
  void set_port(int port) { port_ = port; }
  bool secure() const { return secure_; }
  void set_secure(bool secure) { secure_ = secure; }
  int timeout() const { return timeout_; }
  void set_timeout(int timeout_ms) { timeout_ = timeout_ms; }
  int retries() const { return retries_; }
  void set_retries(int retries) { retries_ = retries; }
  int start_delay() const { return start_delay_; }
  void set_start_delay(int delay_ms) { start_delay_ = delay_ms; }
  int error() const { return error_; }
  const std::string& response_redirect() const { return response_redirect_; }

  sigslot::signal1<AsyncHttpRequest*, sigslot::single_threaded> SignalComplete;

 protected:
  void OnMessage(rtc::Message* msg) override;

 private:
  void LaunchRequest();
  void OnComplete(rtc::HttpClient* client, rtc::HttpErrorType error);
  void Done();

  volatile int ref_count_;
  rtc::Thread* thread_;
  int retries_;
  int start_delay_;
  rtc::ProxyInfo proxy_;
  std::string host_;
  int port_;
  bool secure_;
  int timeout_;
  rtc::SslSocketFactory factory_;
  rtc::ReuseSocketPool pool_;
  rtc::HttpClient http_client_;
  int error_;
  std::string response_redirect_;
  bool completed_ = false;  // the HTTP client reported, or the time-out fired
  bool started_ = false;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_ASYNCHTTPREQUEST_H_
