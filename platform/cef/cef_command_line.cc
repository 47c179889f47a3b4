/*
 * Splits an argv into a program name, switches and plain arguments, and joins the three again for
 * exec. InitFromArgv replaces all earlier state, while the Append calls add to it. Switches stay
 * in one ordered list with duplicates kept, so lookups scan it and GetArgv repeats it in the same
 * order.
 */
#include "platform/cef/cef_command_line.h"

#include <cstring>

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return new CefRefCounted<CefCommandLine>();
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  program_.clear();
  switches_.clear();
  arguments_.clear();
  if (argc <= 0 || !argv) return;
  program_ = argv[0] ? argv[0] : "";
  bool switches_done = false;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    std::string arg = argv[i];
    // The first bare "--" is dropped as a separator and a later one is kept: "a -- --x --" gives
    // the arguments a, --x and --.
    if (!switches_done && arg == "--") {
      switches_done = true;
    } else if (!switches_done && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // The first '=' splits, so "--a=b=c" is the switch a with the value b=c.
      size_t eq = arg.find('=');
      if (eq == std::string::npos) {
        switches_.emplace_back(arg.substr(2), "");
      } else {
        switches_.emplace_back(arg.substr(2, eq - 2), arg.substr(eq + 1));
      }
    } else {
      arguments_.push_back(arg);
    }
  }
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  for (const auto& s : switches_) {
    if (s.first == name.ToString()) return true;
  }
  return false;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  // The last occurrence wins, as a later switch overrides an earlier one.
  std::string value;
  for (const auto& s : switches_) {
    if (s.first == name.ToString()) value = s.second;
  }
  return value;
}

void CefCommandLine::AppendSwitch(const CefString& name) { switches_.emplace_back(name.ToString(), ""); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  switches_.emplace_back(name.ToString(), value.ToString());
}

void CefCommandLine::GetArguments(std::vector<CefString>& arguments) const {
  arguments.assign(arguments_.begin(), arguments_.end());
}

void CefCommandLine::AppendArgument(const CefString& argument) {
  arguments_.push_back(argument.ToString());
}

std::vector<std::string> CefCommandLine::GetArgv() const {
  std::vector<std::string> argv{program_};
  for (const auto& s : switches_) {
    argv.push_back("--" + s.first + (s.second.empty() ? "" : "=" + s.second));
  }
  // The separator keeps an argument that begins with "--" from being taken for a switch when the
  // result is parsed again.
  if (!arguments_.empty()) argv.push_back("--");
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  return argv;
}
