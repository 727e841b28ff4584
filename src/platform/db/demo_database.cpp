// Creating the demo database.
#include "platform/db/demo_database.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/exception.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/script.h"

namespace vesk95 {
namespace {

#ifdef _WIN32
// An exclusive lock (LockFileEx) on the file ".vesk95-create.lock" in a folder
// (Windows locks files, not folders), held while one creator checks for and
// makes the database in it; other creators (threads or processes) wait their turn.
class TFolderLock {
public:
  explicit TFolderLock(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / ".vesk95-create.lock";
    FHandle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) Fail("open", folder, ::GetLastError());
    OVERLAPPED at{};
    if (!::LockFileEx(FHandle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(FHandle);
      Fail("lock", folder, error);
    }
  }
  ~TFolderLock() { ::CloseHandle(FHandle); }  // closing drops the lock
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

private:
  [[noreturn]] static void Fail(const char* what, const std::filesystem::path& folder, DWORD error) {
    throw EDatabaseError("Cannot " + std::string(what) + " the folder " + Utf8FromPath(folder) + ": " +
                         std::system_category().message(static_cast<int>(error)));
  }
  HANDLE FHandle = INVALID_HANDLE_VALUE;
};
#else
// An exclusive flock on a folder, held while one creator checks for and makes
// the database in it; other creators (threads or processes) wait their turn.
class TFolderLock {
public:
  explicit TFolderLock(const std::filesystem::path& folder) {
    FFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0) Fail("open", folder);
    int rc;
    do rc = ::flock(FFd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int error = errno;
      ::close(FFd);
      errno = error;
      Fail("lock", folder);
    }
  }
  ~TFolderLock() { ::close(FFd); }  // closing drops the lock
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

private:
  [[noreturn]] static void Fail(const char* what, const std::filesystem::path& folder) {
    throw EDatabaseError("Cannot " + std::string(what) + " the folder " + Utf8FromPath(folder) + ": " +
                         std::strerror(errno));
  }
  int FFd = -1;
};

#endif

}  // namespace

bool EnsureDemoDatabase(const std::filesystem::path& file, const std::string& clientLibrary) {
  std::error_code error;
  if (std::filesystem::exists(file, error)) return false;
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::filesystem::create_directories(folder, error);
  TFolderLock turn(folder);
  // Another creator may have finished while this one waited.
  if (std::filesystem::exists(file, error)) return false;

  TDbConnectionSettings settings;
  settings.database = Utf8FromPath(file);
  settings.clientLibrary = clientLibrary;
  // Creation fails when the name is taken: then the file is not ours to remove.
  CreateDatabase(settings);
  try {
    TDbConnection connection(settings);
    ExecuteSqlScript(connection, DemoDatabaseScript());
    connection.disconnect();
  } catch (...) {
    std::filesystem::remove(file, error);
    if (error) WriteLogLine("Cannot remove the half-made database " + Utf8FromPath(file) + ": " + error.message());
    throw;
  }
  return true;
}

}  // namespace vesk95
