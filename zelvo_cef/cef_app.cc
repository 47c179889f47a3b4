/*
 * Carries calls from page JavaScript to the browser process and brings answers and pushed messages
 * back. Each new context gets three global functions that all land in Execute; two of them send a
 * message holding an id and a list of converted values, and remember the page's callbacks in
 * request_map_ under that id. A reply is matched by id and runs a callback once, while a pushed
 * message is matched by its name and browser in callback_map_ and can run its callback repeatedly.
 * Entries hold their V8 context, which must be entered before values are made or page code runs,
 * and they are dropped when that context is released.
 */
#include "zelvo_cef/cef_app.h"

#include <climits>
#include <cstdio>

namespace zelvo_cef {

const char kMemberOnSuccess[] = "onSuccess";
const char kMemberOnFailure[] = "onFailure";

namespace {

// Used both as the page's function name and as the process message name: Invoke and Call both send
// under it, and replies are recognised by it. Changing it changes the protocol with the browser
// process.
const char kInvoke[] = "ZVInvoke";
const char kCall[] = "ZVCall";
const char kRegisterCallback[] = "ZVRegisterCallback";
const char kNotImplemented[] = "not implement function";

// Arrays nested deeper than this are not converted: a page can build an array that contains
// itself, and following it would overflow the renderer's stack. Kept well under the channel's
// nesting limit so such a message still goes out.
constexpr int kMaxNesting = 32;

bool SetListValAt(const CefRefPtr<CefListValue>& list, int index, const CefRefPtr<CefV8Value>& value, int depth);

// Calls SetListValAt for the elements, which calls back here for nested arrays. depth is the
// nesting level of this array, 1 for the outermost.
CefRefPtr<CefListValue> ArrayToList(const CefRefPtr<CefV8Value>& array, int depth) {
  int length = array->GetArrayLength();
  if (length == 0) return nullptr;
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetSize(static_cast<size_t>(length));
  // The result is ignored on purpose of position: an element that cannot be converted leaves a
  // null entry, so [1, function, 2] becomes 1, null, 2.
  for (int i = 0; i < length; ++i) SetListValAt(list, i, array->GetValue(i), depth);
  return list;
}

bool SetListValAt(const CefRefPtr<CefListValue>& list, int index, const CefRefPtr<CefV8Value>& value, int depth) {
  // An element whose read fails can come back as a null handle.
  if (!value) return false;
  if (value->IsBool()) {
    list->SetBool(index, value->GetBoolValue());
  } else if (value->IsDate()) {
    // GetTimeT counts whole seconds, so a Date of 1500 ms is stored as 1.0, and the other side
    // sees a plain number instead of a date.
    list->SetDouble(index, static_cast<double>(value->GetDateValue().GetTimeT()));
  } else if (value->IsInt()) {
    // Tested ahead of IsDouble, so 3 is stored as an int and 2.5 as a double.
    list->SetInt(index, value->GetIntValue());
  } else if (value->IsDouble()) {
    list->SetDouble(index, value->GetDoubleValue());
  } else if (value->IsString()) {
    list->SetString(index, value->GetStringValue());
  } else if (value->IsArray()) {
    // Counting from 0 for a bare argument, 32 levels of arrays are converted; an array inside the
    // 32nd is refused and its entry stays null.
    if (depth >= kMaxNesting) return false;
    // An empty array gives a null list. The entry then stays null but still counts as converted,
    // so it keeps its place among the arguments.
    if (CefRefPtr<CefListValue> nested = ArrayToList(value, depth + 1)) list->SetList(index, nested);
  } else {
    return false;
  }
  return true;
}

// The page sees text as a thrown Error.
void Fail(CefString& exception, const std::string& text) { exception = text; }

}  // namespace

bool SetListVal(CefRefPtr<CefListValue> list, int index, CefRefPtr<CefV8Value> value) {
  // Depth 0, because the value itself is not yet inside an array.
  return SetListValAt(list, index, value, 0);
}

CefRefPtr<CefListValue> V8ToList(CefRefPtr<CefV8Value> array) { return ArrayToList(array, 1); }

void V8ToList(CefRefPtr<CefListValue> list, CefRefPtr<CefV8Value> array) {
  int old_size = static_cast<int>(list->GetSize());
  int length = array->GetArrayLength();
  // Grows the list first, so elements that cannot be converted are left as null entries. With one
  // entry present and two elements to add, the size becomes 3 and the elements go to 1 and 2.
  list->SetSize(static_cast<size_t>(old_size) + static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) SetListValAt(list, old_size + i, array->GetValue(i), 1);
}

CefRefPtr<CefListValue> ArgsToList(const CefV8ValueList& arguments) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetSize(arguments.size());
  int index = 0;
  for (const auto& argument : arguments) {
    // The index moves on only after a success, so the next argument reuses a refused slot:
    // ("open", function, 5) becomes "open", 5, null.
    if (SetListVal(list, index, argument)) ++index;
  }
  return list;
}

