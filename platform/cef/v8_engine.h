#ifndef PLATFORM_CEF_V8_ENGINE_H_
#define PLATFORM_CEF_V8_ENGINE_H_

#include <libplatform/libplatform.h>
#include <v8.h>

#include <memory>
#include <string>

// V8 for one process: the platform, the engine and one isolate, set up on construction and torn
// down on destruction. At most one per process; use it on the thread that made it.
class CefV8Engine {
 public:
  // js_flags: V8 command-line flags ("--expose-gc ..."), applied before V8 starts.
  explicit CefV8Engine(const char* program, const std::string& js_flags = std::string());
  ~CefV8Engine();
  CefV8Engine(const CefV8Engine&) = delete;
  CefV8Engine& operator=(const CefV8Engine&) = delete;

  v8::Isolate* isolate() const { return isolate_; }
  // Runs the platform's pending tasks for the isolate.
  void PumpTasks();

 private:
  std::unique_ptr<v8::Platform> platform_;
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
};

#endif  // PLATFORM_CEF_V8_ENGINE_H_
