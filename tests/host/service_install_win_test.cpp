// Installing and removing the service VESK95_SERVER through the service
// application with the real service control manager (wine's own under
// wine), and the run mode while it is installed but stopped.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "host/run_mode.h"
#include "host/service.h"
#include "host/service_test_calls.h"
#include "platform/os/service_manager_win.h"
#include "platform/os/win_service_test_support.h"

namespace vesk95 {
namespace {

using namespace vesk95::testing;

class InstallService : public ::testing::Test {
protected:
  void SetUp() override {
    // Skipped rather than failed, because only an administrator can open the service control
    // manager for installing.
    if (!OpenManagerForInstall()) GTEST_SKIP() << "registering services needs administrator rights";
    // A service already registered under this name is not the test's, and going on would install
    // over it or remove it in TearDown.
    if (ServiceKeyExists(kServiceName)) GTEST_SKIP() << "the service VESK95_SERVER is installed on this machine";
    // Set only after both checks pass, so TearDown never removes a service that was there before
    // the test.
    ours = true;
  }
  // Removes what the test installed, never a service that was there before.
  void TearDown() override {
    if (!ours) return;
    try {
      // Uninstall runs only while the registry key remains, since the test may already have
      // removed the service itself; a failure is reported, not thrown out of TearDown.
      if (ServiceKeyExists(kServiceName)) manager.Uninstall(kServiceName);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  int Run(std::vector<std::string> args) {
    // Cleared on each call, so every assertion sees only the messages of this one run.
    shown.Clear();
    TServerCalls calls;
    TVESK95_SERVER service = calls.Service();
    // The image path is fixed here rather than taken from the test binary, which is what lets the
    // ImagePath value be compared exactly below.
    const int rc = RunServiceApplication(service, manager, args, "C:\\vesk95\\vesk95-server.exe", shown.Io(err));
    // Installing and uninstalling must never start the service; TServerCalls counts every start.
    EXPECT_EQ(calls.starts, 0);
    return rc;
  }

  TWindowsServiceManager manager;
  TShownMessages shown;
  std::ostringstream err;
  bool ours = false;
};

TEST_F(InstallService, InstallWritesTheDescriptionAndTheStoppedServiceLeavesDesktopMode) {
  ASSERT_EQ(Run({"/INSTALL"}), 0) << shown.error;
  EXPECT_EQ(shown.information, "Service VESK95_SERVER installed successfully.\n");
  EXPECT_EQ(ServiceStringValue(kServiceName, L"Description"), L"VESK95 SERVER.");
  EXPECT_EQ(ServiceStringValue(kServiceName, L"ImagePath"), L"\"C:\\vesk95\\vesk95-server.exe\"");
  EXPECT_EQ(ServiceStringValue(kServiceName, L"DisplayName"), L"VESK95_SERVER");
  EXPECT_FALSE(manager.IsStartPending(kServiceName));
  // Installed but stopped and not start-pending, so the run mode is still the desktop one.
  EXPECT_TRUE(DesktopModeRequested(kServiceName, {}, manager));

  // A second install fails with exit code 1, and the manager's reason follows the fixed prefix;
  // option case and a dash or slash make no difference.
  EXPECT_EQ(Run({"-install"}), 1);
  EXPECT_NE(shown.error.find("Service installation failed: Cannot install the service VESK95_SERVER: "),
            std::string::npos)
      << shown.error;
  // The silent option hides the message but keeps the failing exit code.
  EXPECT_EQ(Run({"-install", "/silent"}), 1);
  EXPECT_EQ(shown.error, "");

  EXPECT_EQ(Run({"/UnInstall"}), 0) << shown.error;
  EXPECT_EQ(shown.information, "Service VESK95_SERVER uninstalled successfully.\n");
  EXPECT_FALSE(ServiceKeyExists(kServiceName));
  EXPECT_EQ(Run({"/UNINSTALL", "-SILENT"}), 1);
  EXPECT_EQ(shown.error, "");
  EXPECT_EQ(Run({"/UNINSTALL"}), 1);
  EXPECT_NE(shown.error.find("Service removal failed: Cannot open the service VESK95_SERVER: "), std::string::npos)
      << shown.error;
  // Nothing goes to the error stream; every message went through the shown-messages callback.
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace vesk95
