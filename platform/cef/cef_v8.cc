/*
 * Puts V8 behind the layer's reference-counted values, contexts and functions. A wrapped value
 * holds a persistent handle; its operations open a handle scope, check that the handle is still
 * usable and report failure by their result instead of throwing. Script enters native code through
 * InvokeHandler, and native code calls script through ExecuteFunctionWithContext. SetIsolate must
 * come before any other use, and ReleaseAllHandles must run while the isolate is still alive. The
 * shared tables have no locks, so all of this belongs on one thread.
 */
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/cef/v8_internal.h"

namespace cef_internal {
namespace {

// Embedder-data slot of a V8 context that points back to its CefV8ContextImpl. The constructor,
// Invalidate and FromV8Context must use the same index.
constexpr int kContextSlot = 1;

// Null until SetIsolate is called. Values and contexts test it in IsValid, so they all turn
// invalid when it is set back to null.
v8::Isolate* g_isolate = nullptr;

// Layer objects holding V8 handles, so the shutdown can drop them before the isolate goes.
class HandleOwner {
 public:
  // Registration follows the object's lifetime, so the set holds no pointer to a destroyed
  // wrapper.
  HandleOwner() { Owners().insert(this); }
  virtual ~HandleOwner() { Owners().erase(this); }
  virtual void DropHandle() = 0;
  static std::set<HandleOwner*>& Owners() {
    static std::set<HandleOwner*> owners;
    return owners;
  }
};

// Native side of one function made by CreateFunction; deleted when V8 collects the function, or
// at shutdown.
struct FunctionHolder {
  CefString name;
  CefRefPtr<CefV8Handler> handler;
  // Made weak by CreateFunction, so it does not keep the function alive.
  v8::Global<v8::Function> function;

