// Running the service under the machine's service manager, one file per
// platform: service_run_posix.cpp (systemd: termination signals and readiness
// notifications), service_run_win.cpp (the service control dispatcher).
// Called once, on the main thread.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/os/service_control.h"
#include "platform/os/service_manager.h"

namespace vesk95 {

// Runs the service until it has stopped. Returns the exit code: 0 when it
// started and then stopped, 1 otherwise.
int RunUnderServiceManager(IServiceControl& control, const std::string& name, TServiceManager& manager,
                           std::ostream& err);

}  // namespace vesk95
