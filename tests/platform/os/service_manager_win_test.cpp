// The Windows service manager layer and the service control dispatcher
// against the real service control manager (wine's own under wine): the
// registration and its settings, the description, the start-pending rule,
// removal, and a service's life from start pending to stopped.
#include "platform/os/service_manager_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <sstream>

#include "platform/os/service_child_win.h"
#include "platform/os/service_dispatcher_win.h"
#include "platform/os/win_service_test_support.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using namespace vesk95::testing;

// The one name every test registers and removes; a leftover from an earlier run is removed in
// SetUp.
constexpr const char* kTestService = "VESK95_TEST_SERVICE";

// The folder of the running test program; n is the length written, so the path ends before the
// terminator.
fs::path OwnFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

class WindowsServices : public ::testing::Test {
protected:
  // Without the rights to register services the tests are skipped, not failed; RemoveLeftover runs
  // before and after, so each test starts without the service.
  void SetUp() override {
    manager = OpenManagerForInstall();
    if (!manager) GTEST_SKIP() << "registering services needs administrator rights";
    RemoveLeftover();
  }
  void TearDown() override {
    if (manager) RemoveLeftover();
  }
  // A service found is asked to stop and waited on until it leaves stop pending before it is
  // deleted; if it is already stopped the control request simply fails and the delete goes on.
  void RemoveLeftover() {
    const TScHandle old(::OpenServiceW(manager.get(), WideFromUtf8(kTestService).c_str(), SERVICE_ALL_ACCESS));
    if (!old) return;
    SERVICE_STATUS status{};
    ::ControlService(old.get(), SERVICE_CONTROL_STOP, &status);
    WaitWhile(old.get(), SERVICE_STOP_PENDING);
    ::DeleteService(old.get());
  }

  TScHandle manager;
  TWindowsServiceManager sm;
};

// Install must register an own-process, automatic-start service with the quoted path as ImagePath,
// the name as display name, and neither group nor description.
TEST_F(WindowsServices, InstallRegistersTheSettingsAndUninstallRemovesThem) {
  const fs::path program = OwnFolder() / "some folder" / "vesk95-server.exe";
  sm.Install({kTestService, program});

  // The folder name holds a space, so the path is stored inside quotes.
  EXPECT_EQ(ServiceStringValue(kTestService, L"ImagePath"), L"\"" + program.wstring() + L"\"");
  EXPECT_EQ(ServiceStringValue(kTestService, L"DisplayName"), L"VESK95_TEST_SERVICE");
  EXPECT_EQ(ServiceDwordValue(kTestService, L"Type"), DWORD{SERVICE_WIN32_OWN_PROCESS});
  EXPECT_EQ(ServiceDwordValue(kTestService, L"Start"), DWORD{SERVICE_AUTO_START});
  EXPECT_EQ(ServiceDwordValue(kTestService, L"ErrorControl"), DWORD{SERVICE_ERROR_NORMAL});
  EXPECT_EQ(ServiceStringValue(kTestService, L"Group"), std::nullopt);
  EXPECT_FALSE(sm.IsStartPending(kTestService));

  EXPECT_EQ(ServiceStringValue(kTestService, L"Description"), std::nullopt);
  // Two descriptions in a row: the second replaces the first.
  ASSERT_TRUE(sm.SetDescription(kTestService, "first"));
  ASSERT_TRUE(sm.SetDescription(kTestService, "VESK95 SERVER."));
  EXPECT_EQ(ServiceStringValue(kTestService, L"Description"), L"VESK95 SERVER.");

  // A second Install must throw, with the service's name in our text first and the system's error
  // code in parentheses after it.
  try {
    sm.Install({kTestService, program});
    ADD_FAILURE() << "a second installation succeeded";
  } catch (const EServiceError& e) {
    // The system's own text follows our words.
    EXPECT_NE(std::string(e.what()).find("Cannot install the service VESK95_TEST_SERVICE: "), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("(" + std::to_string(ERROR_SERVICE_EXISTS) + ")"), std::string::npos)
        << e.what();
  }

  sm.Uninstall(kTestService);
  EXPECT_FALSE(ServiceKeyExists(kTestService));
  // After removal SetDescription returns false and must not recreate the registry key; Uninstall
  // throws, IsStartPending is false and Reload still succeeds.
  EXPECT_FALSE(sm.SetDescription(kTestService, "VESK95 SERVER."));
  EXPECT_FALSE(ServiceKeyExists(kTestService)) << "the description must not create the key";
  EXPECT_THROW(sm.Uninstall(kTestService), EServiceError);
  EXPECT_FALSE(sm.IsStartPending(kTestService));
  EXPECT_TRUE(sm.Reload());
}

