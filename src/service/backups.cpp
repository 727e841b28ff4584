// Online backups through the engine's service manager, the keep rule and the
// daily timer.
#include "service/backups.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/db/services.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The names backups are written under; they sort by time.
const std::regex& BackupNamePattern() {
  static const std::regex pattern(R"(MORVA-\d{4}-\d{2}-\d{2}-\d{6}\.fbk)");
  return pattern;
}

std::string Describe(const std::exception& e) {
  return ExceptionClassName(e) + ": " + Utf16ToUtf8(ExceptionMessage(e));
}

}  // namespace

std::string BackupFileName(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char name[64];
  std::strftime(name, sizeof name, "MORVA-%Y-%m-%d-%H%M%S.fbk", &tm);
  return name;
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
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::int64_t> lastGood{0};

  std::mutex controlMutex;
  std::thread timer;
  std::mutex timerMutex;
  std::condition_variable wake;
  bool stopping = false;  // guarded by timerMutex

  // Removes the oldest backup files of the folder beyond the newest `keep`.
  void prune(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && std::regex_match(name, BackupNamePattern())) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    const std::size_t keep = static_cast<std::size_t>(std::max(settings.keep, 1));
    for (std::size_t i = 0; i + keep < names.size(); ++i) {
      std::error_code error;
      if (!fs::remove(folder / names[i], error) && error)
        WriteLogLine("Backup: cannot remove the old backup " + (folder / names[i]).string() + ": " + error.message());
    }
  }
};

TBackups::TBackups(TBackupSettings settings, std::function<TDbConnectionSettings()> database)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->settings = std::move(settings);
  FImpl->database = std::move(database);
}

TBackups::~TBackups() { Stop(); }

void TBackups::SetClock(TClock clock) { FImpl->clock = std::move(clock); }

TBackupOutcome TBackups::BackupNow() {
  Impl& d = *FImpl;
  std::lock_guard run(d.runMutex);
  TBackupOutcome outcome;
  const fs::path folder = d.settings.folder;
  fs::path file;
  bool written = false;  // the engine may have started the file
  try {
    file = folder / BackupFileName(d.clock());
    outcome.file = file.string();
    WriteLogLine("Backup started: " + outcome.file);
    const TDbConnectionSettings database = d.database();
    std::error_code folderError;
    fs::create_directories(folder, folderError);
    if (folderError) {
      // A database server may see a folder this machine does not; let it try.
      if (database.server.empty()) throw fs::filesystem_error("Cannot create the backup folder", folder, folderError);
      WriteLogLine("Backup: cannot create the folder " + folder.string() + " here (" + folderError.message() +
                   "); the database server writes the file");
    }
    written = true;
    TDbServiceManager(database).backup(database.database, outcome.file);

    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(file, sizeError);
    if (!sizeError) {
      outcome.bytes = size;
      d.prune(folder);
    } else {
      WriteLogLine("Backup: the file " + outcome.file + " is not visible here (" + sizeError.message() +
                   "); old backups are not removed");
    }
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
    WriteLogLine("Backup failed: " + outcome.file + ": " + outcome.error);
    // A partial file must not pass for a backup.
    std::error_code error;
    if (written && fs::remove(file, error)) WriteLogLine("Backup: removed the partial file " + outcome.file);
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