CefRefPtr<CefV8Value> GetListValue(CefRefPtr<CefListValue> list, int index) {
  switch (list->GetType(static_cast<size_t>(index))) {
    case VTYPE_BOOL:
      return CefV8Value::CreateBool(list->GetBool(index));
    case VTYPE_INT:
      return CefV8Value::CreateInt(list->GetInt(index));
    case VTYPE_DOUBLE:
      return CefV8Value::CreateDouble(list->GetDouble(index));
    case VTYPE_STRING:
      return CefV8Value::CreateString(list->GetString(index));
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> nested = list->GetList(index);
      // Mirrors ArrayToList, where an empty array is also turned into null.
      if (nested->GetSize() > 0) return ListToV8(nested);
      return CefV8Value::CreateNull();
    }
    default:  // null, binary, dictionary, invalid
      return CefV8Value::CreateNull();
  }
}

// Creating arrays and values needs an entered V8 context; OnPushed enters one before it converts.
CefRefPtr<CefV8Value> ListToV8(CefRefPtr<CefListValue> list) {
  int size = static_cast<int>(list->GetSize());
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(size);
  for (int i = 0; i < size; ++i) array->SetValue(i, GetListValue(list, i));
  return array;
}

int NextRequestId(int last_id, const std::map<int, RequestInfo>& pending) {
  int id = last_id;
  do {
    // The bound is checked before adding, which avoids signed overflow. From 5 with 6 pending the
    // result is 7; from INT_MAX it is 1, or 2 if 1 is pending.
    id = id >= INT_MAX || id < 0 ? 1 : id + 1;
  } while (pending.count(id) != 0);
  return id;
}

ZVCefApp::ZVCefApp() = default;
ZVCefApp::~ZVCefApp() = default;

// Relaxed order is enough, since whoever adds a reference already holds one and no other data
// depends on the count here.
void ZVCefApp::AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }

bool ZVCefApp::Release() const {
  // fetch_sub returns the old value, so 1 means the last reference is gone. The acquire-release
  // order makes writes by earlier holders visible before the delete.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return true;
  }
  return false;
}

bool ZVCefApp::HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }

void ZVCefApp::OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {
  // Every process keeps the command line the framework built.
}

void ZVCefApp::OnScheduleMessagePumpWork(int64_t /*delay_ms*/) {}

void ZVCefApp::OnWebKitInitialized() {
  message_router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void ZVCefApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {
  if (message_router_) message_router_->OnContextCreated(browser, frame, context);
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  if (!global) return;
  for (const char* name : {kInvoke, kCall, kRegisterCallback}) {
    // Passing this as the handler gives each function a reference to the application. The
    // read-only attribute keeps page scripts from assigning over the names.
    global->SetValue(name, CefV8Value::CreateFunction(name, this), V8_PROPERTY_ATTRIBUTE_READONLY);
  }
}

void ZVCefApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {
  if (message_router_) message_router_->OnContextReleased(browser, frame, context);
  // Drops what belonged to the page, in both maps, so its contexts and functions are not held on.
  // A reply that arrives later finds no entry and is ignored.
  for (auto it = callback_map_.begin(); it != callback_map_.end();) {
    it = it->second.first->IsSame(context) ? callback_map_.erase(it) : std::next(it);
  }
  for (auto it = request_map_.begin(); it != request_map_.end();) {
    it = it->second.context->IsSame(context) ? request_map_.erase(it) : std::next(it);
  }
}

bool ZVCefApp::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) {
  const std::string& fn = name.ToString();
  if (fn == kInvoke) {
    Invoke(arguments, retval, exception);
  } else if (fn == kCall) {
    Call(arguments, retval, exception);
  } else if (fn == kRegisterCallback) {
    RegisterCallback(arguments, exception);
  } else {
    Fail(exception, kNotImplemented);
  }
  // True says the call was handled, even after a failure; the page learns of that through the
  // exception text.
  return true;
}

int ZVCefApp::NextId() {
  // Ids without callbacks are not in request_map_, so after a wrap such an id can be given out
  // again.
  last_request_id_ = NextRequestId(last_request_id_, request_map_);
  return last_request_id_;
}

