// Command line switches, the run-mode decision and the service object's rules.
#include "host/run_mode.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "host/service.h"
#include "host/service_test_calls.h"
#include "platform/os/service_manager.h"

namespace vesk95 {
namespace {

TEST(FindCmdLineSwitch, NeedsAPrefixAndIgnoresLetterCase) {
  struct Case {
    std::vector<std::string> args;
    bool install;
  };
  const Case cases[] = {
      {{"/INSTALL"}, true},   {{"-INSTALL"}, true},     {{"/install"}, true}, {{"-InStAlL"}, true},
      {{"INSTALL"}, false},   {{"--INSTALL"}, false},   {{"/INSTALLS"}, false}, {{"/"}, false},
      {{}, false},            {{"x", "/Install"}, true}, {{"/UNINSTALL"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(FindCmdLineSwitch(c.args, "INSTALL"), c.install) << shown;
  }
  EXPECT_TRUE(FindCmdLineSwitch({"/install", "-silent"}, "SILENT"));
}

// A service manager that answers the status query as told and counts it.
class TFakeServiceManager : public TServiceManager {
public:
  bool startPending = false;
  bool fail = false;
  int queries = 0;
  bool IsStartPending(const std::string& name) override {
    ++queries;
    EXPECT_EQ(name, "VESK95_SERVER");
    if (fail) throw EServiceError("no access");
    return startPending;
  }
  void Install(const TServiceSettings&) override {}
  bool SetDescription(const std::string&, const std::string&) override { return false; }
  void Uninstall(const std::string&) override {}
  bool Reload() override { return false; }
  bool SystemShuttingDown() override { return false; }
};

TEST(DesktopModeRequested, ServiceModeWhenSwitchedOrWhileTheServiceIsStarting) {
  struct Case {
    std::vector<std::string> args;
    bool startPending, fail, desktop;
  };
  const Case cases[] = {
      {{}, false, false, true},          {{}, true, false, false},        {{}, false, true, true},
      {{"/INSTALL"}, false, false, false}, {{"-uninstall"}, false, false, false},
      {{"INSTALL"}, false, false, true}, {{"/SILENT"}, false, false, true},
  };
  for (const Case& c : cases) {
    TFakeServiceManager sm;
    sm.startPending = c.startPending;
    sm.fail = c.fail;
    EXPECT_EQ(DesktopModeRequested("VESK95_SERVER", c.args, sm), c.desktop)
        << (c.args.empty() ? "" : c.args[0]) << " pending=" << c.startPending;
  }
  TFakeServiceManager sm;
  sm.startPending = true;
  DesktopModeRequested("VESK95_SERVER", {"/install"}, sm);
  EXPECT_EQ(sm.queries, 0);
}

TEST(TVESK95_SERVER, StartsOnceAndStopsOnlyWhatRuns) {
  TServerCalls calls;
  TVESK95_SERVER service = calls.Service();
  bool stopped = false;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls.stops, 0);

  bool started = false;
  service.ServiceStart(started);
  EXPECT_TRUE(started);
  service.ServiceStart(started);
  EXPECT_TRUE(started);
  EXPECT_EQ(calls.starts, 1);
  EXPECT_TRUE(service.Running());

  service.ServiceShutdown();
  EXPECT_FALSE(service.Running());
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls.stops, 1);
}

TEST(TVESK95_SERVER, AFailingStartOrStopLeavesRunningAsItWas) {
  TServerCalls calls;
  calls.failStart = true;
  TVESK95_SERVER service = calls.Service();
  bool started = true;
  EXPECT_THROW(service.ServiceStart(started), std::runtime_error);
  EXPECT_FALSE(service.Running());

  calls.failStart = false;
  service.ServiceStart(started);
  EXPECT_TRUE(service.Running());
  calls.failStop = true;
  bool stopped = true;
  EXPECT_THROW(service.ServiceStop(stopped), std::runtime_error);
  EXPECT_TRUE(service.Running());
}

TEST(TVESK95_SERVER, TheServiceManagersRequestsMapOntoTheHandlers) {
  TServerCalls calls;
  TVESK95_SERVER service = calls.Service();
  IServiceControl& control = service;
  EXPECT_TRUE(control.Start());
  EXPECT_TRUE(control.Start());
  EXPECT_EQ(calls.starts, 1);
  EXPECT_TRUE(control.Stop(TServiceRequest::Shutdown));
  EXPECT_TRUE(control.Stop(TServiceRequest::Stop));
  EXPECT_EQ(calls.stops, 1);

  EXPECT_TRUE(control.Start());
  calls.failStop = true;
  EXPECT_THROW(control.Stop(TServiceRequest::Stop), std::runtime_error);
  EXPECT_TRUE(service.Running());
}

}  // namespace
}  // namespace vesk95
