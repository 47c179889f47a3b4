#ifndef ZELVO_CEF_CEF_APP_H_
#define ZELVO_CEF_CEF_APP_H_

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_message_router.h"

namespace zelvo_cef {

extern const char kMemberOnSuccess[];  // "onSuccess"
extern const char kMemberOnFailure[];  // "onFailure"

struct RequestInfo {
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> success_callback;
  CefRefPtr<CefV8Value> failure_callback;
};

// JavaScript -> list entry. False when the value is of a kind lists cannot hold (the entry is
// then left as it was).
bool SetListVal(CefRefPtr<CefListValue> list, int index, CefRefPtr<CefV8Value> value);
// An array as a new list; null for an empty array.
CefRefPtr<CefListValue> V8ToList(CefRefPtr<CefV8Value> array);
// Appends the array's elements after the list's current entries.
void V8ToList(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array);
// Call arguments in order; unconvertible ones are skipped, so null entries collect at the end.
CefRefPtr<CefListValue> ArgsToList(const CefV8ValueList& arguments);
// List entry -> JavaScript; kinds JavaScript pages do not get (and empty lists) give null.
CefRefPtr<CefV8Value> GetListValue(CefRefPtr<CefListValue> list, int index);
CefRefPtr<CefV8Value> ListToV8(CefRefPtr<CefListValue> list);

// The id after last_id: positive, wrapping from INT_MAX to 1, passing ids still pending.
int NextRequestId(int last_id, const std::map<int, RequestInfo>& pending);

// The helper's application: the JavaScript bridge between every page of the renderer and the
// host's browser process. Framework calls arrive on the renderer's main thread only, so nothing
// here is locked; only the reference count is atomic.
class ZVCefApp : public CefApp,
                 public CefRenderProcessHandler,
                 public CefBrowserProcessHandler,
                 public CefV8Handler {
 public:
  ZVCefApp();

  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;

 protected:
  ~ZVCefApp() override;

 public:
  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler
  void OnWebKitInitialized() override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefV8Handler
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

  // CefBrowserProcessHandler
  void OnScheduleMessagePumpWork(int64_t delay_ms) override;

 private:
  using CallbackKey = std::pair<std::string, int>;  // callback name (UTF-8), browser id
  using CallbackEntry = std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>;

  void Invoke(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception);
  void Call(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception);
  void RegisterCallback(const CefV8ValueList& arguments, CefString& exception);
  void OnReply(CefRefPtr<CefListValue> args);
  void OnPushed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message);
  int NextId();

  CefRefPtr<CefMessageRouterRendererSide> message_router_;
  std::map<int, RequestInfo> request_map_;
  std::map<CallbackKey, CallbackEntry> callback_map_;
  mutable std::atomic<int> ref_count_{0};
  int last_request_id_ = 0;
};

}  // namespace zelvo_cef

#endif  // ZELVO_CEF_CEF_APP_H_
