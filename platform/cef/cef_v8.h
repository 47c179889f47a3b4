#ifndef PLATFORM_CEF_CEF_V8_H_
#define PLATFORM_CEF_CEF_V8_H_

#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_string.h"

// All V8 objects of the layer belong to the renderer's main thread and its single isolate; they
// must be used there only, and only while the renderer runs.

class CefV8Value;
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

enum cef_v8_propertyattribute_t {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};

// A point in time, kept as milliseconds since 1970-01-01 UTC.
struct CefTime {
  double epoch_ms = 0;
  void SetDoubleT(double seconds) { epoch_ms = seconds * 1000.0; }
  double GetDoubleT() const { return epoch_ms / 1000.0; }
  // Whole seconds; the fraction is dropped. An invalid date gives 0.
  time_t GetTimeT() const { return std::isfinite(epoch_ms) ? static_cast<time_t>(epoch_ms / 1000.0) : 0; }
};

// Native implementation of functions made with CefV8Value::CreateFunction.
class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  // Setting exception makes the call throw an Error with that text; retval, when set, is the
  // function's result. Returns true when the call was handled.
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

// An exception caught from a function call.
class CefV8Exception : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefV8Exception> Create(const CefString& message);
  CefString GetMessage() const { return message_; }

 protected:
  explicit CefV8Exception(CefString message) : message_(std::move(message)) {}

 private:
  CefString message_;
};

// A frame's script context. A released context stays an object but is no longer valid.
class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context of the running script or of the innermost Enter(); null when there is none.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  static CefRefPtr<CefV8Context> GetEnteredContext();
  static bool InContext();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
  // Enter and Exit nest; every successful Enter needs one Exit.
  virtual bool Enter() = 0;
  virtual bool Exit() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};

// A JavaScript value. Creating values needs a current context.
class CefV8Value : public virtual CefBaseRefCounted {
 public:
  using PropertyAttribute = cef_v8_propertyattribute_t;

  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateDate(const CefTime& date);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // Only plain objects: accessors and interceptors are not supported and must be null.
  static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefBaseRefCounted> accessor,
                                            CefRefPtr<CefBaseRefCounted> interceptor);
  static CefRefPtr<CefV8Value> CreateArray(int length);
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  virtual bool IsDouble() = 0;
  virtual bool IsDate() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsFunction() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  virtual bool GetBoolValue() = 0;
  virtual int32_t GetIntValue() = 0;
  virtual uint32_t GetUIntValue() = 0;
  virtual double GetDoubleValue() = 0;
  virtual CefTime GetDateValue() = 0;
  virtual CefString GetStringValue() = 0;

  // Object members. A missing member reads as undefined; null means the read itself failed.
  virtual bool HasValue(const CefString& key) = 0;
  virtual bool HasValue(int index) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  virtual int GetArrayLength() = 0;

  virtual CefString GetFunctionName() = 0;
  // Calls the function with object as this (the global when null). Returns null when the call
  // threw; the exception is then kept on this value.
  virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                const CefV8ValueList& arguments) = 0;
  virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                           CefRefPtr<CefV8Value> object,
                                                           const CefV8ValueList& arguments) = 0;
  virtual bool HasException() = 0;
  virtual CefRefPtr<CefV8Exception> GetException() = 0;
  virtual bool ClearException() = 0;
};

#endif  // PLATFORM_CEF_CEF_V8_H_
