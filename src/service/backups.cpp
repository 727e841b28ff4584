// Online backups through the engine's service manager, the keep rule and the
// daily timer.
#include "service/backups.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/exception.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/db/services.h"
#include "platform/os/files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The names backups are written under: the time stamp, then "-n" for the
// n-th backup of the same second (n from 2).
const std::regex& BackupNamePattern() {
  static const std::regex pattern(R"(MORVA-(\d{4}-\d{2}-\d{2}-\d{6})(?:-(\d{1,9}))?\.fbk)");
  return pattern;
}

// More backups of one second than this are refused rather than numbered on.
constexpr int kMaxPerSecond = 1000;
// Backups that may wait for the running one; more are refused.
constexpr int kMaxWaiting = 4;

// Gives the finished backup its name unless that name exists: true when moved,
// false when to exists (nothing changed). Raises for any other failure.
bool NameBackup(const fs::path& from, const fs::path& to) {
  try {
    return vesk95::MoveNoReplace(from, to);
  } catch (const fs::filesystem_error& e) {
    throw fs::filesystem_error("Cannot give the backup its name", from, to, e.code());
  }
}

std::string Describe(const std::exception& e) {
  return ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e));
}

}  // namespace

std::string BackupFileName(Clock::time_point t, int n) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char name[64];
  std::strftime(name, sizeof name, "MORVA-%Y-%m-%d-%H%M%S", &tm);
  return std::string(name) + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".fbk";
}

Clock::time_point NextDailyBackup(Clock::time_point now, int minutes) {
  const std::time_t seconds = Clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  for (int day = 0;; ++day) {
    std::tm at = tm;
    at.tm_mday += day;
    at.tm_hour = minutes / 60;
    at.tm_min = minutes % 60;
    at.tm_sec = 0;
    at.tm_isdst = -1;  // whatever applies on that day
    const Clock::time_point candidate = Clock::from_time_t(std::mktime(&at));
    if (candidate > now) return candidate;
  }
}

struct TBackups::Impl {
  TBackupSettings settings;
  std::function<TDbConnectionSettings()> database;
  TClock clock = [] { return Clock::now(); };

  std::mutex runMutex;
  std::atomic<int> waiting{0};  // callers of BackupNow waiting for runMutex
  std::uint64_t written = 0;    // backups started by this object, for temporary names; guarded by runMutex
  std::string blindFirst;       // the last blindName's second, as its first name; guarded by runMutex
  int blindNumber = 0;          // and its number; guarded by runMutex
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::int64_t> lastGood{0};

  std::mutex controlMutex;
  std::thread timer;
  std::mutex timerMutex;
  std::condition_variable wake;
  bool stopping = false;  // guarded by timerMutex

