#ifndef PLATFORM_CEF_V8_INTERNAL_H_
#define PLATFORM_CEF_V8_INTERNAL_H_

// Private to the layer: the V8 side of the CEF V8 classes. Renderer main thread only.

#include <v8.h>

#include "platform/cef/cef_v8.h"

namespace cef_internal {

// The renderer's isolate; null outside a running renderer.
v8::Isolate* Isolate();
void SetIsolate(v8::Isolate* isolate);

// Drops the handlers of functions the garbage collector has freed. Call between tasks.
void ReleaseCollectedHandlers();

// Drops every V8 handle still held by layer objects, so none outlives the isolate. Objects stay
// alive (other code may hold references) but report themselves invalid.
void ReleaseAllHandles();

// Wraps a V8 value; empty handles give null.
CefRefPtr<CefV8Value> WrapValue(v8::Local<v8::Value> value);
// The V8 value behind a layer value; empty for null or invalid values.
v8::Local<v8::Value> UnwrapValue(const CefRefPtr<CefV8Value>& value);

// The script context of one loaded page in one frame.
class CefV8ContextImpl : public CefV8Context {
 public:
  CefV8ContextImpl(v8::Local<v8::Context> context, CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame);
  ~CefV8ContextImpl() override;

  // Marks the context released: it is no longer valid and its V8 context may be collected.
  void Invalidate();
  v8::Local<v8::Context> GetV8Context();
  static CefRefPtr<CefV8Context> FromV8Context(v8::Local<v8::Context> context);

  bool IsValid() override;
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override;
  bool Enter() override;
  bool Exit() override;
  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

 private:
  v8::Global<v8::Context> context_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  int enter_count_ = 0;
};

}  // namespace cef_internal

#endif  // PLATFORM_CEF_V8_INTERNAL_H_
