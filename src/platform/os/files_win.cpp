// File operations on Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING
// never replaces a file that exists.
#include <windows.h>

#include <system_error>

#include "platform/os/files.h"

namespace vesk95 {

namespace fs = std::filesystem;

bool MoveNoReplace(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw fs::filesystem_error("Cannot move the file", from, to,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace vesk95
