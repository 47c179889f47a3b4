#ifndef PLATFORM_CEF_CEF_MESSAGE_ROUTER_H_
#define PLATFORM_CEF_CEF_MESSAGE_ROUTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/cef/cef_app.h"

// Page queries answered by the browser process. A page calls
//   window.cefQuery({request: "...", persistent: false, onSuccess(response) {}, onFailure(code, message) {}})
// which returns the query id, and window.cefQueryCancel(id).
struct CefMessageRouterConfig {
  CefString js_query_function = "cefQuery";
  CefString js_cancel_function = "cefQueryCancel";
};

// Renderer half. Its calls come from the application's render-process handler, on the renderer's
// main thread.
class CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

  // Queries of context still waiting for an answer.
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) = 0;
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) = 0;
  // True when message was a router reply (and so has been handled).
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};

// Browser half, run by the layer's browser end. One thread at a time.
class CefMessageRouterBrowserSide {
 public:
  // Answers one query; a persistent query may succeed many times until it fails or is cancelled.
  // Calls after the query ended are ignored.
  class Callback : public virtual CefBaseRefCounted {
   public:
    virtual void Success(const CefString& response) = 0;
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  class Handler {
   public:
    virtual ~Handler() = default;
    // Returns true when this handler takes the query and will answer it through callback.
    virtual bool OnQuery(int browser_id, int64_t query_id, const CefString& request, bool persistent,
                         CefRefPtr<Callback> callback) = 0;
    virtual void OnQueryCanceled(int /*browser_id*/, int64_t /*query_id*/) {}
  };

  using Sender = std::function<bool(int browser_id, CefRefPtr<CefProcessMessage> message)>;

  CefMessageRouterBrowserSide(const CefMessageRouterConfig& config, Sender sender);
  ~CefMessageRouterBrowserSide();

  // Handlers are asked in the order added; not owned, and must outlive the router.
  void AddHandler(Handler* handler);
  // True when message belonged to the router.
  bool OnProcessMessageReceived(int browser_id, CefRefPtr<CefProcessMessage> message);

  struct State;

 private:
  CefMessageRouterConfig config_;
  std::vector<Handler*> handlers_;
  std::shared_ptr<State> state_;
};

#endif  // PLATFORM_CEF_CEF_MESSAGE_ROUTER_H_