  static std::set<FunctionHolder*>& All() {
    static std::set<FunctionHolder*> all;
    return all;
  }
  // Handlers of collected functions, released at the next safe point: dropping one can run
  // arbitrary release code, which must not happen inside the garbage collector.
  static std::vector<CefRefPtr<CefV8Handler>>& Collected() {
    static std::vector<CefRefPtr<CefV8Handler>> collected;
    return collected;
  }
  static void OnCollected(const v8::WeakCallbackInfo<FunctionHolder>& info) {
    FunctionHolder* holder = info.GetParameter();
    // V8 requires a weak handle to be reset inside its own callback.
    holder->function.Reset();
    All().erase(holder);
    Collected().push_back(std::move(holder->handler));
    delete holder;
  }
};

// Gives the empty string, not an empty handle, when the text is too long or V8 cannot create it.
// The size check also keeps the cast to int in range.
v8::Local<v8::String> NewString(v8::Isolate* isolate, const std::string& s) {
  v8::Local<v8::String> out;
  if (s.size() > static_cast<size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromUtf8(isolate, s.data(), v8::NewStringType::kNormal, static_cast<int>(s.size()))
           .ToLocal(&out)) {
    return v8::String::Empty(isolate);
  }
  return out;
}

// Applies JavaScript string conversion, which can run an object's toString; a failed conversion
// gives an empty result. Passing the length keeps embedded zero characters.
std::string ToUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value utf8(isolate, value);
  return *utf8 ? std::string(*utf8, static_cast<size_t>(utf8.length())) : std::string();
}

// JavaScript's ToUint32: modulo 2^32, non-finite values give 0.
uint32_t ToUint32(double d) {
  if (!std::isfinite(d)) return 0;
  // fmod keeps the sign of its input, so negatives need the shift below: -1 becomes 4294967295,
  // while 4294967297.5 is cut to 4294967297 and gives 1.
  double m = std::fmod(std::trunc(d), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

// The context to run object operations in: the current one, else the object's own.
v8::Local<v8::Context> ContextFor(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (isolate->InContext()) return isolate->GetCurrentContext();
  v8::Local<v8::Context> context;
  if (value->IsObject() && value.As<v8::Object>()->GetCreationContext().ToLocal(&context)) return context;
  return v8::Local<v8::Context>();
}

class CefV8ValueImpl : public CefV8Value, public HandleOwner {
 public:
  CefV8ValueImpl(v8::Isolate* isolate, v8::Local<v8::Value> value) : handle_(isolate, value) {}

  // The caller must have a handle scope open. The result is empty once DropHandle has run.
  v8::Local<v8::Value> Get() const {
    return handle_.IsEmpty() ? v8::Local<v8::Value>() : handle_.Get(g_isolate);
  }
  void DropHandle() override { handle_.Reset(); }

  bool IsValid() override { return g_isolate && !handle_.IsEmpty(); }
  bool IsUndefined() override { return Test(&v8::Value::IsUndefined); }
  bool IsNull() override { return Test(&v8::Value::IsNull); }
  bool IsBool() override { return Test(&v8::Value::IsBoolean); }
  bool IsInt() override { return Test(&v8::Value::IsInt32); }
  bool IsUInt() override { return Test(&v8::Value::IsUint32); }
  // True for whole numbers too: 3 passes IsInt, IsUInt and IsDouble alike.
  bool IsDouble() override { return Test(&v8::Value::IsNumber); }
  bool IsDate() override { return Test(&v8::Value::IsDate); }
  bool IsString() override { return Test(&v8::Value::IsString); }
  bool IsObject() override { return Test(&v8::Value::IsObject); }
  bool IsArray() override { return Test(&v8::Value::IsArray); }
  bool IsFunction() override { return Test(&v8::Value::IsFunction); }
  bool IsSame(CefRefPtr<CefV8Value> that) override {
    if (!IsValid() || !that || !that->IsValid()) return false;
    v8::HandleScope scope(g_isolate);
    // Compares as === does, so two equal strings are the same value and NaN is not the same as
    // itself.
    return Get()->StrictEquals(UnwrapValue(that));
  }

  // JavaScript truthiness, not a type check: a non-empty string gives true.
  bool GetBoolValue() override {
    if (!IsValid()) return false;
    v8::HandleScope scope(g_isolate);
    return Get()->BooleanValue(g_isolate);
  }
  // Wraps modulo 2^32 into the signed range, so 4294967295 gives -1. Anything but a number gives
  // 0, so the string "12" is not parsed.
  int32_t GetIntValue() override { return static_cast<int32_t>(ToUint32(NumberOrZero())); }
  uint32_t GetUIntValue() override { return ToUint32(NumberOrZero()); }
  double GetDoubleValue() override { return NumberOrZero(); }
  CefTime GetDateValue() override {
    CefTime t;
    if (!IsDate()) return t;
    v8::HandleScope scope(g_isolate);
    t.epoch_ms = Get().As<v8::Date>()->ValueOf();
    return t;
  }
  CefString GetStringValue() override {
    if (!IsString()) return CefString();
    v8::HandleScope scope(g_isolate);
    return ToUtf8(g_isolate, Get());
  }

  // True for an inherited property, and for one whose value is undefined.
  bool HasValue(const CefString& key) override {
    return WithObject(false, [&](v8::Local<v8::Context> ctx, v8::Local<v8::Object> obj) {
      return obj->Has(ctx, NewString(g_isolate, key.ToString())).FromMaybe(false);
    });
  }
  bool HasValue(int index) override {
    if (index < 0) return false;
    return WithObject(false, [&](v8::Local<v8::Context> ctx, v8::Local<v8::Object> obj) {
      return obj->Has(ctx, static_cast<uint32_t>(index)).FromMaybe(false);
    });
  }
  // A missing property comes back as a wrapped undefined. Null means that this is not a usable
  // object or that the read threw.
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    return WithObject(CefRefPtr<CefV8Value>(), [&](v8::Local<v8::Context> ctx, v8::Local<v8::Object> obj) {
      return Read(obj->Get(ctx, NewString(g_isolate, key.ToString())));
    });
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    if (index < 0) return nullptr;
    return WithObject(CefRefPtr<CefV8Value>(), [&](v8::Local<v8::Context> ctx, v8::Local<v8::Object> obj) {
      return Read(obj->Get(ctx, static_cast<uint32_t>(index)));
    });
  }
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) override {
    return WithObject(false, [&](v8::Local<v8::Context> ctx, v8::Local<v8::Object> obj) {
      v8::Local<v8::Value> v = UnwrapValue(value);
      if (v.IsEmpty()) return false;
      // Defines the property directly, with its attributes and without running a setter. The index
      // overload below uses ordinary assignment, which can run one.
      return obj->DefineOwnProperty(ctx, NewString(g_isolate, key.ToString()), v,
                                    static_cast<v8::PropertyAttribute>(attribute))
          .FromMaybe(false);
    });
  }
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    if (index < 0) return false;
    return WithObject(false, [&](v8::Local<v8::Context> ctx, v8::Local<v8::Object> obj) {
      v8::Local<v8::Value> v = UnwrapValue(value);
      if (v.IsEmpty()) return false;
      return obj->Set(ctx, static_cast<uint32_t>(index), v).FromMaybe(false);
    });
  }
  int GetArrayLength() override {
    if (!IsArray()) return 0;
    v8::HandleScope scope(g_isolate);
    uint32_t n = Get().As<v8::Array>()->Length();
    // A JavaScript array can be longer than an int can hold; a length of 3000000000 is reported as
    // 2147483647.
    return n > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
  }