// The dispatcher in a real service process: vesk95_service_child.exe beside
// this program (service_child_win.cpp), started by the manager.
class ServiceLife : public WindowsServices {
protected:
  // Registers the child program on demand start, with the service name and the mode as its two
  // arguments on the command line; a failed create is reported and the empty handle returned for
  // the caller's ASSERT.
  TScHandle InstallChild(const std::string& mode) {
    const std::wstring binary = TWindowsServiceManager::BinaryPath(OwnFolder() / "vesk95_service_child.exe") + L" " +
                                WideFromUtf8(kTestService) + L" " + WideFromUtf8(mode);
    const std::wstring name = WideFromUtf8(kTestService);
    TScHandle service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(service) << ::GetLastError();
    return service;
  }
};

// The ok child goes from start pending to running, accepting stop, shutdown and pause/continue,
// then is paused, continued and stopped, ending with no error code.
TEST_F(ServiceLife, StartPendingThenRunningPausedRunningAndStopped) {
  const TScHandle service = InstallChild("ok");
  ASSERT_TRUE(service);
  ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
  // The status once start pending has ended, which must be running.
  SERVICE_STATUS status = WaitWhile(service.get(), SERVICE_START_PENDING);
  ASSERT_EQ(status.dwCurrentState, DWORD{SERVICE_RUNNING});
  EXPECT_EQ(status.dwControlsAccepted,
            DWORD{SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE});
  EXPECT_FALSE(sm.IsStartPending(kTestService));

  ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status)) << ::GetLastError();
  EXPECT_EQ(WaitWhile(service.get(), SERVICE_PAUSE_PENDING).dwCurrentState, DWORD{SERVICE_PAUSED});
  ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_CONTINUE, &status)) << ::GetLastError();
  EXPECT_EQ(WaitWhile(service.get(), SERVICE_CONTINUE_PENDING).dwCurrentState, DWORD{SERVICE_RUNNING});

  ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
  status = WaitWhile(service.get(), SERVICE_STOP_PENDING);
  EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_STOPPED});
  EXPECT_EQ(status.dwWin32ExitCode, DWORD{NO_ERROR});
}

// The rule the run mode rests on: only while the manager starts the service
// is it start pending.
TEST_F(ServiceLife, StartPendingLastsUntilTheStartReturns) {
  // Manual-reset, created unset, under the name the child opens; the child's start blocks on it
  // for up to 30 s, so the service stays start pending until SetEvent.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
  ASSERT_TRUE(event) << ::GetLastError();
  struct TCloser {
    HANDLE h;
    // Closes the event on every way out of the test, failed ASSERTs included.
    ~TCloser() { ::CloseHandle(h); }
  } closer{event};
  const TScHandle service = InstallChild("hold-start");
  ASSERT_TRUE(service);
  EXPECT_FALSE(sm.IsStartPending(kTestService));
  ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
  SERVICE_STATUS status{};
  // Read right after StartServiceW: the child cannot leave start pending before the event is set,
  // so the state is certain, and no controls are accepted yet.
  ASSERT_TRUE(::QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_START_PENDING});
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  EXPECT_TRUE(sm.IsStartPending(kTestService));

  ASSERT_TRUE(::SetEvent(event));
  EXPECT_EQ(WaitWhile(service.get(), SERVICE_START_PENDING).dwCurrentState, DWORD{SERVICE_RUNNING});
  EXPECT_FALSE(sm.IsStartPending(kTestService));
  ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
  EXPECT_EQ(WaitWhile(service.get(), SERVICE_STOP_PENDING).dwCurrentState, DWORD{SERVICE_STOPPED});
}

// fail-start and refuse-start never run; fail-stop runs and is stopped here. Each must end stopped
// with ERROR_SERVICE_SPECIFIC_ERROR and service code 1.
TEST_F(ServiceLife, AFailedStartOrStopEndsStoppedWithTheServicesOwnExitCode) {
  for (const char* mode : {"fail-start", "refuse-start", "fail-stop"}) {
    SCOPED_TRACE(mode);
    // Each mode registers the same name again, so the service from the last round is removed
    // first.
    RemoveLeftover();
    const TScHandle service = InstallChild(mode);
    ASSERT_TRUE(service);
    ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
    SERVICE_STATUS status = WaitWhile(service.get(), SERVICE_START_PENDING);
    // Only a start that succeeded needs a stop request; the other modes are already stopped.
    if (status.dwCurrentState == SERVICE_RUNNING) {
      ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
      status = WaitWhile(service.get(), SERVICE_STOP_PENDING);
    }
    EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(status.dwWin32ExitCode, DWORD{ERROR_SERVICE_SPECIFIC_ERROR});
    EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
  }
}

// Run straight from the test process instead of by the manager, the dispatcher must return 1,
// write its message and never call Start.
TEST(RunServiceDispatcher, OutsideTheServiceManagerSaysSoAndFails) {
  struct TNever : IServiceControl {
    bool Start() override {
      ADD_FAILURE() << "started without the service manager";
      return false;
    }
    bool Stop(TServiceRequest) override { return true; }
  } control;
  std::ostringstream err;
  EXPECT_EQ(RunServiceDispatcher(kTestService, control, err), 1);
  EXPECT_NE(err.str().find("runs only when the service control manager starts it"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace vesk95
