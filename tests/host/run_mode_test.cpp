// Command line switches, the run-mode decision and the service object's rules,
// and installing and removing the service on a temporary root.
#include "host/run_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/service.h"
#include "platform/os/service_manager.h"
#include "test_files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

// A switch matches only with one leading '/' or '-' followed by the name in any letter case, and
// it may stand anywhere in the list. "--INSTALL", the bare name, "/INSTALLS" and a lone "/" do not
// match.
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
  // A switch is found in second place too, here with '-' before it.
  EXPECT_TRUE(FindCmdLineSwitch({"/install", "-silent"}, "SILENT"));
}

// A service manager that answers the status query as told and counts it.
class TFakeServiceManager : public TServiceManager {
public:
  // startPending is what IsStartPending answers, fail makes it throw EServiceError instead, and
  // queries counts every call.
  bool startPending = false;
  bool fail = false;
  int queries = 0;
  bool IsStartPending(const std::string& name) override {
    ++queries;
    EXPECT_EQ(name, "VESK95_SERVER");
    if (fail) throw EServiceError("no access");
    return startPending;
  }
  // The other members do nothing, since the mode decision only asks for the start status.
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
  // Desktop mode is chosen unless an install or uninstall switch is given or the manager reports a
  // pending start. A failing query counts as desktop, and "INSTALL" without a prefix or "/SILENT"
  // alone does not change the mode.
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
  // Even when a start is pending, an install switch decides alone: the manager must not be queried
  // at all.
  TFakeServiceManager sm;
  sm.startPending = true;
  DesktopModeRequested("VESK95_SERVER", {"/install"}, sm);
  EXPECT_EQ(sm.queries, 0);
}

// The service gets a start and a stop callback that count calls and throw on request; both capture
// this, so the TServerCalls must outlive the service.
struct TServerCalls {
  int starts = 0, stops = 0;
  bool failStart = false, failStop = false;
  TVESK95_SERVER Service() {
    return TVESK95_SERVER(
        [this] {
          ++starts;
          if (failStart) throw std::runtime_error("port taken");
        },
        [this] {
          ++stops;
          if (failStop) throw std::runtime_error("stuck");
        });
  }
};

// A stop before any start reports stopped without calling the stop callback, and a second start is
// not run again. ServiceShutdown makes the one stop call, so the ServiceStop after it leaves stops
// at 1.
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

// An exception from either callback goes out to the caller and leaves Running as it was: false
// after a failed start, true after a failed stop.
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

// The manager is rooted at a temporary folder, so the unit file lands under that root instead of
// the real system folders.
class InstallRoot : public ::testing::Test {
protected:
  void SetUp() override {
    root = tmp.Path();
    manager = TSystemdServiceManager(root);
  }
  // Both streams are cleared so each call's messages are checked on their own; install and
  // uninstall must never start the service.
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    TServerCalls calls;
    TVESK95_SERVER service = calls.Service();
    int rc = RunServiceApplication(service, manager, args, "/opt/vesk95/vesk95-server", {out, err});
    EXPECT_EQ(calls.starts, 0);
    return rc;
  }
  fs::path Unit() const { return root / "etc/systemd/system/VESK95_SERVER.service"; }
  std::string UnitText() const {
    std::ifstream in(Unit());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempFolder tmp{"vesk95-install"};
  fs::path root;
  TSystemdServiceManager manager;
  std::ostringstream out, err;
};

// Install succeeds and a second install fails with 1, silently under /silent. A silent uninstall
// prints nothing, and uninstalling again fails with "not installed".
TEST_F(InstallRoot, InstallWritesTheUnitWithItsDescriptionAndUninstallRemovesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "installs a systemd unit; the Windows service control manager is not reachable under wine";
#endif
  ASSERT_EQ(Run({"/INSTALL"}), 0) << err.str();
  EXPECT_NE(UnitText().find("[Unit]\nDescription=VESK95 SERVER.\n"), std::string::npos) << UnitText();
  EXPECT_NE(UnitText().find("ExecStart=\"/opt/vesk95/vesk95-server\"\n"), std::string::npos);
  EXPECT_NE(UnitText().find("Type=notify\n"), std::string::npos);
  EXPECT_NE(out.str().find("installed successfully"), std::string::npos);
  EXPECT_NE(out.str().find("systemctl daemon-reload"), std::string::npos);

  EXPECT_EQ(Run({"-install"}), 1);
  EXPECT_NE(err.str().find("already installed"), std::string::npos) << err.str();
  EXPECT_EQ(Run({"-install", "/silent"}), 1);
  EXPECT_EQ(err.str(), "");

  EXPECT_EQ(Run({"/UnInstall", "/SILENT"}), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_EQ(Run({"/UNINSTALL"}), 1);
  EXPECT_NE(err.str().find("not installed"), std::string::npos);
}

}  // namespace
}  // namespace vesk95
