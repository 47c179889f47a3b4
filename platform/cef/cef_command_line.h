#ifndef PLATFORM_CEF_CEF_COMMAND_LINE_H_
#define PLATFORM_CEF_CEF_COMMAND_LINE_H_

#include <map>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

// The process's arguments as handed to main.
struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

// A parsed command line: the program, "--name" / "--name=value" switches and other arguments.
// Switch parsing stops at "--". Single-threaded use per object.
class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefCommandLine> CreateCommandLine();

  void InitFromArgv(int argc, const char* const* argv);
  CefString GetProgram() const { return program_; }
  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  CefString GetSwitchValue(const CefString& name) const;
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);
  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(std::vector<CefString>& arguments) const;
  void AppendArgument(const CefString& argument);
  // Program, switches (in the order given) and arguments, ready for exec.
  std::vector<std::string> GetArgv() const;

 protected:
  CefCommandLine() = default;

 private:
  std::string program_;
  std::vector<std::pair<std::string, std::string>> switches_;
  std::vector<std::string> arguments_;
};

#endif  // PLATFORM_CEF_CEF_COMMAND_LINE_H_
