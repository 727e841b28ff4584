// The service object and the service application.
#include "host/service.h"

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "host/run_mode.h"
#include "host/signals.h"
#include "base/exception.h"
#include "base/text.h"
#include "platform/os/notify.h"

namespace vesk95 {

TVESK95_SERVER::TVESK95_SERVER(std::function<void()> start, std::function<void()> stop)
    : FStart(std::move(start)), FStop(std::move(stop)) {}

void TVESK95_SERVER::StartMyService() {
  if (FRunning) return;
  FStart();
  FRunning = true;
}

void TVESK95_SERVER::StopMyService() {
  if (!FRunning) return;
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

namespace {

enum class TControl { None, Stop, Shutdown };

std::string MessageOf(const std::exception& e) { return Utf16ToUtf8(ExceptionMessage(e)); }

int Install(TVESK95_SERVER& service, TServiceManager& manager, const std::filesystem::path& program, bool silent,
            TServiceApplicationIo io) {
  try {
    manager.Install({service.Name(), program});
    service.ServiceAfterInstall(manager);
  } catch (const std::exception& e) {
    if (!silent) io.err << "Service installation failed: " << MessageOf(e) << std::endl;
    return 1;
  }
  const bool reloaded = manager.Reload();
  if (!silent) {
    io.out << "Service " << service.Name() << " installed successfully." << std::endl;
    if (!reloaded)
      io.out << "systemd has not reloaded its units: it reads the new unit when it starts "
                "(where it runs, run \"systemctl daemon-reload\")."
             << std::endl;
  }
  return 0;
}

int Uninstall(TVESK95_SERVER& service, TServiceManager& manager, bool silent, TServiceApplicationIo io) {
  try {
    manager.Uninstall(service.Name());
  } catch (const std::exception& e) {
    if (!silent) io.err << "Service removal failed: " << MessageOf(e) << std::endl;
    return 1;
  }
  const bool reloaded = manager.Reload();
  if (!silent) {
    io.out << "Service " << service.Name() << " uninstalled successfully." << std::endl;
    if (!reloaded)
      io.out << "systemd has not reloaded its units: it forgets the unit when it starts "
                "(where it runs, run \"systemctl daemon-reload\")."
             << std::endl;
  }
  return 0;
}

// Runs the service until it has stopped: the handlers on a service thread,
// the signals on this one.
int Serve(TVESK95_SERVER& service, TServiceManager& manager, TServiceApplicationIo io) {
  BlockTerminationSignals();
  std::mutex lock;
  std::condition_variable wake;
  TControl control = TControl::None;
  bool finished = false;
  int exitCode = 0;

  std::thread serviceThread([&] {
    bool started = false;
    try {
      service.ServiceStart(started);
    } catch (const std::exception& e) {
      io.err << "Service failed on start: " << MessageOf(e) << std::endl;
    }
    if (started) {
      ServiceNotifyReady("Serving");
      TControl request;
      {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait(guard, [&] { return control != TControl::None; });
        request = control;
      }
      ServiceNotifyStopping();
      try {
        if (request == TControl::Shutdown) {
          service.ServiceShutdown();
        } else {
          bool stopped = false;
          service.ServiceStop(stopped);
        }
      } catch (const std::exception& e) {
        io.err << "Service failed on " << (request == TControl::Shutdown ? "shutdown" : "stop") << ": "
               << MessageOf(e) << std::endl;
      }
    }
    std::lock_guard<std::mutex> guard(lock);
    exitCode = started && !service.Running() ? 0 : 1;
    finished = true;
    WakeSignalWaiter();
  });

  for (;;) {
    const int sig = WaitForTerminationSignal();
    std::lock_guard<std::mutex> guard(lock);
    if (finished) break;
    if (sig != SIGUSR1 && control == TControl::None) {
      control = manager.SystemShuttingDown() ? TControl::Shutdown : TControl::Stop;
      wake.notify_all();
    }
  }
  serviceThread.join();
  return exitCode;
}

}  // namespace

int RunServiceApplication(TVESK95_SERVER& service, TServiceManager& manager, const std::vector<std::string>& args,
                          const std::filesystem::path& program, TServiceApplicationIo io) {
  const bool silent = FindCmdLineSwitch(args, "SILENT");
  if (FindCmdLineSwitch(args, "INSTALL")) return Install(service, manager, program, silent, io);
  if (FindCmdLineSwitch(args, "UNINSTALL")) return Uninstall(service, manager, silent, io);
  return Serve(service, manager, io);
}

}  // namespace vesk95
