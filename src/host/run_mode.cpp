// Command line switches and the run-mode decision.
#include "host/run_mode.h"

namespace vesk95 {
namespace {

char AsciiUpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpperChar(a[i]) != AsciiUpperChar(b[i])) return false;
  return true;
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& arg : args) {
    if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameIgnoringCase(std::string_view(arg).substr(1), name))
      return true;
  }
  return false;
}

bool DesktopModeRequested(const std::string& serviceName, const std::vector<std::string>& args,
                          TServiceManager& manager) {
  if (FindCmdLineSwitch(args, "INSTALL") || FindCmdLineSwitch(args, "UNINSTALL")) return false;
  try {
    if (manager.IsStartPending(serviceName)) return false;
  } catch (const std::exception&) {
    // The service manager could not be asked: not being started by it.
  }
  return true;
}

}  // namespace vesk95
