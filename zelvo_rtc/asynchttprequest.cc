/*
 * Runs one HTTP request on a kit thread as a chain of posted messages. Start launches at once or
 * after a delay, and LaunchRequest arms the time-out just before the HTTP client starts. A
 * finished transfer reaches OnComplete, which posts MSG_DONE, while a time-out arrives in
 * OnMessage; both paths end in Done. completed_ marks whichever came first, and the reference
 * taken in Start keeps the object alive until Done has signalled.
 */
#include "zelvo_rtc/asynchttprequest.h"

#include "webrtc/base/atomicops.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"

namespace zelvo_rtc {

// The count starts at 1 for the creator, who must Release it even if Start is never called.
AsyncHttpRequest::AsyncHttpRequest(const std::string& agent, rtc::Thread* thread)
    : ref_count_(1),
      thread_(thread),
      retries_(1),
      start_delay_(0),
      port_(80),
      secure_(false),
      timeout_(30000),
      factory_(thread ? thread->socketserver() : nullptr, agent),
      pool_(&factory_),
      http_client_(agent, &pool_),
      error_(0) {
  http_client_.SignalHttpClientComplete.connect(this, &AsyncHttpRequest::OnComplete);
}

AsyncHttpRequest::~AsyncHttpRequest() {
  // Messages still queued for this object would otherwise be dispatched to freed memory.
  if (thread_)
    thread_->Clear(this);
}

int AsyncHttpRequest::AddRef() {
  return rtc::AtomicOps::Increment(&ref_count_);
}

int AsyncHttpRequest::Release() {
  int count = rtc::AtomicOps::Decrement(&ref_count_);
  if (count == 0)
    delete this;
  return count;
}

void AsyncHttpRequest::Start() {
  if (started_) {
    LOG(LS_WARNING) << "AsyncHttpRequest started twice";
    return;
  }
  started_ = true;
  AddRef();  // the running reference, dropped after SignalComplete
  if (start_delay_ < 1)
    LaunchRequest();
  else
    thread_->PostDelayed(start_delay_, this, MSG_LAUNCH_REQUEST);
}

void AsyncHttpRequest::LaunchRequest() {
  factory_.SetProxy(proxy_);
  factory_.SetIgnoreBadCert(false);
  if (secure_)
    factory_.UseSSL(host_.c_str());
  else
    factory_.DisableSSL();
  if (port_ == 80 && (proxy_.type == rtc::PROXY_HTTPS || proxy_.type == rtc::PROXY_UNKNOWN))
    http_client_.set_proxy(proxy_);
  http_client_.set_request_retries(retries_ < 0 ? 0 : retries_);
  http_client_.set_server(rtc::SocketAddress(host_, port_));
  LOG(LS_INFO) << "HttpRequest start: " << host_ << http_client_.request().path;
  thread_->PostDelayed(timeout_, this, MSG_TIMEOUT);
  http_client_.start();
}

void AsyncHttpRequest::OnComplete(rtc::HttpClient* /*client*/, rtc::HttpErrorType error) {
  if (completed_) {
    // The abort of a time-out reports too; it only leaves its error behind.
    error_ = error;
    return;
  }
  completed_ = true;
  error_ = error;
  if (error == rtc::HE_NONE) {
    LOG(LS_INFO) << "HttpRequest completed successfully";
    std::string location;
    if (http_client_.response().hasHeader("Location", &location))
      response_redirect_ = location;
  } else {
    LOG(LS_INFO) << "HttpRequest completed with error: " << error;
  }
  thread_->Clear(this, MSG_TIMEOUT);
  // Posted instead of calling Done here: Done may delete this object while http_client_ is still
  // inside its own signal.
  thread_->Post(this, MSG_DONE);
}

void AsyncHttpRequest::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_LAUNCH_REQUEST:
      LaunchRequest();
      break;
    case MSG_TIMEOUT:
      LOG(LS_INFO) << "HttpRequest timed out";
      // Set before reset(), so that a report caused by the abort takes the early return in
      // OnComplete and posts no second completion.
      completed_ = true;
      http_client_.reset();
      Done();
      break;
    case MSG_DONE:
      Done();
      break;
    default:
      break;
  }
}

void AsyncHttpRequest::Done() {
  thread_->Clear(this, MSG_TIMEOUT);
  thread_->Clear(this, MSG_DONE);
  SignalComplete(this);
  Release();  // the running reference; may delete this
}

}  // namespace zelvo_rtc
