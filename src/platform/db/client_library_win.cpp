// Loading the database client library with LoadLibraryExW. A bare name is
// looked for beside the program and in the system folder only (never in the
// working folder); a path loads that file, its own DLLs taken from its folder.
#include <windows.h>

#include <system_error>

#include "base/path.h"
#include "platform/db/client_library.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"

namespace vesk95 {
namespace fbi {

void* OpenClientLibrary(const std::string& path) {
  const std::filesystem::path file = PathFromUtf8(path);
  const DWORD flags = file.has_parent_path()
                          ? LOAD_WITH_ALTERED_SEARCH_PATH
                          : LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, flags);
  if (!module) {
    const DWORD error = ::GetLastError();
    throw EDatabaseError("Cannot load the database client library " + path + ": " +
                         std::system_category().message(static_cast<int>(error)) + " (error " +
                         std::to_string(error) + ")");
  }
  return module;
}

void* ClientLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace fbi

std::string DefaultClientLibraryPath() { return "fbclient.dll"; }

std::vector<std::string> ClientLibraryFileNames() { return {"fbclient.dll"}; }

}  // namespace vesk95
