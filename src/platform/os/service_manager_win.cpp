// The service manager layer over the Windows service control manager.
#include "platform/os/service_manager_win.h"

#include <windows.h>

#include "platform/os/win_handles.h"

namespace vesk95 {
namespace {

// The two null arguments select the local machine and its default service database; a failed open
// gives an empty handle, which callers test.
TScHandle OpenManager(DWORD access) { return TScHandle(::OpenSCManagerW(nullptr, nullptr, access)); }

// Reads GetLastError at once, so it must be called straight after the failing call, before
// anything else can change the thread's last error.
[[noreturn]] void RaiseLastError(const std::string& what) {
  throw EServiceError(what + ": " + SystemErrorMessage(::GetLastError()));
}

}  // namespace

// Any failure (no manager, no such service, unreadable status) answers false and never raises.
bool TWindowsServiceManager::IsStartPending(const std::string& name) {
  const TScHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) return false;
  const TScHandle service(::OpenServiceW(manager.get(), WideFromUtf8(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return false;
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service.get(), &status)) return false;
  return status.dwCurrentState == SERVICE_START_PENDING;
}

std::wstring TWindowsServiceManager::BinaryPath(const std::filesystem::path& program) {
  // A relative path is made absolute against the current folder, and the quotes keep a path that
  // contains spaces from being split at the first space.
  return L"\"" + std::filesystem::absolute(program).wstring() + L"\"";
}

std::wstring TWindowsServiceManager::ServiceKey(const std::string& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\" + WideFromUtf8(name);
}

void TWindowsServiceManager::Install(const TServiceSettings& settings) {
  const TScHandle manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!manager) RaiseLastError("Cannot open the service control manager");
  const std::wstring name = WideFromUtf8(settings.name);
  const std::wstring binary = BinaryPath(settings.program);
  // The returned handle is only tested for success and is closed when the call ends.
  const TScHandle service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                           binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) RaiseLastError("Cannot install the service " + settings.name);
}

bool TWindowsServiceManager::SetDescription(const std::string& name, const std::string& description) {
  TRegKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(name).c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring text = WideFromUtf8(description);
  // The byte count includes the terminating null: "abc" gives (3 + 1) * 2 = 8 bytes.
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key.get(), L"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          bytes) == ERROR_SUCCESS;
}

void TWindowsServiceManager::Uninstall(const std::string& name) {
  const TScHandle manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) RaiseLastError("Cannot open the service control manager");
  // The service is opened with DELETE access only, which is all DeleteService needs.
  const TScHandle service(::OpenServiceW(manager.get(), WideFromUtf8(name).c_str(), DELETE));
  if (!service) RaiseLastError("Cannot open the service " + name);
  // DeleteService marks the service for deletion; the system removes it once it has stopped and
  // all handles to it are closed.
  if (!::DeleteService(service.get())) RaiseLastError("Cannot remove the service " + name);
}

bool TWindowsServiceManager::Reload() { return true; }

bool TWindowsServiceManager::SystemShuttingDown() { return ::GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }

std::unique_ptr<TServiceManager> MakeSystemServiceManager() { return std::make_unique<TWindowsServiceManager>(); }

}  // namespace vesk95
