#include "platform/cef/cef_app.h"
#include "zelvo_cef/cef_app.h"

// The framework starts this executable for its renderer, GPU and utility processes.
int main(int argc, char* argv[]) {
  CefMainArgs main_args(argc, argv);
  CefRefPtr<CefApp> app(new zelvo_cef::ZVCefApp());
  return CefExecuteProcess(main_args, app, nullptr);
}
