// The program entry: switches logging on, decides the run mode, and runs the
// server as a desktop program (the monitor window, or the terminal without a
// display) or as the service VESK95_SERVER.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/console_monitor.h"
#include "host/drain.h"
#include "host/run_mode.h"
#include "host/service.h"
#include "host/settings.h"
#include "host/signals.h"
#include "host/stop_guard.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/os/open_files.h"
#include "platform/os/service_manager.h"
#include "platform/os/user_message.h"
#include "service/data_module.h"
#include "host/demo_database.h"
#ifdef VESK95_WITH_WINDOW
#include "host/desktop_window.h"
#endif

namespace vesk95 {
namespace {

#ifndef VESK95_WITH_WINDOW
bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}
#endif

// With VESK95_DRAIN_SECONDS set: /health answers "draining" while the server
// goes on serving for that time, or until drain is cut short.
void DrainBeforeStop(TdmdmSrvr& dm, const TServerSettings& settings, TDrainWait& drain) {
  if (settings.DrainSeconds <= 0) return;
  dm.BeginDrain();
  WriteLogLine("Stop: draining for " + std::to_string(settings.DrainSeconds) + " s before the stop.");
  if (drain.Wait(std::chrono::seconds(settings.DrainSeconds)))
    WriteLogLine("Stop: the drain was cut short by a second stop request.");
}

// Desktop mode without a display: the window's events on the terminal until
// a termination signal (and the drain, which a second one cuts short).
int RunConsoleDesktop(const TServerSettings& settings) {
  auto dm = std::make_unique<TdmdmSrvr>(TdmdmSrvr::TLocationErrorHandler{}, ProgramPath(), settings);
  if (dm->TerminateRequested()) return 1;
  PrepareDemoDatabase(*dm);
  TConsoleMonitor monitor(*dm, std::cout, std::cerr);
  const TReloadOnHangup reload([&dm] { dm->ReloadTls(); });
  try {
    dm->Start();
  } catch (const std::exception& e) {
    // A start that cannot serve safely (the audit table unwritable) ends the program.
    const std::string message = Utf16ToUtf8(ExceptionMessage(e));
    WriteLogLine(message);
    std::cerr << message << std::endl;
    return 1;
  }
  while (WaitForTerminationSignal() == SIGUSR1) {
  }
  if (settings.DrainSeconds > 0) {
    TDrainWait drain;
    std::atomic<bool> drained{false};
    std::thread secondRequest([&] {
      while (WaitForTerminationSignal() == SIGUSR1 && !drained) {
      }
      drain.CutShort();
    });
    DrainBeforeStop(*dm, settings, drain);
    drained = true;
    WakeSignalWaiter();
    secondRequest.join();
  }
  const TStopGuard guard(settings);
  dm.reset();
  return 0;
}

int RunDesktopMode(int argc, char** argv, const TServerSettings& settings) {
#ifdef VESK95_WITH_WINDOW
  if (const std::optional<int> rc = RunWindowDesktop(argc, argv, settings)) return *rc;
#else
  (void)argc;
  (void)argv;
  if (DisplayAvailable()) std::cerr << "This build has no monitor window; the events go to the terminal." << std::endl;
#endif
  return RunConsoleDesktop(settings);
}

int RunServiceMode(const std::vector<std::string>& args, TServiceManager& manager,
                   const TServerSettings& settings) {
  TdmdmSrvr dm(TdmdmSrvr::TLocationErrorHandler{}, ProgramPath(), settings);
  if (dm.TerminateRequested()) return 1;
  const bool installing = FindCmdLineSwitch(args, "INSTALL") || FindCmdLineSwitch(args, "UNINSTALL");
  if (!installing) PrepareDemoDatabase(dm);
  TDrainWait drain;
  TVESK95_SERVER service(
      [&dm] {
        dm.Start();
        if (!dm.httpSERVER().isListening())
          throw EServiceError("Error starting Web Server! " + dm.ListenErrorMessage());
      },
      [&dm, &settings, &drain] {
        DrainBeforeStop(dm, settings, drain);
        const TStopGuard guard(settings);
        dm.Stop();
      });
  const TReloadOnHangup reload([&dm] { dm.ReloadTls(); });
  service.setOnStopAgain([&drain] { drain.CutShort(); });
  const TServiceApplicationIo io{
      [](TUserMessageKind kind, const std::string& text) { ShowUserMessage(kind, kServiceName, text); }, std::cerr};
  return RunServiceApplication(service, manager, args, ProgramPath(), io);
}

}  // namespace
}  // namespace vesk95

int main(int argc, char** argv) {
  using namespace vesk95;
  EnableLogging();
  TServerSettings settings;
  try {
    settings = ReadServerSettingsFromEnvironment();
  } catch (const ESettingsError& e) {
    const std::string message = Utf16ToUtf8(ExceptionMessage(e));
    WriteLogLine(message);
    std::cerr << message << std::endl;
    return 1;
  }
  // The TLS files are checked before anything starts.
  if (!settings.TlsPort.empty()) {
    try {
      LoadTlsContext(settings);
    } catch (const ETlsSettingsError& e) {
      const std::string message = Utf16ToUtf8(ExceptionMessage(e));
      WriteLogLine(message);
      std::cerr << message << std::endl;
      return 1;
    }
  }
  // Every client connection holds a descriptor: idle ones must not lock others out.
  RaiseOpenFileLimit();
  BlockTerminationSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::unique_ptr<TServiceManager> manager = MakeSystemServiceManager();
  if (DesktopModeRequested(kServiceName, args, *manager)) return RunDesktopMode(argc, argv, settings);
  return RunServiceMode(args, *manager, settings);
}
