/*
 * Serves the browser end's commands in one loop: receive a list, carry it out against V8, then let
 * pending engine work run before the next. Load and eval answer with a result frame that repeats
 * their sequence number. Browsers are kept by id and hold their frames by id, each frame paired
 * with the script context of its current page. Contexts leave through ReleaseFrame, whether by a
 * new load, a release command or the shutdown. The isolate is published before the handler is
 * first called, and all V8 handles are dropped before the engine goes.
 */
#include "platform/cef/renderer_runtime.h"

#include <cstdio>

#include "platform/cef/v8_engine.h"
#include "platform/cef/v8_internal.h"

namespace cef_internal {

// A browser as the renderer sees it; sends through the runtime's channel while it runs.
class BrowserImpl : public CefBrowser {
 public:
  BrowserImpl(int id, std::weak_ptr<CefIpcChannel> channel) : id_(id), channel_(std::move(channel)) {}

  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override {
    // lock() gives null once Shutdown has dropped the channel, so a browser object that a handler
    // kept longer fails to send instead of using a closed descriptor. While the call runs, the
    // local pointer keeps the channel alive.
    std::shared_ptr<CefIpcChannel> channel = channel_.lock();
    if (target_process != PID_BROWSER || !message || !channel) return false;
    CefRefPtr<CefListValue> frame = CefListValue::Create();
    frame->SetString(0, cef_ipc::kMessage);
    frame->SetInt(1, id_);
    frame->SetString(2, message->GetName());
    frame->SetList(3, message->GetArgumentList());
    if (!channel->Send(*frame)) {
      std::fprintf(stderr, "renderer: could not send process message %s\n", message->GetName().c_str());
      return false;
    }
    return true;
  }

 private:
  int id_;
  std::weak_ptr<CefIpcChannel> channel_;
};

// Validity goes one way: Detach ends it, and a new page in the same frame id gets a new object.
// The frame refers to its browser but the browser object not to the frame, so the two form no
// reference cycle.
class FrameImpl : public CefFrame {
 public:
  FrameImpl(int64_t id, CefRefPtr<CefBrowser> browser) : id_(id), browser_(std::move(browser)) {}

