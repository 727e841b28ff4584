// Loading the database client library with dlopen.
#include <dlfcn.h>

#include "platform/db/client_library.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"

namespace vesk95 {
namespace fbi {

void* OpenClientLibrary(const std::string& path) {
  // RTLD_NOW resolves every symbol at load, so a library with missing dependencies fails here
  // rather than at a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may return null, hence the generic text.
    const char* why = dlerror();
    throw EDatabaseError("Cannot load the database client library " + path + ": " +
                         (why ? std::string(why) : std::string("unknown error")));
  }
  return handle;
}

void* ClientLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace fbi

// A fixed absolute path.
std::string DefaultClientLibraryPath() { return "/usr/lib/x86_64-linux-gnu/libfbclient.so.2"; }

// Bare file names, which dlopen looks up through the dynamic loader's search path.
std::vector<std::string> ClientLibraryFileNames() { return {"libfbclient.so.2", "libfbclient.so"}; }

}  // namespace vesk95
