// TBackups: online backups of the server's database, taken by the server itself
// through the database engine's services (in-process for the embedded engine,
// the database server's service manager otherwise), in the standard backup
// format that gbak restores. Calls keep being served while a backup runs.
//
// A backup file is "<folder>/MORVA-yyyy-mm-dd-hhmmss.fbk" (local time), or
// "...-hhmmss-n.fbk" for the n-th of the same second (n from 2): the engine
// writes a file of the run's own ("<name>.part-<pid>-<run>"), which then takes
// the first name of its second that does not exist (a no-replace rename), so
// no backup ever replaces another, and a failing one removes only its own
// partial file. After a good backup only the newest `keep` files of that
// pattern (by time, then number) stay in the folder. Start, end, size and
// failures go to the log. (When the database server's folder is not this
// machine's, the server writes the time-stamped name itself, numbered past
// the names this object gave.)
//
// Threads: BackupNow from any thread (one backup at a time; a second caller
// waits for the first to end, up to four callers; more are refused with
// `busy`). The daily backup runs on a timer thread of its
// own. No lock here is shared with the serving of calls: the backup holds only
// its own run lock, and the engine's backup reads a snapshot while calls go on.
// Start and Stop from the data module's Start and Stop only. The counters are
// readable from any thread. The data module owns the object; it lives as long
// as the data module.
//
// Locks: runMutex (held for a whole backup: one at a time), timerMutex (the
// timer's stop flag, with its condition variable), controlMutex (the timer
// thread object, for Start and Stop). Stop takes controlMutex, then timerMutex
// briefly, then joins the timer, which may hold runMutex; the timer takes
// timerMutex and runMutex one after the other, never both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/db/connection.h"

namespace vesk95 {

struct TBackupOutcome {
  bool ok = false;
  std::string file;         // the backup file written (when ok)
  std::uint64_t bytes = 0;  // its size
  std::string error;        // why it failed (when not ok)
  bool busy = false;        // refused: too many backups were already waiting
};

struct TBackupSettings {
  std::string folder;   // where backup files go (created when missing)
  int keep = 7;         // files kept
  int dailyAt = -1;     // minutes after local midnight; -1: no daily backup
};

class TBackups {
public:
  // database gives the connection settings of the server's database (user,
  // password, client library, server and file) at the time of each backup.
  TBackups(TBackupSettings settings, std::function<TDbConnectionSettings()> database);
  ~TBackups();  // Stop()
  TBackups(const TBackups&) = delete;
  TBackups& operator=(const TBackups&) = delete;

  // Starts the daily timer (nothing when dailyAt is -1); Stop ends it and
  // waits for a running daily backup.
  void Start();
  void Stop();

  // Takes one backup now, after the running one.
  TBackupOutcome BackupNow();

  std::uint64_t Done() const;
  std::uint64_t Failed() const;
  // The end of the last good backup as seconds since 1970 (UTC); 0: none yet.
  std::int64_t LastGoodTime() const;

  const TBackupSettings& Settings() const;

  // The clock that stamps backup file names and the last good time (the system
  // clock unless replaced). Set before Start and BackupNow, e.g. by tests that
  // take several backups within one second.
  using TClock = std::function<std::chrono::system_clock::time_point()>;
  void setClock(TClock clock);

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

// "MORVA-yyyy-mm-dd-hhmmss.fbk" of the local time t; "...-hhmmss-n.fbk" for n > 1.
std::string BackupFileName(std::chrono::system_clock::time_point t, int n = 1);
// The first moment strictly after now that is `minutes` after a local midnight.
std::chrono::system_clock::time_point NextDailyBackup(std::chrono::system_clock::time_point now, int minutes);

}  // namespace vesk95
