#ifndef PLATFORM_CEF_RENDERER_PROCESS_H_
#define PLATFORM_CEF_RENDERER_PROCESS_H_

#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_message_router.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/ipc_channel.h"

// The browser process's end of one renderer: starts the helper executable as a renderer
// sub-process, creates browsers and pages in it, and exchanges process messages with it. Router
// queries from pages are answered by router() when it has handlers. One thread at a time.
class CefRendererProcess {
 public:
  struct Message {
    int browser_id = 0;
    CefRefPtr<CefProcessMessage> message;
  };

  CefRendererProcess();
  ~CefRendererProcess();  // quits the renderer if it still runs
  CefRendererProcess(const CefRendererProcess&) = delete;
  CefRendererProcess& operator=(const CefRendererProcess&) = delete;

  // Starts helper_path with "--type=renderer" and the channel's descriptor, plus extra_args.
  bool Launch(const std::string& helper_path, const std::vector<std::string>& extra_args = {});
  bool CreateBrowser(int browser_id);
  // Loads a page into a frame (frame 0 is the browser's main frame): the frame's old context is
  // released and a new one runs script.
  // On failure, *error (when given) holds the exception text.
  bool LoadScript(int browser_id, int frame_id, const std::string& url, const std::string& script,
                  std::string* error = nullptr);
  bool LoadFile(int browser_id, int frame_id, const std::string& path, std::string* error = nullptr);
  // Runs code in a frame's page; *result is its value as text, or the exception text on false.
  bool Eval(int browser_id, int frame_id, const std::string& code, std::string* result);
  // Navigates the frame away: its context is released.
  bool ReleaseFrame(int browser_id, int frame_id);
  bool SendProcessMessage(int browser_id, CefRefPtr<CefProcessMessage> message);
  // The next message from the renderer, not counting router queries; false after timeout_ms or
  // when the renderer is gone.
  bool WaitForMessage(int timeout_ms, Message* out);
  // Messages already received and not yet taken.
  size_t pending_messages() const { return messages_.size(); }

  CefMessageRouterBrowserSide& router() { return *router_; }

  // Asks the renderer to quit and waits for it; returns its exit status (-1 if it did not exit
  // normally or was not running).
  int Quit();
  pid_t pid() const { return pid_; }

 private:
  bool Send(const CefListValue& command);
  bool RunCommand(CefRefPtr<CefListValue> command, std::string* text);
  // Reads one frame and files it; false on timeout or a broken channel.
  bool Pump(int timeout_ms);
  int Wait();

  std::unique_ptr<CefIpcChannel> channel_;
  std::unique_ptr<CefMessageRouterBrowserSide> router_;
  pid_t pid_ = -1;
  int next_seq_ = 0;
  std::deque<Message> messages_;
  // Results by sequence number arrive in order; one is awaited at a time.
  bool have_result_ = false;
  int result_seq_ = 0;
  bool result_ok_ = false;
  std::string result_text_;
};

#endif  // PLATFORM_CEF_RENDERER_PROCESS_H_
