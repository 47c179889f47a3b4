#ifndef PLATFORM_CEF_CEF_APP_H_
#define PLATFORM_CEF_CEF_APP_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_v8.h"

class CefSchemeRegistrar;

// Supplies localized strings and resources; the layer's renderer asks for none, so it has no hooks.
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};

// Renderer-process events. Called on the renderer's main thread, with a V8 handle scope open.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnWebKitInitialized() {}
  // Called with context entered, before any script of the page runs.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefV8Context> /*context*/) {}
  // Called while context is still valid; it becomes invalid right after.
  virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 CefRefPtr<CefV8Context> /*context*/) {}
  // Returns true when the message was handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefProcessId /*source_process*/,
                                        CefRefPtr<CefProcessMessage> /*message*/) {
    return false;
  }
};

// Browser-process events; the layer's renderer never calls them.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnContextInitialized() {}
  virtual void OnScheduleMessagePumpWork(int64_t /*delay_ms*/) {}
};

// The application's hooks into every process.
class CefApp : public virtual CefBaseRefCounted {
 public:
  // process_type is empty for the browser process.
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// Runs a sub-process selected by the "--type" switch and returns its exit code once it ends, or
// -1 at once for the browser process (no "--type"). A renderer ("--type=renderer") talks to its
// browser process over the socket whose descriptor "--ipc-fd" names; "--js-flags" go to V8.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

#endif  // PLATFORM_CEF_CEF_APP_H_
