// Helpers for the tests that register services with the Windows service
// control manager (run under wine or on Windows with administrator rights):
// opening the manager for creating services, reading a service's registry
// values, and waiting for a service to leave a pending state. One test
// thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/os/win_handles.h"

namespace vesk95::testing {

// The manager opened for creating services; empty when this user may not
// (the test is then skipped: it needs administrator rights).
inline TScHandle OpenManagerForInstall() {
  return TScHandle(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

inline std::optional<std::wstring> ServiceStringValue(const std::string& service, const wchar_t* value) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + WideFromUtf8(service);
  wchar_t buffer[1024];
  DWORD size = sizeof buffer;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     buffer,
                     &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

inline std::optional<DWORD> ServiceDwordValue(const std::string& service, const wchar_t* value) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + WideFromUtf8(service);
  DWORD data = 0, size = sizeof data;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return data;
}

inline bool ServiceKeyExists(const std::string& service) {
  TRegKey key;
  const std::wstring name = L"SYSTEM\\CurrentControlSet\\Services\\" + WideFromUtf8(service);
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The service's status once it is no longer in `pending` (or when the time is
// up). The manager gives no wait for a state change that wine supports, so
// this asks again every 20 ms.
inline SERVICE_STATUS WaitWhile(SC_HANDLE service, DWORD pending,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  SERVICE_STATUS status{};
  const auto end = std::chrono::steady_clock::now() + limit;
  while (::QueryServiceStatus(service, &status) && status.dwCurrentState == pending &&
         std::chrono::steady_clock::now() < end)
    ::Sleep(20);
  return status;
}

}  // namespace vesk95::testing
