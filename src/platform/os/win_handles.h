// Owners of the Win32 handles the service pieces use: a service control
// manager or service handle (SC_HANDLE) and an open registry key (HKEY). Each
// owner closes its handle when it goes, on every path; a failed close is
// written to the log, never raised. Windows build only. An owner belongs to
// the thread that made it; it may be moved, not copied.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vesk95 {

class TScHandle {
public:
  TScHandle() = default;
  explicit TScHandle(SC_HANDLE handle) noexcept : FHandle(handle) {}
  TScHandle(TScHandle&& other) noexcept : FHandle(other.FHandle) { other.FHandle = nullptr; }
  TScHandle& operator=(TScHandle&& other) noexcept;
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
  ~TScHandle();

  SC_HANDLE get() const noexcept { return FHandle; }
  explicit operator bool() const noexcept { return FHandle != nullptr; }

private:
  SC_HANDLE FHandle = nullptr;
};

class TRegKey {
public:
  TRegKey() = default;
  explicit TRegKey(HKEY key) noexcept : FKey(key) {}
  TRegKey(TRegKey&& other) noexcept : FKey(other.FKey) { other.FKey = nullptr; }
  TRegKey& operator=(TRegKey&& other) noexcept;
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  ~TRegKey();

  HKEY get() const noexcept { return FKey; }
  HKEY* put() noexcept;  // releases the key held and hands out the slot for a new one
  explicit operator bool() const noexcept { return FKey != nullptr; }

private:
  HKEY FKey = nullptr;
};

// UTF-8 to UTF-16 for the wide Win32 calls, and back.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
// The system's text for an error code (FormatMessageW), without the line end,
// followed by the code: "Access is denied. (5)".
std::string SystemErrorMessage(DWORD code);

}  // namespace vesk95