  CefString GetFunctionName() override {
    if (!IsFunction()) return CefString();
    v8::HandleScope scope(g_isolate);
    return ToUtf8(g_isolate, Get().As<v8::Function>()->GetName());
  }
  // Returns null when no context is current, so callers outside script must enter one first.
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments) override {
    return ExecuteFunctionWithContext(CefV8Context::GetCurrentContext(), object, arguments);
  }
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                   CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override;

  bool HasException() override { return exception_.get() != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }

 private:
  // An invalid handle fails every type test, so methods that begin with a type check need no
  // separate validity check.
  bool Test(bool (v8::Value::*test)() const) {
    if (!IsValid()) return false;
    v8::HandleScope scope(g_isolate);
    return ((*Get())->*test)();
  }
  double NumberOrZero() {
    if (!IsValid()) return 0;
    v8::HandleScope scope(g_isolate);
    v8::Local<v8::Value> v = Get();
    return v->IsNumber() ? v.As<v8::Number>()->Value() : 0;
  }
  // Common frame for object operations: finds a context, enters it and runs f. The handle scope
  // closes on return, so f must hand back a plain value or a wrapper, not a V8 local.
  template <class R, class F>
  R WithObject(R failure, F&& f) {
    if (!IsObject()) return failure;
    v8::HandleScope scope(g_isolate);
    v8::Local<v8::Object> obj = Get().As<v8::Object>();
    v8::Local<v8::Context> ctx = ContextFor(g_isolate, obj);
    if (ctx.IsEmpty()) return failure;
    v8::Context::Scope context_scope(ctx);
    // Getters, setters and proxies may throw; the operation then fails instead of throwing on.
    v8::TryCatch try_catch(g_isolate);
    return f(ctx, obj);
  }
  // A getter that throws makes the read fail (null).
  static CefRefPtr<CefV8Value> Read(v8::MaybeLocal<v8::Value> maybe) {
    v8::Local<v8::Value> v;
    return maybe.ToLocal(&v) ? WrapValue(v) : nullptr;
  }

  v8::Global<v8::Value> handle_;
  // Set by a failed call through this wrapper; another wrapper of the same function does not see
  // it.
  CefRefPtr<CefV8Exception> exception_;
};

CefRefPtr<CefV8Value> CefV8ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                                 CefRefPtr<CefV8Value> object,
                                                                 const CefV8ValueList& arguments) {
  // A refused call returns null just as a throwing one does, but records no exception.
  if (!IsFunction() || !context || !context->IsValid()) return nullptr;
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> ctx = static_cast<CefV8ContextImpl*>(context.get())->GetV8Context();
  v8::Context::Scope context_scope(ctx);
  v8::Local<v8::Value> receiver = object ? UnwrapValue(object) : v8::Local<v8::Value>();
  // With no usable receiver, the function runs with the context's global object as its this value.
  if (receiver.IsEmpty()) receiver = ctx->Global();
  std::vector<v8::Local<v8::Value>> argv;
  argv.reserve(arguments.size());
  for (const auto& a : arguments) {
    v8::Local<v8::Value> v = UnwrapValue(a);
    // A null or invalid argument becomes undefined, so that the arguments after it keep their
    // positions.
    argv.push_back(v.IsEmpty() ? v8::Local<v8::Value>(v8::Undefined(g_isolate)) : v);
  }
  // Forgets the previous call's exception, so that HasException speaks of this call.
  exception_ = nullptr;
  v8::TryCatch try_catch(g_isolate);
  v8::Local<v8::Value> result;
  if (!Get().As<v8::Function>()
           ->Call(ctx, receiver, static_cast<int>(argv.size()), argv.data())
           .ToLocal(&result)) {
    // The text is taken while the context is still entered, since converting the thrown value may
    // run script.
    exception_ = CefV8Exception::Create(
        try_catch.HasCaught() ? ToUtf8(g_isolate, try_catch.Exception()) : "call failed");
    return nullptr;
  }
  return WrapValue(result);
}

