// A service process for the dispatcher tests: runs as the service named by
// its first argument under the service control manager. The second argument
// says how its start and stop behave: "ok", "fail-start" (the start raises),
// "refuse-start" (the start reports not started) or "fail-stop" (the stop
// raises).
#include <iostream>
#include <string>

#include "platform/os/service_dispatcher_win.h"
#include "platform/os/service_manager.h"

namespace {

class TChildService : public vesk95::IServiceControl {
public:
  explicit TChildService(std::string mode) : FMode(std::move(mode)) {}
  bool Start() override {
    if (FMode == "fail-start") throw vesk95::EServiceError("port taken");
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
    std::cerr << "usage: vesk95_service_child NAME ok|fail-start|refuse-start|fail-stop" << std::endl;
    return 2;
  }
  TChildService service(argv[2]);
  return vesk95::RunServiceDispatcher(argv[1], service, std::cerr);
}
