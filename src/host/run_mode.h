// The command line switches and the choice between desktop and service mode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/service_manager.h"

namespace vesk95 {

// True when args (without the program name) hold the switch: "-" or "/"
// followed by the name, letters compared without regard to case.
bool FindCmdLineSwitch(const std::vector<std::string>& args, std::string_view name);

// True when the program is to run in desktop mode: not with the switch
// "INSTALL" or "UNINSTALL", and not while the service manager is starting the
// named service.
bool DesktopModeRequested(const std::string& serviceName, const std::vector<std::string>& args,
                          TServiceManager& manager);

}  // namespace vesk95