// V8 calls this for every function made by CreateFunction; the External in the call data leads
// back to the holder. The handler's bool result is not used: what script sees depends on exception
// and retval alone.
void InvokeHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* holder = static_cast<FunctionHolder*>(info.Data().As<v8::External>()->Value());
  CefV8ValueList args;
  args.reserve(static_cast<size_t>(info.Length()));
  for (int i = 0; i < info.Length(); ++i) args.push_back(WrapValue(info[i]));
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  // Keep the handler alive even if the call drops the last other reference.
  CefRefPtr<CefV8Handler> handler = holder->handler;
  handler->Execute(holder->name, WrapValue(info.This()), args, retval, exception);
  // An exception takes precedence over a return value, and an empty string counts as no exception.
  if (!exception.empty()) {
    info.GetIsolate()->ThrowException(v8::Exception::Error(NewString(info.GetIsolate(), exception.ToString())));
    return;
  }
  v8::Local<v8::Value> result = UnwrapValue(retval);
  // A retval left unset gives script undefined, V8's default.
  if (!result.IsEmpty()) info.GetReturnValue().Set(result);
}

}  // namespace

v8::Isolate* Isolate() { return g_isolate; }
void SetIsolate(v8::Isolate* isolate) { g_isolate = isolate; }

void ReleaseCollectedHandlers() {
  std::vector<CefRefPtr<CefV8Handler>> collected;
  // Swapped into a local first, so that release code which causes more handlers to be collected
  // adds to a fresh list and not to the one being destroyed.
  collected.swap(FunctionHolder::Collected());
}

// Handles are dropped before the holders are deleted. Deleting a holder can release a handler that
// owns wrapped values, and their destructors erase from Owners, which would break the loop over
// it.
void ReleaseAllHandles() {
  ReleaseCollectedHandlers();
  for (HandleOwner* owner : HandleOwner::Owners()) owner->DropHandle();
  // Copied and cleared before deleting, because a handler's release code may itself change the
  // set.
  std::vector<FunctionHolder*> holders(FunctionHolder::All().begin(), FunctionHolder::All().end());
  FunctionHolder::All().clear();
  for (FunctionHolder* holder : holders) delete holder;
}

// Makes a new wrapper on each call, so two wrappers of one object differ as pointers and must be
// compared with IsSame.
CefRefPtr<CefV8Value> WrapValue(v8::Local<v8::Value> value) {
  if (!g_isolate || value.IsEmpty()) return nullptr;
  return new CefRefCounted<CefV8ValueImpl>(g_isolate, value);
}

// The cast is unchecked: every valid CefV8Value passed in must be a CefV8ValueImpl. Callers need
// an open handle scope and must test for an empty result, which stands for null or invalid input.
v8::Local<v8::Value> UnwrapValue(const CefRefPtr<CefV8Value>& value) {
  if (!value || !value->IsValid()) return v8::Local<v8::Value>();
  return static_cast<CefV8ValueImpl*>(value.get())->Get();
}

CefV8ContextImpl::CefV8ContextImpl(v8::Local<v8::Context> context, CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame)
    : context_(g_isolate, context), browser_(std::move(browser)), frame_(std::move(frame)) {
  // A plain pointer that does not keep this object alive, so it has to be cleared before the
  // object goes.
  context->SetAlignedPointerInEmbedderData(kContextSlot, this);
}

CefV8ContextImpl::~CefV8ContextImpl() { Invalidate(); }

// Does nothing on a second call. The slot is cleared so that FromV8Context gives null and not a
// dangling pointer. Outstanding Enters are undone before the handle is reset, because Exit does
// nothing on an empty handle and the count would never reach zero.
void CefV8ContextImpl::Invalidate() {
  if (context_.IsEmpty()) return;
  if (g_isolate) {
    v8::HandleScope scope(g_isolate);
    context_.Get(g_isolate)->SetAlignedPointerInEmbedderData(kContextSlot, nullptr);
  }
  while (enter_count_ > 0) Exit();
  context_.Reset();
}

// Callers need an open handle scope; the result is empty after Invalidate.
v8::Local<v8::Context> CefV8ContextImpl::GetV8Context() {
  return context_.IsEmpty() ? v8::Local<v8::Context>() : context_.Get(g_isolate);
}

// Null for an empty handle, and for a context whose wrapper has been invalidated.
CefRefPtr<CefV8Context> CefV8ContextImpl::FromV8Context(v8::Local<v8::Context> context) {
  if (context.IsEmpty()) return nullptr;
  return static_cast<CefV8ContextImpl*>(context->GetAlignedPointerFromEmbedderData(kContextSlot));
}

bool CefV8ContextImpl::IsValid() { return g_isolate && !context_.IsEmpty(); }

CefRefPtr<CefV8Value> CefV8ContextImpl::GetGlobal() {
  if (!IsValid()) return nullptr;
  v8::HandleScope scope(g_isolate);
  return WrapValue(GetV8Context()->Global());
}

// Each successful call needs a matching Exit; enter_count_ records those still owed, so that
// Invalidate can make them up.
bool CefV8ContextImpl::Enter() {
  if (!IsValid()) return false;
  v8::HandleScope scope(g_isolate);
  GetV8Context()->Enter();
  ++enter_count_;
  return true;
}

