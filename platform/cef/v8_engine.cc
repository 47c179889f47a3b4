/*
 * Brings V8 up in the order it needs, from flags to isolate, and takes it down in reverse.
 */
#include "platform/cef/v8_engine.h"

CefV8Engine::CefV8Engine(const char* program, const std::string& js_flags) {
  if (!js_flags.empty()) v8::V8::SetFlagsFromString(js_flags.c_str(), js_flags.size());
  v8::V8::InitializeICUDefaultLocation(program);
  platform_ = v8::platform::NewDefaultPlatform();
  v8::V8::InitializePlatform(platform_.get());
  v8::V8::Initialize();
  allocator_.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_.get();
  isolate_ = v8::Isolate::New(params);
}

CefV8Engine::~CefV8Engine() {
  // The isolate goes before allocator_ and platform_, which it uses and which are freed as members
  // afterwards.
  isolate_->Dispose();
  v8::V8::Dispose();
  v8::V8::DisposePlatform();
}

void CefV8Engine::PumpTasks() {
  while (v8::platform::PumpMessageLoop(platform_.get(), isolate_)) {
  }
}
