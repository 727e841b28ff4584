// Runs this process's service under the Windows service control manager.
// Windows build only.
//
// RunServiceDispatcher connects the calling (main) thread to the manager
// with StartServiceCtrlDispatcherW; the manager starts the service on a
// thread of its own, which registers the control handler, reports
// SERVICE_START_PENDING (wait hint 5000 ms), calls control.Start() and
// reports SERVICE_RUNNING, accepting stop, shutdown and pause/continue. A
// pause only reports SERVICE_PAUSED, a continue SERVICE_RUNNING again: the
// service goes on serving. A stop (or shutdown) request reports
// SERVICE_STOP_PENDING and calls control.Stop() with TServiceRequest::Stop
// (or Shutdown). Last the service reports SERVICE_STOPPED: exit code
// NO_ERROR when it started and stopped, else ERROR_SERVICE_SPECIFIC_ERROR
// with the service's own code 1. A start that raises is written to the
// event log (source: the service name) as "Service failed on start:
// <message>"; a stop that raises as "Service failed on stop: <message>".
#pragma once

#include <iosfwd>
#include <string>

#include "platform/os/service_control.h"

namespace vesk95 {

// Returns when the service has stopped: 0 when it started and stopped, 1
// otherwise. When the process was not started by the service control
// manager, writes that to err and returns 1 at once.
int RunServiceDispatcher(const std::string& name, IServiceControl& control, std::ostream& err);

// Writes an error event with text to the event log under the source name.
// False when the log could not be written.
bool ReportServiceEvent(const std::string& source, const std::string& text);

}  // namespace vesk95