void ZVCefApp::Invoke(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (arguments.size() != 1 || !arguments[0]->IsObject() || !context) {
    Fail(exception, kNotImplemented);
    return;
  }
  CefRefPtr<CefV8Value> request = arguments[0];
  CefRefPtr<CefV8Value> args = request->GetValue("args");
  if (args && !args->IsArray()) {
    Fail(exception, "Invalid arguments; object member args must have type array");
    return;
  }
  CefRefPtr<CefV8Value> name = request->HasValue("name") ? request->GetValue("name") : nullptr;
  if (!name || !name->IsString()) {
    Fail(exception, "Invalid arguments; object member name is required and must have type string");
    return;
  }
  CefRefPtr<CefV8Value> callbacks[2];
  const char* members[2] = {kMemberOnSuccess, kMemberOnFailure};
  for (int i = 0; i < 2; ++i) {
    // A missing callback stays null, but one that is present must be a function, so onSuccess: 5
    // rejects the whole request.
    if (!request->HasValue(members[i])) continue;
    callbacks[i] = request->GetValue(members[i]);
    if (!callbacks[i] || !callbacks[i]->IsFunction()) {
      Fail(exception, std::string("Invalid arguments; object member '") + members[i] + "' must have type function");
      return;
    }
  }

  // Taken after the checks, so a rejected request uses up no id and sends nothing.
  int id = NextId();
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kInvoke);
  CefRefPtr<CefListValue> call = CefListValue::Create();
  // The name leads the list and the arguments follow: name "open" with args [1, "a"] is sent as
  // id, ["open", 1, "a"].
  call->SetString(0, name->GetStringValue());
  if (args) V8ToList(call, args);
  message->GetArgumentList()->SetInt(0, id);
  // Attached once it is filled, because handing over an unowned list transfers its contents and
  // invalidates the call reference.
  message->GetArgumentList()->SetList(1, call);

  retval = CefV8Value::CreateInt(id);
  // Without callbacks nothing would ever use the entry, and a host that does not answer would
  // make the map grow for the life of the page.
  if (callbacks[0] || callbacks[1]) request_map_[id] = {context, callbacks[0], callbacks[1]};
  context->GetBrowser()->SendProcessMessage(PID_BROWSER, message);
}

void ZVCefApp::Call(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (arguments.size() < 2 || !arguments[0]->IsString() || !context) {
    Fail(exception, kNotImplemented);
    return;
  }
  int id = NextId();
  // Sent under the ZVInvoke name, so the host sees one layout for both functions and the reply
  // takes the same way back.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kInvoke);
  message->GetArgumentList()->SetInt(0, id);
  message->GetArgumentList()->SetList(1, ArgsToList(arguments));
  // The single callback goes in the failure slot with no success callback beside it. OnReply then
  // runs it for either outcome, with the code and the result.
  if (arguments.back()->IsFunction()) request_map_[id] = {context, nullptr, arguments.back()};
  retval = CefV8Value::CreateInt(id);
  context->GetBrowser()->SendProcessMessage(PID_BROWSER, message);
}

void ZVCefApp::RegisterCallback(const CefV8ValueList& arguments, CefString& exception) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (arguments.size() != 2 || !arguments[0]->IsString() || !arguments[1]->IsFunction() || !context) {
    Fail(exception, kNotImplemented);
    return;
  }
  // The browser id is part of the key, so two browsers can register the same name.
  CallbackKey key(arguments[0]->GetStringValue().ToString(), context->GetBrowser()->GetIdentifier());
  auto it = callback_map_.find(key);
  // The first registration stays, unless its page is gone.
  if (it != callback_map_.end() && !it->second.first->IsValid()) callback_map_.erase(it);
  // insert leaves an existing key alone, so a repeated registration changes nothing and raises no
  // exception.
  callback_map_.insert({key, {context, arguments[1]}});
}

bool ZVCefApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) {
  if (message->GetName().ToString() == kInvoke) OnReply(message->GetArgumentList());
  if (!callback_map_.empty()) OnPushed(browser, message);
  // The return value tells whether the router took the message, not whether the bridge used it.
  return message_router_ ? message_router_->OnProcessMessageReceived(browser, source_process, message) : false;
}

// A reply holds the request id, a result code where 0 is success, and a text that the callback
// gets as a string.
void ZVCefApp::OnReply(CefRefPtr<CefListValue> args) {
  auto it = request_map_.find(args->GetInt(0));
  if (it == request_map_.end()) return;
  // Taken out before any page code runs, so a callback that calls the bridge again cannot see it.
  RequestInfo request = it->second;
  request_map_.erase(it);
  if (!request.context->IsValid() || !request.context->Enter()) return;
  int code = args->GetInt(1);
  CefRefPtr<CefV8Value> result = CefV8Value::CreateString(args->GetString(2));
  if (code != 0) {
    if (request.failure_callback) {
      request.failure_callback->ExecuteFunction(nullptr, {CefV8Value::CreateInt(code), result});
    }
  } else if (request.success_callback) {
    request.success_callback->ExecuteFunction(nullptr, {result});
  } else if (request.failure_callback) {
    // Reached by ZVCall requests that succeed: the callback gets 0 and the result, the same two
    // arguments as on failure.
    request.failure_callback->ExecuteFunction(nullptr, {CefV8Value::CreateInt(0), result});
  }
  request.context->Exit();
}

void ZVCefApp::OnPushed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
  auto it = callback_map_.find({message->GetName().ToString(), browser->GetIdentifier()});
  if (it == callback_map_.end()) return;
  if (!it->second.first->IsValid()) {
    callback_map_.erase(it);
    return;
  }
  // A copy, because the page code run below can lead to the map entry being erased; the copy keeps
  // the context and function alive until Exit.
  CallbackEntry entry = it->second;
  if (!entry.first->Enter()) return;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  CefV8ValueList js_args;
  for (size_t i = 0; i < args->GetSize(); ++i) js_args.push_back(GetListValue(args, static_cast<int>(i)));
  entry.second->ExecuteFunction(nullptr, js_args);
  entry.first->Exit();
}

}  // namespace zelvo_cef