  bool IsValid() override { return valid_; }
  int64_t GetIdentifier() override { return id_; }
  bool IsMain() override { return id_ == 0; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  void Detach() { valid_ = false; }

 private:
  int64_t id_;
  CefRefPtr<CefBrowser> browser_;
  bool valid_ = true;
};

namespace {

std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::TryCatch try_catch(isolate);  // a throwing toString() gives an empty text
  v8::String::Utf8Value utf8(isolate, value);
  // The length is passed along so that text with embedded zero characters is kept whole; a null
  // pointer means the conversion failed.
  return *utf8 ? std::string(*utf8, static_cast<size_t>(utf8.length())) : std::string();
}

void ConsoleLog(const v8::FunctionCallbackInfo<v8::Value>& info) {
  std::string line;
  for (int i = 0; i < info.Length(); ++i) {
    if (i) line += ' ';
    line += Utf8(info.GetIsolate(), info[i]);
  }
  std::fprintf(stderr, "console: %s\n", line.c_str());
}

// Page globals a browser gives every context: window and console.log.
void InstallPageGlobals(v8::Isolate* isolate, v8::Local<v8::Context> ctx) {
  v8::Context::Scope context_scope(ctx);
  v8::Local<v8::Object> global = ctx->Global();
  // window is the global object itself, so window.x and a global x are the same property.
  global->Set(ctx, v8::String::NewFromUtf8Literal(isolate, "window"), global).Check();
  v8::Local<v8::Object> console = v8::Object::New(isolate);
  v8::Local<v8::Function> log;
  if (v8::Function::New(ctx, ConsoleLog).ToLocal(&log)) {
    console->Set(ctx, v8::String::NewFromUtf8Literal(isolate, "log"), log).Check();
  }
  global->Set(ctx, v8::String::NewFromUtf8Literal(isolate, "console"), console).Check();
}

}  // namespace

RendererRuntime::RendererRuntime(CefRefPtr<CefApp> app, int ipc_fd, std::string program, std::string js_flags)
    : app_(std::move(app)),
      channel_(std::make_shared<CefIpcChannel>(ipc_fd)),
      program_(std::move(program)),
      js_flags_(std::move(js_flags)) {
  if (app_) handler_ = app_->GetRenderProcessHandler();
}

RendererRuntime::~RendererRuntime() = default;

int RendererRuntime::Run() {
  // Declared outside the inner block so that the isolate is left and Shutdown is done before the
  // engine's destructor disposes of it.
  CefV8Engine engine(program_.c_str(), js_flags_);
  v8::Isolate* isolate = engine.isolate();
  SetIsolate(isolate);

  int exit_code = 1;
  {
    v8::Isolate::Scope isolate_scope(isolate);
    if (handler_) {
      v8::HandleScope scope(isolate);
      handler_->OnWebKitInitialized();
    }
    for (;;) {
      CefRefPtr<CefListValue> command;
      CefIpcChannel::Result r = channel_->Receive(&command, -1);
      if (r != CefIpcChannel::Result::kOk) {
        std::fprintf(stderr, "renderer: browser channel %s\n",
                     r == CefIpcChannel::Result::kClosed ? "closed" : "failed");
        break;
      }
      // One handle scope per command: local handles are freed after each round instead of piling
      // up for the life of the loop.
      v8::HandleScope scope(isolate);
      bool go_on = Dispatch(*command);
      // Leftover promise callbacks run first, then platform tasks. Those may do garbage collection
      // work, so the handlers of collected functions are dropped last, when no script is running.
      isolate->PerformMicrotaskCheckpoint();
      engine.PumpTasks();
      ReleaseCollectedHandlers();
      if (!go_on) {
        exit_code = 0;
        break;
      }
    }
    Shutdown();
  }
  SetIsolate(nullptr);
  return exit_code;
}

// Entry 0 picks the command. Load and eval carry the sequence number in entry 1 and the browser id
// in entry 2; the others that name a browser have its id in entry 1. An unknown command is logged
// and the loop goes on.
bool RendererRuntime::Dispatch(const CefListValue& command) {
  std::string name = command.GetString(0).ToString();
  if (name == cef_ipc::kCreateBrowser) {
    CreateBrowser(command.GetInt(1));
  } else if (name == cef_ipc::kLoad) {
    RunScript(command, true);
  } else if (name == cef_ipc::kEval) {
    RunScript(command, false);
  } else if (name == cef_ipc::kRelease) {
    auto it = browsers_.find(command.GetInt(1));
    if (it != browsers_.end()) ReleaseFrame(it->second, command.GetInt(2));
  } else if (name == cef_ipc::kMessage) {
    DeliverMessage(command);
  } else if (name == cef_ipc::kQuit) {
    return false;
  } else {
    std::fprintf(stderr, "renderer: unknown command \"%s\" ignored\n", name.c_str());
  }
  return true;
}

void RendererRuntime::CreateBrowser(int browser_id) {
  BrowserState& state = browsers_[browser_id];
  // A repeated id keeps the existing browser and its frames.
  if (!state.browser) state.browser = new CefRefCounted<BrowserImpl>(browser_id, channel_);
}

// Each way out sends one result, since the browser end blocks until it has the answer to this
// sequence number. A load builds a new context first; an eval needs one left by an earlier load.
void RendererRuntime::RunScript(const CefListValue& command, bool new_context) {
  int seq = command.GetInt(1);
  auto browser = browsers_.find(command.GetInt(2));
  if (browser == browsers_.end()) {
    SendResult(seq, false, "no such browser");
    return;
  }
  int64_t frame_id = command.GetInt(3);
  v8::Isolate* isolate = Isolate();
  CefRefPtr<CefV8ContextImpl> context;
  if (new_context) {
    // A new page in the frame: the old page's context goes first, as on navigation.
    ReleaseFrame(browser->second, frame_id);
    v8::Local<v8::Context> ctx = v8::Context::New(isolate);
    InstallPageGlobals(isolate, ctx);
    FrameState& state = browser->second.frames[frame_id];
    state.frame = new CefRefCounted<FrameImpl>(frame_id, browser->second.browser.get());
    state.context = new CefRefCounted<CefV8ContextImpl>(ctx, browser->second.browser.get(), state.frame.get());
    context = state.context;
    if (handler_) {
      v8::Context::Scope context_scope(ctx);
      // The handler is called with the context entered, after the page globals are in and before
      // the page's script runs, so what it adds to the global object is there for the script.
      handler_->OnContextCreated(browser->second.browser.get(), state.frame.get(), context.get());
    }
  } else {
    auto frame = browser->second.frames.find(frame_id);
    if (frame == browser->second.frames.end()) {
      SendResult(seq, false, "no page in frame");
      return;
    }
    context = frame->second.context;
  }

  v8::Local<v8::Context> ctx = context->GetV8Context();
  v8::Context::Scope context_scope(ctx);
  v8::TryCatch try_catch(isolate);
  std::string url = new_context ? command.GetString(4).ToString() : "eval";
  std::string source = command.GetString(new_context ? 5 : 4).ToString();
  v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, url.c_str()).ToLocalChecked());
  v8::Local<v8::String> code;
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  // The chain stops at the first step that gives an empty handle, so text V8 refuses, a syntax
  // error and a thrown exception all reach the error path below. An eval of "1 + 1" sends true and
  // "2".
  if (v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal,
                              static_cast<int>(source.size()))
          .ToLocal(&code) &&
      v8::Script::Compile(ctx, code, &origin).ToLocal(&script) && script->Run(ctx).ToLocal(&result)) {
    SendResult(seq, true, Utf8(isolate, result));
    return;
  }
  std::string error = try_catch.HasCaught() ? Utf8(isolate, try_catch.Exception()) : "script failed";
  v8::Local<v8::Message> message = try_catch.Message();
  if (!message.IsEmpty()) error += " (" + url + ":" + std::to_string(message->GetLineNumber(ctx).FromMaybe(0)) + ")";
  SendResult(seq, false, error);
}

