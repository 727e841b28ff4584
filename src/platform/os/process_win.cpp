// Process helpers over CreateProcessW (the Windows form of process_posix.cpp).
// A child inherits exactly the handles named in its attribute list
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), never every inheritable handle that
// other threads of the server happen to hold at that moment.
#include <windows.h>

#include <memory>
#include <system_error>

#include "base/text.h"
#include "platform/os/process.h"
#include "platform/os/win_handles.h"

namespace vesk95 {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using THandle = std::unique_ptr<void, HandleCloser>;

// An inheritable copy of one of this process's handles (null when h is none).
THandle InheritableCopy(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return {};
  return THandle(copy);
}

// Owns an initialised PROC_THREAD_ATTRIBUTE_LIST naming the handles to inherit.
class TInheritList {
public:
  explicit TInheritList(std::vector<HANDLE> handles) : FHandles(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    FBuffer.reset(new char[size]);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(FBuffer.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) throw EProcessError("Cannot prepare a child's handles");
    FList = list;
    if (!FHandles.empty() &&
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, FHandles.data(),
                                     FHandles.size() * sizeof(HANDLE), nullptr, nullptr))
      throw EProcessError("Cannot prepare a child's handles");
  }
  ~TInheritList() {
    if (FList) ::DeleteProcThreadAttributeList(FList);
  }
  TInheritList(const TInheritList&) = delete;
  TInheritList& operator=(const TInheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return FList; }
  bool empty() const { return FHandles.empty(); }

private:
  std::vector<HANDLE> FHandles;
  std::unique_ptr<char[]> FBuffer;
  LPPROC_THREAD_ATTRIBUTE_LIST FList = nullptr;
};

// The child's three standard handles; each may be null (none).
struct TStdHandles {
  THandle input, output, error;
};

// Starts program; returns its process handle, or null when it cannot be started.
THandle Spawn(const std::filesystem::path& program, const std::vector<std::string>& args, TStdHandles& std) {
  std::wstring commandLine = QuoteWindowsArgument(program.wstring());
  for (const std::string& a : args) commandLine += L' ' + QuoteWindowsArgument(WideFromUtf8(a));

  std::vector<HANDLE> inherited;
  for (const THandle* h : {&std.input, &std.output, &std.error})
    if (h->get()) inherited.push_back(h->get());
  TInheritList list(inherited);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = std.input.get();
  info.StartupInfo.hStdOutput = std.output.get();
  info.StartupInfo.hStdError = std.error.get();
  info.lpAttributeList = list.get();

  // A bare name is searched for as the system does (the program's folder, then PATH).
  const std::wstring application = program.wstring();
  const bool bare = !program.has_parent_path();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(bare ? nullptr : application.c_str(), commandLine.data(), nullptr, nullptr,
                        list.empty() ? FALSE : TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &info.StartupInfo, &pi))
    return {};
  ::CloseHandle(pi.hThread);
  return THandle(pi.hProcess);
}

int WaitFor(HANDLE process) {
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace

std::wstring QuoteWindowsArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  TStdHandles std;
  std.input = InheritableCopy(::GetStdHandle(STD_INPUT_HANDLE));
  std.output = InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
  std.error = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  // Nothing to reap on Windows: closing the process handle is all.
  return Spawn(program, args, std) != nullptr;
}

TProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  TProgramResult result;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, nullptr, 0)) return result;
  THandle readEnd(readRaw), writeEnd(writeRaw);

  TStdHandles std;
  std.output = InheritableCopy(writeEnd.get());
  writeEnd.reset();
  std.input = THandle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (std.input.get() == INVALID_HANDLE_VALUE) std.input.release();
  std.error = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  if (!std.output) return result;
  THandle process = Spawn(program, args, std);
  // The child holds the pipe's write end now: ours goes, so its end is seen.
  std.output.reset();
  if (!process) return result;

  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    result.output.append(buffer, n);
  }
  result.exitCode = WaitFor(process.get());
  return result;
}

std::filesystem::path TempFolder() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path(L"C:\\Windows\\Temp") : p;
}

}  // namespace vesk95
