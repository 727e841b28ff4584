// File operations on POSIX systems: renameat2 with RENAME_NOREPLACE, or a
// second link where the file system has no such rename.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/log.h"
#include "platform/os/files.h"

namespace vesk95 {

namespace fs = std::filesystem;

bool MoveNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // A file system without no-replace renames: a new link fails the same way
    // on a name that exists.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0)
        WriteLogLine("Cannot remove the second name " + from.string() + ": " +
                     std::error_code(errno, std::generic_category()).message());
      return true;
    }
    error = errno;
  }
  if (error == EEXIST) return false;
  throw fs::filesystem_error("Cannot move the file", from, to, std::error_code(error, std::generic_category()));
}

}  // namespace vesk95
