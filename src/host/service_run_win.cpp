// The service under the Windows service control manager.
#include "host/service_run.h"

#include "platform/os/service_dispatcher_win.h"

namespace vesk95 {

int RunUnderServiceManager(IServiceControl& control, const std::string& name, TServiceManager&, std::ostream& err) {
  return RunServiceDispatcher(name, control, err);
}

}  // namespace vesk95
