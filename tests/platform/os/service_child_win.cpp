// A service process for the dispatcher tests: runs as the service named by
// its first argument under the service control manager. The second argument
// says how its start and stop behave: "ok", "fail-start" (the start raises),
// "refuse-start" (the start reports not started), "fail-stop" (the stop
// raises) or "hold-start" (the start returns once the test sets the event
// named kReleaseEvent, so that the test sees the service start pending).
#include <windows.h>

#include <iostream>
#include <string>

#include "platform/os/service_dispatcher_win.h"
#include "platform/os/service_manager.h"
#include "platform/os/service_child_win.h"

namespace {

class TChildService : public vesk95::IServiceControl {
public:
  explicit TChildService(std::string mode) : FMode(std::move(mode)) {}
  bool Start() override {
    if (FMode == "fail-start") throw vesk95::EServiceError("port taken");
    if (FMode == "hold-start") {
      const HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, vesk95::testing::kReleaseEvent);
      if (!release) throw vesk95::EServiceError("no release event");
      const DWORD waited = ::WaitForSingleObject(release, 30000);
      ::CloseHandle(release);
      if (waited != WAIT_OBJECT_0) throw vesk95::EServiceError("not released");
    }
    return FMode != "refuse-start";
  }
  bool Stop(vesk95::TServiceRequest) override {
    if (FMode == "fail-stop") throw vesk95::EServiceError("stuck");
    return true;
  }

private:
  std::string FMode;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vesk95_service_child NAME ok|fail-start|refuse-start|fail-stop|hold-start" << std::endl;
    return 2;
  }
  TChildService service(argv[2]);
  return vesk95::RunServiceDispatcher(argv[1], service, std::cerr);
}
