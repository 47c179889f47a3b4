/*
 * Picks a sub-process's role from its command line and, for a renderer, validates the descriptor
 * before handing control to the runtime, whose result is returned.
 */
#include "platform/cef/cef_app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/cef/renderer_runtime.h"

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* /*windows_sandbox_info*/) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(args.argc, args.argv);
  std::string type = command_line->GetSwitchValue("type").ToString();
  if (type.empty()) return -1;  // the browser process goes on in the caller
  // The role is fixed before this hook runs; the other switches are read after it.
  if (application) application->OnBeforeCommandLineProcessing(type, command_line);
  if (type != "renderer") return 0;  // the layer has no GPU or utility work to do

  std::string fd_text = command_line->GetSwitchValue("ipc-fd").ToString();
  char* end = nullptr;
  errno = 0;
  long fd = std::strtol(fd_text.c_str(), &end, 10);
  // For "12x", end stops at the x and the text is refused; empty text leaves end at the
  // terminator, hence its own test.
  if (fd_text.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 65535) {
    std::fprintf(stderr, "renderer: --ipc-fd=<descriptor> is required\n");
    return 1;
  }
  cef_internal::RendererRuntime runtime(application, static_cast<int>(fd), command_line->GetProgram().ToString(),
                                        command_line->GetSwitchValue("js-flags").ToString());
  return runtime.Run();
}
