// Command line switches and the run-mode decision.
#include "host/run_mode.h"

#include "base/text.h"

namespace vesk95 {

bool FindCmdLineSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& arg : args) {
    if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameTextAscii(std::string_view(arg).substr(1), name))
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
