#ifndef PLATFORM_CEF_RENDERER_RUNTIME_H_
#define PLATFORM_CEF_RENDERER_RUNTIME_H_

#include <map>
#include <memory>
#include <string>

#include "platform/cef/cef_app.h"
#include "platform/cef/ipc_channel.h"

namespace cef_internal {

class BrowserImpl;
class FrameImpl;
class CefV8ContextImpl;

// The renderer process: one V8 isolate, the browsers and frames the browser end creates, and the
// command loop over the channel. Everything runs on the thread that calls Run().
class RendererRuntime {
 public:
  // js_flags are handed to V8 as its command-line flags.
  RendererRuntime(CefRefPtr<CefApp> app, int ipc_fd, std::string program, std::string js_flags);
  ~RendererRuntime();

  // Serves commands until "quit" (exit code 0) or until the channel fails (exit code 1).
  int Run();

 private:
  struct FrameState {
    CefRefPtr<FrameImpl> frame;
    CefRefPtr<CefV8ContextImpl> context;
  };
  struct BrowserState {
    CefRefPtr<BrowserImpl> browser;
    std::map<int64_t, FrameState> frames;
  };

  // Returns false to stop the loop.
  bool Dispatch(const CefListValue& command);
  void CreateBrowser(int browser_id);
  void RunScript(const CefListValue& command, bool new_context);
  void ReleaseFrame(BrowserState& browser, int64_t frame_id);
  void DeliverMessage(const CefListValue& command);
  void Shutdown();
  bool SendResult(int seq, bool ok, const std::string& text);

  CefRefPtr<CefApp> app_;
  CefRefPtr<CefRenderProcessHandler> handler_;
  std::shared_ptr<CefIpcChannel> channel_;
  std::string program_;
  std::string js_flags_;
  std::map<int, BrowserState> browsers_;
};

}  // namespace cef_internal

#endif  // PLATFORM_CEF_RENDERER_RUNTIME_H_
