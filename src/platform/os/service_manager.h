// The service manager layer: what the program needs of the machine's service
// manager to decide its run mode and to install or remove itself as a service.
// Each platform has its own manager: systemd on Linux
// (service_manager_systemd.h), the service control manager on Windows
// (service_manager_win.h). A manager object is used from one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/exception.h"

namespace vesk95 {

VESK95_DECLARE_EXCEPTION(EServiceError, Exception);

struct TServiceSettings {
  std::string name;                // service name, e.g. "VESK95_SERVER"
  std::filesystem::path program;   // the program the service runs, without arguments
};

class TServiceManager {
public:
  virtual ~TServiceManager() = default;
  // True when the named service is being started by the service manager.
  virtual bool IsStartPending(const std::string& name) = 0;
  // Registers the service; raises EServiceError when it exists already or
  // cannot be written.
  virtual void Install(const TServiceSettings& settings) = 0;
  // Sets the description of an installed service; false (and nothing
  // written) when the service is not installed or cannot be changed.
  virtual bool SetDescription(const std::string& name, const std::string& description) = 0;
  // Removes the service; raises EServiceError when it is not installed or
  // cannot be removed.
  virtual void Uninstall(const std::string& name) = 0;
  // Makes the running manager read the changed registrations; false when
  // they take effect only when the manager starts next. A manager that reads
  // its registrations itself returns true.
  virtual bool Reload() = 0;
  // True when the whole system is shutting down.
  virtual bool SystemShuttingDown() = 0;
};

// The service manager of the machine this program was built for.
std::unique_ptr<TServiceManager> MakeSystemServiceManager();

}  // namespace vesk95
