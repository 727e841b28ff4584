// Creating the demo database.
#include "platform/db/demo_database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/script.h"

namespace vesk95 {
namespace {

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
    throw EDatabaseError("Cannot " + std::string(what) + " the folder " + folder.string() + ": " +
                         std::strerror(errno));
  }
  int FFd = -1;
};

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
  settings.database = file.string();
  settings.clientLibrary = clientLibrary;
  // Creation fails when the name is taken: then the file is not ours to remove.
  CreateDatabase(settings);
  try {
    TDbConnection connection(settings);
    ExecuteSqlScript(connection, DemoDatabaseScript());
    connection.disconnect();
  } catch (...) {
    std::filesystem::remove(file, error);
    if (error) WriteLogLine("Cannot remove the half-made database " + file.string() + ": " + error.message());
    throw;
  }
  return true;
}

}  // namespace vesk95