void RendererRuntime::ReleaseFrame(BrowserState& browser, int64_t frame_id) {
  auto it = browser.frames.find(frame_id);
  if (it == browser.frames.end()) return;
  // The copy holds references to frame and context, so both outlive the erase below. The handler
  // runs while the context is still valid and entered; only then are context and frame marked
  // invalid.
  FrameState state = it->second;
  if (handler_ && state.context->IsValid()) {
    v8::Context::Scope context_scope(state.context->GetV8Context());
    handler_->OnContextReleased(browser.browser.get(), state.frame.get(), state.context.get());
  }
  state.context->Invalidate();
  state.frame->Detach();
  browser.frames.erase(frame_id);
}

void RendererRuntime::DeliverMessage(const CefListValue& command) {
  auto browser = browsers_.find(command.GetInt(1));
  if (browser == browsers_.end() || !handler_) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(command.GetString(2));
  if (CefRefPtr<CefListValue> args = command.GetList(3)) {
    CefRefPtr<CefListValue> target = message->GetArgumentList();
    for (size_t i = 0; i < args->GetSize(); ++i) target->SetEntry(i, *args->entry(i));
  }
  handler_->OnProcessMessageReceived(browser->second.browser.get(), PID_BROWSER, message);
}

// The order matters. Frames go first, while the handler can still send from OnContextReleased;
// then the browsers and the channel; last the handles held by objects that other code keeps.
// channel_ is null afterwards, so Run() serves one call per object.
void RendererRuntime::Shutdown() {
  v8::HandleScope scope(Isolate());
  for (auto& [id, browser] : browsers_) {
    while (!browser.frames.empty()) ReleaseFrame(browser, browser.frames.begin()->first);
  }
  browsers_.clear();
  channel_.reset();
  ReleaseAllHandles();
}

bool RendererRuntime::SendResult(int seq, bool ok, const std::string& text) {
  CefRefPtr<CefListValue> frame = CefListValue::Create();
  frame->SetString(0, cef_ipc::kResult);
  frame->SetInt(1, seq);
  frame->SetBool(2, ok);
  frame->SetString(3, text);
  return channel_->Send(*frame);
}

}  // namespace cef_internal
