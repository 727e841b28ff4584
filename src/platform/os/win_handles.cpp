// Win32 handle owners and text conversion for the service pieces.
#include "platform/os/win_handles.h"

#include "base/log.h"
#include "base/text.h"

namespace vesk95 {

TScHandle& TScHandle::operator=(TScHandle&& other) noexcept {
  if (this != &other) {
    // The previous handle moves into old and is closed when old goes at the end of the block,
    // after this object already holds the new handle; a self-move changes nothing.
    TScHandle old(FHandle);
    FHandle = other.FHandle;
    other.FHandle = nullptr;
  }
  return *this;
}

TScHandle::~TScHandle() {
  // A failed close is only logged, because a destructor must not throw.
  if (FHandle && !::CloseServiceHandle(FHandle))
    WriteLogLine("CloseServiceHandle failed: " + SystemErrorMessage(::GetLastError()));
}

TRegKey& TRegKey::operator=(TRegKey&& other) noexcept {
  if (this != &other) {
    TRegKey old(FKey);
    FKey = other.FKey;
    other.FKey = nullptr;
  }
  return *this;
}

HKEY* TRegKey::put() noexcept {
  // The old key goes into a temporary that closes it, so a registry call that fills the returned
  // slot never leaks the earlier key.
  TRegKey old(FKey);
  FKey = nullptr;
  return &FKey;
}

TRegKey::~TRegKey() {
  if (!FKey) return;
  const LONG rc = ::RegCloseKey(FKey);
  if (rc != ERROR_SUCCESS) WriteLogLine("RegCloseKey failed: " + SystemErrorMessage(static_cast<DWORD>(rc)));
}

std::wstring WideFromUtf8(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  // Each UTF-16 unit is copied into a wchar_t, which is 16 bits wide on Windows.
  return std::wstring(text.begin(), text.end());
}

std::string Utf8FromWide(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::string SystemErrorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // buffer, hence the pointer-to-pointer cast and the LocalFree below.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer) text.assign(buffer, length);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // A code with no system text, e.g. 12345, gives "System error 12345."
  if (text.empty()) return "System error " + std::to_string(code) + ".";
  return Utf8FromWide(text) + " (" + std::to_string(code) + ")";
}

}  // namespace vesk95