  // The backup files of the folder: time stamp, number within the second, name.
  static std::vector<std::tuple<std::string, long, std::string>> listBackups(const fs::path& folder,
                                                                              std::error_code& listError) {
    std::vector<std::tuple<std::string, long, std::string>> names;
    for (fs::directory_iterator it(folder, listError), end; !listError && it != end; it.increment(listError)) {
      std::string name = Utf8FromPath(it->path().filename());
      std::smatch m;
      std::error_code typeError;
      if (it->is_regular_file(typeError) && std::regex_match(name, m, BackupNamePattern()))
        names.emplace_back(m[1].str(), m[2].matched ? std::stol(m[2].str()) : 1, std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Removes the oldest backup files of the folder (by time stamp, then by
  // number) beyond the newest `keep`; the backup just made always stays.
  void prune(const fs::path& folder, const fs::path& made) {
    std::error_code listError;
    auto names = listBackups(folder, listError);
    if (listError) {
      WriteLogLine("Backup: cannot list " + Utf8FromPath(folder) + " (" + listError.message() + "); old backups are not removed");
      return;
    }
    const std::string madeName = Utf8FromPath(made.filename());
    std::erase_if(names, [&](const auto& n) { return std::get<2>(n) == madeName; });
    const std::size_t others = static_cast<std::size_t>(std::max(settings.keep, 1)) - 1;
    for (std::size_t i = 0; i + others < names.size(); ++i) {
      const fs::path old = folder / std::get<2>(names[i]);
      std::error_code error;
      if (!fs::remove(old, error) && error)
        WriteLogLine("Backup: cannot remove the old backup " + Utf8FromPath(old) + ": " + error.message());
    }
  }

  // Gives the finished temporary file a name of its second that does not
  // exist, numbered after every backup of that second in the folder (so it
  // is the newest there); returns that name.
  fs::path claimName(const fs::path& temp, Clock::time_point stamp) {
    const fs::path folder = temp.parent_path();
    const std::string first = BackupFileName(stamp, 1);
    std::error_code listError;
    long n = 1;
    for (const auto& [second, number, name] : listBackups(folder, listError))
      if (second == first.substr(6, 17)) n = std::max(n, number + 1);
    for (; n <= kMaxPerSecond; ++n) {
      const fs::path name = folder / BackupFileName(stamp, static_cast<int>(n));
      if (NameBackup(temp, name)) return name;
    }
    throw fs::filesystem_error("Every backup name of this second is taken", temp,
                               std::make_error_code(std::errc::file_exists));
  }

  // A name for a file this machine cannot see (the database server's folder):
  // the folder cannot be asked, so only the names this object gave are skipped.
  fs::path blindName(const fs::path& folder, Clock::time_point stamp) {
    const std::string first = BackupFileName(stamp, 1);
    blindNumber = first == blindFirst ? blindNumber + 1 : 1;
    blindFirst = first;
    return folder / BackupFileName(stamp, blindNumber);
  }
};

TBackups::TBackups(TBackupSettings settings, std::function<TDbConnectionSettings()> database)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->settings = std::move(settings);
  FImpl->database = std::move(database);
}

TBackups::~TBackups() { Stop(); }

void TBackups::setClock(TClock clock) { FImpl->clock = std::move(clock); }

TBackupOutcome TBackups::BackupNow() {
  Impl& d = *FImpl;
  TBackupOutcome outcome;
  std::unique_lock run(d.runMutex, std::try_to_lock);
  if (!run.owns_lock()) {
    if (++d.waiting > kMaxWaiting) {
      --d.waiting;
      outcome.busy = true;
      outcome.error = "A backup is running and " + std::to_string(kMaxWaiting) + " more are waiting; try again later.";
      WriteLogLine("Backup refused: " + outcome.error);
      return outcome;
    }
    run.lock();
    --d.waiting;
  }
  const fs::path folder = PathFromUtf8(d.settings.folder);
  fs::path file;     // the name the engine writes
  fs::path partial;  // this run's own unfinished file: the only file a failure removes
  try {
    const Clock::time_point stamp = d.clock();
    file = folder / BackupFileName(stamp, 1);
    const TDbConnectionSettings database = d.database();
    std::error_code folderError;
    fs::create_directories(folder, folderError);
    if (folderError && database.server.empty())
      throw fs::filesystem_error("Cannot create the backup folder", folder, folderError);
    // A database server whose database file this machine sees shares its files.
    std::error_code shared;
    const bool visible = !folderError && (database.server.empty() || fs::exists(database.database, shared));
    if (visible) {
      // The engine writes under a name of this run's own; the finished file
      // then takes the first free name of its second, never one that exists.
      partial = folder / (BackupFileName(stamp, 1) + ".part-" + std::to_string(::getpid()) + "-" +
                          std::to_string(++d.written));
      file = partial;
    } else {
      WriteLogLine("Backup: the folder " + Utf8FromPath(folder) + " is not this machine's (" +
                   (folderError ? folderError.message() : std::string("the database is on the database server")) +
                   "); the database server writes the file");
      file = d.blindName(folder, stamp);  // nothing here can rename it
    }
    WriteLogLine("Backup started: " + Utf8FromPath(file));
    TDbServiceManager(database).backup(database.database, Utf8FromPath(file));

    if (visible) {
      file = d.claimName(partial, stamp);
      partial.clear();
      std::error_code sizeError;
      outcome.bytes = fs::file_size(file, sizeError);
      if (sizeError) WriteLogLine("Backup: cannot read the size of " + Utf8FromPath(file) + ": " + sizeError.message());
      d.prune(folder, file);
    } else {
      WriteLogLine("Backup: old backups are not removed");
    }
    outcome.file = Utf8FromPath(file);
    outcome.ok = true;
    ++d.done;
    d.lastGood = static_cast<std::int64_t>(Clock::to_time_t(d.clock()));
    WriteLogLine("Backup done: " + outcome.file + ", " + std::to_string(outcome.bytes) + " bytes");
  } catch (const std::exception& e) {
    outcome.ok = false;
    outcome.error = Describe(e);
  } catch (...) {
    outcome.ok = false;
    outcome.error = "unknown exception";
  }
  if (!outcome.ok) {
    ++d.failed;
    outcome.file = Utf8FromPath(file);
    WriteLogLine("Backup failed: " + outcome.file + ": " + outcome.error);
    // A partial file must not pass for a backup; only this run's own is removed.
    std::error_code error;
    if (!partial.empty() && fs::remove(partial, error)) WriteLogLine("Backup: removed the partial file " + Utf8FromPath(partial));
  }
  return outcome;
}

void TBackups::Start() {
  Impl& d = *FImpl;
  std::lock_guard control(d.controlMutex);
  if (d.timer.joinable() || d.settings.dailyAt < 0) return;
  {
    std::lock_guard lock(d.timerMutex);
    d.stopping = false;
  }
  d.timer = std::thread([this] {
    Impl& t = *FImpl;
    try {
      std::unique_lock lock(t.timerMutex);
      while (!t.stopping) {
        const Clock::time_point next = NextDailyBackup(Clock::now(), t.settings.dailyAt);
        if (t.wake.wait_until(lock, next, [&] { return t.stopping; })) break;
        lock.unlock();
        BackupNow();  // reports its own failures
        lock.lock();
      }
    } catch (const std::exception& e) {
      LogCaught("The daily backup timer stopped", e);
    } catch (...) {
      LogCaught("The daily backup timer stopped");
    }
  });
}

void TBackups::Stop() {
  Impl& d = *FImpl;
  std::lock_guard control(d.controlMutex);
  if (!d.timer.joinable()) return;
  {
    std::lock_guard lock(d.timerMutex);
    d.stopping = true;
  }
  d.wake.notify_all();
  d.timer.join();
}

std::uint64_t TBackups::Done() const { return FImpl->done.load(); }
std::uint64_t TBackups::Failed() const { return FImpl->failed.load(); }
std::int64_t TBackups::LastGoodTime() const { return FImpl->lastGood.load(); }
const TBackupSettings& TBackups::Settings() const { return FImpl->settings; }

}  // namespace vesk95
