// The service manager layer over the Windows service control manager (SCM).
// Windows build only.
//
// A service is registered as a Win32 service in its own process, started
// automatically, with normal error severity, not interactive, without
// dependencies or load-order group; its binary path is the program's full
// path in quotes and its display name is its service name. The description is
// the string value "Description" of the existing key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>.
//
// Every call opens and closes its own handles; an object may be used from
// any one thread at a time.
#pragma once

#include <string>

#include "platform/os/service_manager.h"

namespace vesk95 {

class TWindowsServiceManager : public TServiceManager {
public:
  // True only when the manager, the service and its status could all be
  // read and the service's state is SERVICE_START_PENDING.
  bool IsStartPending(const std::string& name) override;
  // Raises EServiceError with the system's message when the manager cannot
  // be opened or the service not created.
  void Install(const TServiceSettings& settings) override;
  // False when the service key cannot be opened (it is never created here)
  // or the value not written.
  bool SetDescription(const std::string& name, const std::string& description) override;
  void Uninstall(const std::string& name) override;
  // Nothing to do: the manager keeps its registrations itself. True.
  bool Reload() override;
  // What the system says while it is shutting down (SM_SHUTTINGDOWN). A
  // service learns it from its control code (SERVICE_CONTROL_SHUTDOWN).
  bool SystemShuttingDown() override;

  // The binary path registered for program: the full path in quotes.
  static std::wstring BinaryPath(const std::filesystem::path& program);
  // The key of a service under HKEY_LOCAL_MACHINE.
  static std::wstring ServiceKey(const std::string& name);
};

}  // namespace vesk95