// V8 expects contexts to be left in the reverse order of entry, so calls on different contexts
// must nest. Without a matching Enter this returns false and leaves V8 alone.
bool CefV8ContextImpl::Exit() {
  if (enter_count_ == 0 || context_.IsEmpty()) return false;
  v8::HandleScope scope(g_isolate);
  GetV8Context()->Exit();
  --enter_count_;
  return true;
}

}  // namespace cef_internal

using cef_internal::Isolate;
using cef_internal::WrapValue;

CefRefPtr<CefV8Exception> CefV8Exception::Create(const CefString& message) {
  return new CefRefCounted<CefV8Exception>(message);
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  v8::Isolate* isolate = Isolate();
  if (!isolate || !isolate->InContext()) return nullptr;
  v8::HandleScope scope(isolate);
  return cef_internal::CefV8ContextImpl::FromV8Context(isolate->GetCurrentContext());
}

// Differs from the current context when a function belonging to one context is called from
// another: this is the one entered from outside.
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  v8::Isolate* isolate = Isolate();
  if (!isolate || !isolate->InContext()) return nullptr;
  v8::HandleScope scope(isolate);
  return cef_internal::CefV8ContextImpl::FromV8Context(isolate->GetEnteredOrMicrotaskContext());
}

bool CefV8Context::InContext() { return Isolate() && Isolate()->InContext(); }

namespace {

// Runs make() under a handle scope when a context is current; values need one.
template <class F>
CefRefPtr<CefV8Value> Make(F&& make) {
  // Every Create call for values passes through this check, so each returns null when no context
  // is current. An empty handle from make also ends as null.
  v8::Isolate* isolate = Isolate();
  if (!isolate || !isolate->InContext()) return nullptr;
  v8::HandleScope scope(isolate);
  return WrapValue(make(isolate, isolate->GetCurrentContext()));
}

}  // namespace

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return Make([](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> { return v8::Undefined(i); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return Make([](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> { return v8::Null(i); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  return Make([&](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> {
    return v8::Boolean::New(i, value);
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  return Make([&](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> {
    return v8::Integer::New(i, value);
  });
}
// Keeps values above 2147483647 positive, where CreateInt would need a negative number for the
// same bits.
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  return Make([&](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> {
    return v8::Integer::NewFromUnsigned(i, value);
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return Make([&](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> {
    return v8::Number::New(i, value);
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateDate(const CefTime& date) {
  return Make([&](v8::Isolate*, v8::Local<v8::Context> ctx) -> v8::Local<v8::Value> {
    v8::Local<v8::Value> d;
    return v8::Date::New(ctx, date.epoch_ms).ToLocal(&d) ? d : v8::Local<v8::Value>();
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  return Make([&](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> {
    return cef_internal::NewString(i, value.ToString());
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefBaseRefCounted> accessor,
                                               CefRefPtr<CefBaseRefCounted> interceptor) {
  // Objects made here are plain ones, so a request for an accessor or interceptor gets null.
  if (accessor || interceptor) return nullptr;
  return Make([](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> { return v8::Object::New(i); });
}
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  return Make([&](v8::Isolate* i, v8::Local<v8::Context>) -> v8::Local<v8::Value> {
    // A negative length gives an empty array.
    return v8::Array::New(i, length < 0 ? 0 : length);
  });
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  if (!handler) return nullptr;
  return Make([&](v8::Isolate* i, v8::Local<v8::Context> ctx) -> v8::Local<v8::Value> {
    // The holder carries the name and a reference to the handler for as long as the function can
    // be called.
    auto* holder = new cef_internal::FunctionHolder{name, handler, {}};
    v8::Local<v8::Function> fn;
    if (!v8::FunctionTemplate::New(i, cef_internal::InvokeHandler, v8::External::New(i, holder))
             ->GetFunction(ctx)
             .ToLocal(&fn)) {
      // No function exists to be collected, so nothing else would free the holder.
      delete holder;
      return v8::Local<v8::Value>();
    }
    fn->SetName(cef_internal::NewString(i, name.ToString()));
    holder->function.Reset(i, fn);
    // From here the holder belongs to the function's lifetime: OnCollected deletes it when V8
    // collects the function.
    holder->function.SetWeak(holder, cef_internal::FunctionHolder::OnCollected,
                             v8::WeakCallbackType::kParameter);
    // Lets ReleaseAllHandles find holders whose functions were not collected before shutdown.
    cef_internal::FunctionHolder::All().insert(holder);
    return fn;
  });
}
