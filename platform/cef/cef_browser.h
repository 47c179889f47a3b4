#ifndef PLATFORM_CEF_CEF_BROWSER_H_
#define PLATFORM_CEF_CEF_BROWSER_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_process_message.h"

class CefBrowser;

// One frame of a browser; each loaded page gives the frame a new V8 context.
class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual int64_t GetIdentifier() = 0;
  virtual bool IsMain() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};

// A browser as seen from the renderer process. Called on the renderer's main thread.
class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  // Sends message to the given process; false when it cannot go out.
  virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};

#endif  // PLATFORM_CEF_CEF_BROWSER_H_
