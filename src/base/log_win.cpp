// The Windows part of the log writer: GetModuleFileNameW, a fallback folder
// whose owner and access list are checked (GetNamedSecurityInfoW), appends
// that do not follow a reparse point (FILE_FLAG_OPEN_REPARSE_POINT).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <system_error>
#include <vector>

#include "base/log_platform.h"
#include "base/path.h"

namespace vesk95::log_platform {
namespace {

namespace fs = std::filesystem;

// Turns a Win32 error code into the system's text for it.
std::string ErrorText(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

struct HandleCloser {
  // Deleter for unique_ptr owning a kernel handle.
  void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Deleter for buffers the system allocates for the caller (string SID, security descriptors),
// which are freed with LocalFree.
struct LocalFreer {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};

// The user of this process's token (its SID), or nothing.
std::vector<unsigned char> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) return {};
  // The SID points into buffer, so it is copied into its own vector before buffer is freed on
  // return.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> copy(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

// Who besides the user may hold rights on a private folder.
bool IsTrustedSid(PSID sid, PSID user) {
  // Trusted holders are the user, LocalSystem, the Administrators group and CREATOR OWNER.
  return ::EqualSid(sid, user) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
         ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinCreatorOwnerSid);
}

}  // namespace

fs::path RunningProgram() {
  // A full buffer means truncation: n equal to the size makes the loop double it (260 to 520) and
  // ask again; only n below the size is a complete path.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fs::path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);
  }
}

fs::path DefaultTempFolder() { return fs::path(L"C:\\Windows\\Temp"); }

std::string UserTag() {
  // 257 is room for the longest user name plus its null; on success size counts that null, hence
  // size - 1.
  wchar_t name[257];
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) return "user";
  return Utf8FromPath(fs::path(std::wstring(name, size - 1)));
}

std::string PrivateFolderProblem(const fs::path& folder) {
  std::vector<unsigned char> user = CurrentUserSid();
  if (user.empty()) return "cannot be examined (the user is not known)";
  // Created with an access list that admits only the user and the system.
  wchar_t* userText = nullptr;
  // The user's SID as text is put into the descriptor string below.
  if (!::ConvertSidToStringSidW(user.data(), &userText)) return "cannot be created (" + ErrorText(::GetLastError()) + ")";
  std::unique_ptr<wchar_t, LocalFreer> userTextOwner(userText);
  // D:P is a protected access list with no inherited entries; each (A;OICI;FA) entry allows full
  // access, inherited by files and subfolders, one for the user and one for SY (LocalSystem).
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(userText) + L")(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return "cannot be created (" + ErrorText(::GetLastError()) + ")";
  std::unique_ptr<void, LocalFreer> descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // These attributes only shape a newly created folder; one that already exists keeps its own
  // security, which is why it is checked below.
  if (!::CreateDirectoryW(folder.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return "cannot be created (" + ErrorText(::GetLastError()) + ")";

  const DWORD kind = ::GetFileAttributesW(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES) return "cannot be examined (" + ErrorText(::GetLastError()) + ")";
  // The reparse-point attribute covers symbolic links and junctions alike.
  if (kind & FILE_ATTRIBUTE_REPARSE_POINT) return "is a symbolic link";
  if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) return "is not a folder";

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR found = nullptr;
  // owner and dacl both point into found, which is freed by foundOwner.
  const DWORD rc = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                           &dacl, nullptr, &found);
  if (rc != ERROR_SUCCESS) return "cannot be examined (" + ErrorText(rc) + ")";
  std::unique_ptr<void, LocalFreer> foundOwner(found);
  if (!owner || !::EqualSid(owner, user.data())) return "belongs to another user";
  // A null access list grants everyone every right, so it is refused.
  if (!dacl) return "is open to other users";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return "cannot be examined (" + ErrorText(::GetLastError()) + ")";
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Only allow entries can grant rights; deny and other entry types are skipped.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    // An allow entry for any other group or user, such as Everyone, refuses the folder.
    if (!IsTrustedSid(sid, user.data())) return "is open to other users";
  }
  return {};
}

std::string AppendNoFollow(const fs::path& file, const std::string& data) {
  // OPEN_ALWAYS opens or creates; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its
  // target; the share flags let other processes read, write or delete meanwhile.
  Handle h(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    // The invalid handle is released rather than left to HandleCloser, which would pass it to
    // CloseHandle.
    h.release();
    return ErrorText(::GetLastError());
  }
  // Opened without following: a reparse point (link) there is refused.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return ErrorText(::GetLastError());
  // A link opened as itself is refused before any byte is written; the handle closes on return.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    DWORD n = 0;
    // Partial writes are continued; a failing or empty write ends the loop without a reported
    // error.
    if (!::WriteFile(h.get(), p, static_cast<DWORD>(left), &n, nullptr) || n == 0) break;
    p += n;
    left -= n;
  }
  return {};
}

void LocalTimeNow(std::tm& tm, int& milliseconds) {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  // Clears the fields that are not set below, e.g. tm_yday stays 0.
  tm = std::tm{};
  tm.tm_year = st.wYear - 1900;
  // SYSTEMTIME months run 1 to 12, tm months 0 to 11: month 1 gives 0.
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_wday = st.wDayOfWeek;
  // -1 means daylight saving time is not known.
  tm.tm_isdst = -1;
  milliseconds = st.wMilliseconds;
}

}  // namespace vesk95::log_platform
