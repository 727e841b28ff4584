// Loading the database client library at run time (client_library_posix.cpp
// with dlopen, client_library_win.cpp with LoadLibraryExW). Used by the library
// registry in connection.cpp under its lock; a loaded library is never unloaded.
#pragma once

#include <string>

namespace vesk95::fbi {

// Loads the library at path (UTF-8); raises EDatabaseError saying why it failed.
void* OpenClientLibrary(const std::string& path);
// The address of an exported function, or null.
void* ClientLibrarySymbol(void* library, const char* name);

}  // namespace vesk95::fbi
