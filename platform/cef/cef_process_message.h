/*
 * Defines the message that the browser and renderer halves of the query router exchange: a name by
 * which the receiver recognises it, and a list whose positions carry the arguments.
 */
#ifndef PLATFORM_CEF_CEF_PROCESS_MESSAGE_H_
#define PLATFORM_CEF_CEF_PROCESS_MESSAGE_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

enum CefProcessId {
  PID_BROWSER,
  PID_RENDERER,
};

// A named message with an argument list, sent between the browser and a renderer process.
class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  CefRefPtr<CefProcessMessage> Copy() const;
  CefString GetName() const { return name_; }
  // Hands out the message's own list, so callers fill it in place after Create.
  CefRefPtr<CefListValue> GetArgumentList() const { return args_; }

 protected:
  CefProcessMessage(CefString name, CefRefPtr<CefListValue> args)
      : name_(std::move(name)), args_(std::move(args)) {}

 private:
  CefString name_;
  CefRefPtr<CefListValue> args_;
};

#endif  // PLATFORM_CEF_CEF_PROCESS_MESSAGE_H_
