// Figures of this process on Windows: the working set (GetProcessMemoryInfo),
// the handle count (GetProcessHandleCount) and the threads of a snapshot.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "platform/os/process_figures.h"

namespace vesk95 {

TProcessFigures ReadProcessFigures() {
  TProcessFigures figures;
  PROCESS_MEMORY_COUNTERS memory{};
  if (::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory))
    figures.residentBytes = static_cast<std::int64_t>(memory.WorkingSetSize);
  DWORD handles = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &handles)) figures.openFiles = handles;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    const DWORD self = ::GetCurrentProcessId();
    std::int64_t threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
      if (entry.th32OwnerProcessID == self) ++threads;
    ::CloseHandle(snapshot);
    if (threads > 0) figures.threads = threads;
  }
  return figures;
}

}  // namespace vesk95
