// TDbServiceManager: the service manager of the Firebird engine a database runs
// on, reached through the client library the database layer loaded for that
// database (the same registry as TDbConnection, never a second load). With an
// empty server it is the embedded engine in this process ("service_mgr"),
// otherwise the database server's ("server/port:service_mgr", with the user and
// password of the settings).
//
// backup runs the engine's own backup of a live database into a file in the
// standard backup format (what `gbak -c` restores) and returns when the engine
// has finished; other attachments keep working meanwhile, the backup reads one
// snapshot of the database. Both paths are as the engine sees them: with a
// database server, on the server's machine and written by the server's user.
//
// Threads: an object is used by one thread at a time; objects on different
// threads are independent. The object owns its service attachment and detaches
// it when destroyed (a failure to detach is logged, not raised). Errors are
// EDatabaseError with the engine's text; the password never appears in them.
#pragma once

#include <memory>
#include <string>

#include "platform/db/connection.h"

namespace vesk95 {

class TDbServiceManager {
public:
  // Attaches to the service manager; raises EDatabaseError.
  explicit TDbServiceManager(const TDbConnectionSettings& settings);
  ~TDbServiceManager();
  TDbServiceManager(const TDbServiceManager&) = delete;
  TDbServiceManager& operator=(const TDbServiceManager&) = delete;

  // "service_mgr" or "server/port:service_mgr".
  static std::string ServiceName(const TDbConnectionSettings& settings);

  // Backs database up into backupFile (replacing a file of that name) and waits
  // until the engine is done. Raises EDatabaseError when the engine reports a
  // failure. The engine's output is not asked for (no verbose listing).
  void backup(const std::string& database, const std::string& backupFile);

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace vesk95
