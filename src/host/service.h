// The service VESK95_SERVER: the service object with its handlers, and the
// service application that installs or removes the service or runs it under
// the service manager.
//
// Running under the service manager: the handlers run on a service thread,
// one at a time. On Linux the main thread waits for the termination signals
// (SIGTERM, SIGINT), each a stop request, or a shutdown request while the
// system shuts down; after a successful start systemd is told the service is
// ready, before a stop that it is stopping; a start that raises is reported as
// "Service failed on start: <message>" on standard error (the journal). On
// Windows the service control manager's dispatcher does this
// (platform/os/service_dispatcher_win.h) and the failure goes to the event
// log. Either way a failed start ends the program with exit code 1.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/os/service_control.h"
#include "platform/os/service_manager.h"
#include "platform/os/user_message.h"

namespace vesk95 {

inline constexpr const char* kServiceName = "VESK95_SERVER";
inline constexpr const char* kServiceDescription = "VESK95 SERVER.";

class TVESK95_SERVER : public IServiceControl {
public:
  // start and stop begin and end serving (the data module's Start and Stop).
  TVESK95_SERVER(std::function<void()> start, std::function<void()> stop);

  bool Running() const { return FRunning; }
  std::string Name() const { return kServiceName; }

  void StartMyService();
  void StopMyService();
  void ServiceStart(bool& Started);
  void ServiceStop(bool& Stopped);
  void ServiceShutdown();
  // Writes the description of the installed service; nothing when it is not
  // installed.
  void ServiceAfterInstall(TServiceManager& manager);

  // The service manager's view: Start is ServiceStart, Stop is ServiceStop
  // or, when the system shuts down, ServiceShutdown.
  bool Start() override;
  bool Stop(TServiceRequest request) override;
  // Runs the handler set with setOnStopAgain, if any.
  void StopAgain() override;
  // Set before the service runs: what a second stop request does while the
  // stop runs (cut the drain short).
  void setOnStopAgain(std::function<void()> handler) { FOnStopAgain = std::move(handler); }

private:
  std::function<void()> FStart, FStop, FOnStopAgain;
  bool FRunning = false;
};

// Where the service application speaks: show tells the outcome of
// installing or removing (ShowUserMessage: a message box on Windows, the
// terminal on Linux); err takes what goes wrong while running.
struct TServiceApplicationIo {
  std::function<void(TUserMessageKind kind, const std::string& text)> show;
  std::ostream& err;
};

// With "INSTALL" registers the service for program and calls
// ServiceAfterInstall; with "UNINSTALL" removes it. Either shows a success or
// failure message unless "SILENT" is given too. Otherwise runs the service
// under the service manager until it has stopped. Returns the process exit
// code.
int RunServiceApplication(TVESK95_SERVER& service, TServiceManager& manager, const std::vector<std::string>& args,
                          const std::filesystem::path& program, TServiceApplicationIo io);

}  // namespace vesk95
