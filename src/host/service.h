// The service VESK95_SERVER: the service object with its handlers, and the
// service application that installs or removes the service or runs it under
// the service manager.
//
// Running under the service manager: the handlers run on a service thread;
// the main thread waits for the termination signals (SIGTERM, SIGINT), each a
// stop request, or a shutdown request while the system shuts down. After a
// successful start the manager is told the service is ready; before a stop it
// is told the service is stopping. A start that raises is reported as
// "Service failed on start: <message>" on standard error (the journal) and
// ends the program with exit code 1.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/os/service_manager.h"

namespace vesk95 {

inline constexpr const char* kServiceName = "VESK95_SERVER";
inline constexpr const char* kServiceDescription = "VESK95 SERVER.";

class TVESK95_SERVER {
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

private:
  std::function<void()> FStart, FStop;
  bool FRunning = false;
};

struct TServiceApplicationIo {
  std::ostream& out;
  std::ostream& err;
};

// With "INSTALL" registers the service for program and calls
// ServiceAfterInstall; with "UNINSTALL" removes it ("SILENT" suppresses the
// messages); otherwise runs the service until it has stopped. Returns the
// process exit code.
int RunServiceApplication(TVESK95_SERVER& service, TServiceManager& manager, const std::vector<std::string>& args,
                          const std::filesystem::path& program, TServiceApplicationIo io);

}  // namespace vesk95
