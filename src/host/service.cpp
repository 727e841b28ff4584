// The service object and the service application.
#include "host/service.h"

#include "host/run_mode.h"
#include "host/service_run.h"
#include "base/exception.h"
#include "base/text.h"

namespace vesk95 {

// Adapts the start and stop callbacks to the service manager's IServiceControl and reads the
// install, uninstall and run switches. Start and Stop go through StartMyService and StopMyService,
// which keep FRunning so repeated starts or stops call the callbacks at most once.
// RunServiceApplication chooses install, uninstall or running under the service manager from the
// command line.
TVESK95_SERVER::TVESK95_SERVER(std::function<void()> start, std::function<void()> stop)
    : FStart(std::move(start)), FStop(std::move(stop)) {}

void TVESK95_SERVER::StartMyService() {
  // FRunning is set only after FStart returns, so a start that throws leaves the service stopped,
  // and a later start calls FStart again.
  if (FRunning) return;
  FStart();
  FRunning = true;
}

void TVESK95_SERVER::StopMyService() {
  if (!FRunning) return;
  // In the same way, a stop that throws leaves FRunning true.
  FStop();
  FRunning = false;
}

void TVESK95_SERVER::ServiceStart(bool& Started) {
  StartMyService();
  Started = FRunning;
}

void TVESK95_SERVER::ServiceStop(bool& Stopped) {
  StopMyService();
  Stopped = !FRunning;
}

void TVESK95_SERVER::ServiceShutdown() { StopMyService(); }

void TVESK95_SERVER::ServiceAfterInstall(TServiceManager& manager) {
  manager.SetDescription(Name(), kServiceDescription);
}

bool TVESK95_SERVER::Start() {
  bool started = false;
  ServiceStart(started);
  return started;
}

bool TVESK95_SERVER::Stop(TServiceRequest request) {
  // ServiceShutdown has no out flag, so the result comes from Running().
  if (request == TServiceRequest::Shutdown) {
    ServiceShutdown();
    return !Running();
  }
  bool stopped = false;
  ServiceStop(stopped);
  return stopped;
}

void TVESK95_SERVER::StopAgain() {
  if (FOnStopAgain) FOnStopAgain();
}

namespace {

int Install(TVESK95_SERVER& service, TServiceManager& manager, const std::filesystem::path& program, bool silent,
            const TServiceApplicationIo& io) {
  // A failure in Install or ServiceAfterInstall returns 1 before any reload; SILENT hides the
  // messages but not the exit code.
  try {
    manager.Install({service.Name(), program});
    service.ServiceAfterInstall(manager);
  } catch (const std::exception& e) {
    if (!silent) io.show(TUserMessageKind::Error, "Service installation failed: " + ExceptionText(e));
    return 1;
  }
  // The reload outcome only adds a note to the message; the exit code stays 0.
  const bool reloaded = manager.Reload();
  if (!silent) {
    std::string text = "Service " + service.Name() + " installed successfully.";
    if (!reloaded)
      text += "\nsystemd has not reloaded its units: it reads the new unit when it starts "
              "(where it runs, run \"systemctl daemon-reload\").";
    io.show(TUserMessageKind::Information, text);
  }
  return 0;
}

int Uninstall(TVESK95_SERVER& service, TServiceManager& manager, bool silent, const TServiceApplicationIo& io) {
  try {
    manager.Uninstall(service.Name());
  } catch (const std::exception& e) {
    if (!silent) io.show(TUserMessageKind::Error, "Service removal failed: " + ExceptionText(e));
    return 1;
  }
  const bool reloaded = manager.Reload();
  if (!silent) {
    std::string text = "Service " + service.Name() + " uninstalled successfully.";
    if (!reloaded)
      text += "\nsystemd has not reloaded its units: it forgets the unit when it starts "
              "(where it runs, run \"systemctl daemon-reload\").";
    io.show(TUserMessageKind::Information, text);
  }
  return 0;
}

}  // namespace

int RunServiceApplication(TVESK95_SERVER& service, TServiceManager& manager, const std::vector<std::string>& args,
                          const std::filesystem::path& program, TServiceApplicationIo io) {
  const bool silent = FindCmdLineSwitch(args, "SILENT");
  // INSTALL is checked first, so with both switches the service is installed.
  if (FindCmdLineSwitch(args, "INSTALL")) return Install(service, manager, program, silent, io);
  if (FindCmdLineSwitch(args, "UNINSTALL")) return Uninstall(service, manager, silent, io);
  return RunUnderServiceManager(service, service.Name(), manager, io.err);
}

}  // namespace vesk95
