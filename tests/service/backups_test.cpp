// Online backups of the server's database: taken while calls are served and
// restored with gbak, the keep rule, a failing backup, the daily timer's next
// time and its stop, and (with VESK95_TEST_FBSERVER) a backup by the database
// server.
#include "service/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/db/restore_support.h"
#include "platform/db/statement.h"
#include "tests/service/test_server.h"
#include "tools/http_client.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testing::AddQpara;
using testing::ErrorMessage;
using testing::NewCall;
using testing::ReadAllRows;
using testing::RestoreWithGbak;
using testing::TableRows;
using testing::TestServer;

// A temporary folder removed at the end of the test.
struct TempFolder : testing::TempFolder {
  // The base helper gets a fixed name prefix, and the folder with everything in it goes when this
  // object is destroyed.
  TempFolder() : testing::TempFolder("vesk95-backup") {}
  // Bound once to the base's Path(), so tests can write backups.path / "x"; it lives only as long
  // as this object.
  const fs::path& path = Path();
};

// Only BackupDir differs from the default settings. The folder is passed as given and is not
// created here, so a folder that does not exist yet tests that the backup makes it.
TServerSettings WithBackupDir(const fs::path& folder) {
  TServerSettings settings;
  settings.BackupDir = folder.string();
  return settings;
}

// Each such call adds one whole stocktake for unit. Stocktakes below then expects items item rows
// plus a total row whose SO_LUONG equals items, e.g. (5, 5).
std::unique_ptr<TRtcFunctionInfo> Stocktake(const std::u16string& unit, int items) {
  auto call = NewCall(u"ExecProc");
  call->setAsText(u"procname", u"SP_KIEM_KE");
  AddQpara(*call, u"qpara", {{u"MA_DV2", TVariant::FromUString(unit)}, {u"SO_DONG", TVariant::FromInt32(items)}});
  return call;
}

// The whole SQL text rides in the table parameter; readers use it to check that the server still
// answers with a data set.
std::unique_ptr<TRtcFunctionInfo> Select(const std::u16string& sql) {
  auto call = NewCall(u"select");
  call->setAsText(u"table", sql);
  return call;
}

// Restores backup next to it and reads every row of the restored database.
TableRows RestoredRows(const std::string& backup) {
  // The restored database sits beside the backup with a fixed suffix, so a later connection can
  // open it by that name.
  const std::string restored = backup + ".restored.fdb";
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a value;
  // a failed restore then also fails the read below.
  EXPECT_EQ(RestoreWithGbak(backup, restored), 0) << backup;
  TDbConnectionSettings settings;
  settings.database = restored;
  TDbConnection connection(settings);
  return ReadAllRows(connection);
}

// The stocktake of each unit in TS_KHAC rows "MA_DV2|MA_TS0|...|SO_LUONG|...":
// per unit, the item count and the total row's count (-1: no total row).
std::map<std::string, std::pair<int, int>> Stocktakes(TDbConnection& connection) {
  // Maps MA_DV2 to the pair (item rows, total row's SO_LUONG).
  std::map<std::string, std::pair<int, int>> units;
  TDbQuery q(&connection);
  q.setSQL(u"select MA_DV2, MA_TS0, SO_LUONG from TS_KHAC");
  for (q.open(); !q.eof(); q.next()) {
    // A new unit starts at (0, -1), so a unit without a total row keeps -1 and fails any pair
    // comparison.
    auto& unit = units.try_emplace(q.field(0).asString(), 0, -1).first->second;
    // The row with MA_TS0 = 0 is the total row. Any other row is an item, so 5 items plus a total
    // of 5 give (5, 5).
    if (q.field(1).asInteger() == 0) unit.second = static_cast<int>(q.field(2).asLargeInt());
    else ++unit.first;
  }
  return units;
}

TEST(Backups, TakenWhileCallsRunAndRestoredWithGbak) {
  // Restores need gbak, so the test stops at once without it instead of failing at each restore.
  ASSERT_FALSE(testing::GbakPath().empty()) << "gbak (firebird3.0-utils) is not installed";
  TempFolder backups;
  auto server = TestServer::Start("", {}, WithBackupDir(backups.path / "nested"));
  // Enough rows that the backup takes a while.
  auto big = server->Call(*Stocktake(u"BIG", 20000));
  ASSERT_EQ(big->isType(), rtc_Boolean) << ErrorMessage(big.get());

  // Two readers and two writers; each writer call adds one complete stocktake.
  std::atomic<bool> stop{false};
  // Summed over all threads and read just before and after BackupNow, it measures calls served
  // while the backup ran.
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::condition_variable allRunning;
  int running = 0;
  std::vector<std::thread> threads;
  // Threads 0 and 2 are writers; threads 1 and 3 are readers.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The 100000 cap bounds each thread if stop never comes; normally stop ends it.
      for (int n = 0; n < 100000 && !stop; ++n) {
        const bool writer = t % 2 == 0;
        // Unit names such as "W0-17" are unique per thread and call, so each stocktake is its own
        // unit in TS_KHAC.
        auto result = writer ? server->Call(*Stocktake(Utf8ToUtf16("W" + std::to_string(t) + "-" + std::to_string(n)), 5))
                             : server->Call(*Select(u"select count(*) from DMDV2"));
        const TRtcValueTypes expected = writer ? rtc_Boolean : rtc_DataSet;
        if (!result || result->isType() != expected) ++failures;
        ++calls;
        // A thread signals only after its first call has finished. So when the main thread wakes,
        // each writer has committed at least one stocktake, which the written >= 2 check relies
        // on.
        if (n == 0) {
          std::lock_guard lock(mutex);
          ++running;
          allRunning.notify_all();
        }
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    // Waiting for all four makes the backup start under load rather than before the calls begin.
    allRunning.wait(lock, [&] { return running == 4; });
  }
  const int callsBefore = calls;
  const TBackupOutcome outcome = server->dm().Backups().BackupNow();
  // Some of these calls may fall just before or after the backup. Zero would mean calls were held
  // up for the whole backup.
  const int callsDuring = calls - callsBefore;
  stop = true;
  // The threads are joined before any ASSERT, so none still uses server after an early return.
  for (std::thread& t : threads) t.join();

  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(failures, 0);
  EXPECT_GT(callsDuring, 0) << "calls waited for the backup";
  EXPECT_EQ(fs::path(outcome.file).parent_path(), backups.path / "nested");
  // A pattern, not an exact name, because the real clock is in use here.
  EXPECT_TRUE(std::regex_match(fs::path(outcome.file).filename().string(),
                               std::regex(R"(MORVA-\d{4}-\d{2}-\d{2}-\d{6}\.fbk)")))
      << outcome.file;
  EXPECT_EQ(outcome.bytes, fs::file_size(outcome.file));
  EXPECT_EQ(server->dm().Backups().Done(), 1u);
  EXPECT_EQ(server->dm().Backups().Failed(), 0u);
  EXPECT_GT(server->dm().Backups().LastGoodTime(), 0);
  // The start line names a work file with a ".part-" suffix, distinct from the final file named in
  // the done line. Exactly one of each line is expected.
  EXPECT_EQ(server->CountLogLines("Backup started: " + outcome.file + ".part-"), 1);
  EXPECT_EQ(server->CountLogLines("Backup done: " + outcome.file + ", " + std::to_string(outcome.bytes) + " bytes"), 1);

  auto live = server->connect();
  TableRows liveRows = ReadAllRows(*live);
  TableRows restored = RestoredRows(outcome.file);
  // TS_KHAC was written during the backup: what the backup has is a subset of
  // the live rows, and every stocktake in it is whole (one snapshot).
  const std::vector<std::string>& liveTs = liveRows.at("TS_KHAC");
  // binary_search assumes each table's rows come back sorted.
  for (const std::string& row : restored.at("TS_KHAC"))
    EXPECT_TRUE(std::binary_search(liveTs.begin(), liveTs.end(), row)) << row;
  // Only TS_KHAC was written during the backup, so all other tables must match the live database
  // exactly.
  liveRows.erase("TS_KHAC");
  restored.erase("TS_KHAC");
  EXPECT_EQ(restored, liveRows);

  TDbConnectionSettings copy;
  copy.database = outcome.file + ".restored.fdb";
  TDbConnection restoredConnection(copy);
  const auto units = Stocktakes(restoredConnection);
  ASSERT_TRUE(units.count("BIG"));
  // BIG finished before the backup began, so it must be whole: 20000 items and a total of 20000.
  EXPECT_EQ(units.at("BIG"), std::make_pair(20000, 20000));
  int written = 0;  // each writer had finished a call before the backup began
  for (const auto& [unit, counts] : units) {
    // rfind with position 0 is a prefix test, so only the writers' units are checked.
    if (unit.rfind("W", 0) != 0) continue;
    ++written;
    EXPECT_EQ(counts, std::make_pair(5, 5)) << unit;
  }
  EXPECT_GE(written, 2);
}

// One answer of the admin listener's POST /backup.
struct BackupReply {
  int status = 0;
  std::string file;
  std::uint64_t bytes = 0;
  std::string body;
};

// Parses "file" and "bytes" out of the reply body as text. If the body does not match, file stays
// empty and bytes stays 0, and the status check in CheckEachBackup reports it.
BackupReply PostBackup(const std::string& adminPort) {
  TCallUrl url;
  url.port = adminPort;
  url.path = "/backup";
  const THttpReply reply = SendHttp(url, {}, {});
  BackupReply out;
  out.status = reply.status;
  out.body = reply.body;
  std::smatch m;
  // A body holding "file":"/d/a.fbk","bytes":4096 gives file /d/a.fbk and bytes 4096. The two keys
  // must appear in this order.
  if (std::regex_search(reply.body, m, std::regex(R"re("file":"([^"]*)","bytes":(\d+))re"))) {
    out.file = m[1];
    out.bytes = std::stoull(m[2]);
  }
  return out;
}

// n backups asked for at the same moment over the admin listener.
std::vector<BackupReply> BackupsAtOnce(const std::string& adminPort, int n) {
  // Each thread writes only its own slot, so the replies need no lock.
  std::vector<BackupReply> replies(static_cast<std::size_t>(n));
  std::mutex mutex;
  std::condition_variable go;
  int ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        ++ready;
        go.notify_all();
        // A barrier: each arrival wakes the others, and all wait until n have arrived, so the
        // requests leave as close together as possible.
        go.wait(lock, [&] { return ready == n; });
      }
      replies[static_cast<std::size_t>(i)] = PostBackup(adminPort);
    });
  for (std::thread& t : threads) t.join();
  return replies;
}

// Every backup that answered done is its own complete file: distinct names of
// the keep rule's pattern, the size the answer gave, restorable with gbak.
// Returns the restored databases' files.
std::vector<std::string> CheckEachBackup(const std::vector<BackupReply>& replies) {
  // A file name already in the set means two answers named the same file.
  std::set<std::string> files;
  std::vector<std::string> restored;
  for (const BackupReply& r : replies) {
    EXPECT_EQ(r.status, 200) << r.body;
    // A failed answer is reported above and has no file, so the checks below skip it.
    if (r.status != 200) continue;
    EXPECT_TRUE(files.insert(r.file).second) << "two answers name " << r.file;
    EXPECT_TRUE(std::regex_match(fs::path(r.file).filename().string(),
                                 std::regex(R"(MORVA-\d{4}-\d{2}-\d{2}-\d{6}(-\d+)?\.fbk)")))
        << r.file;
    std::error_code error;
    // The error_code overload turns a missing file into a failed comparison with a message, not an
    // exception.
    EXPECT_EQ(fs::file_size(r.file, error), r.bytes) << r.file << " " << error.message();
    const std::string target = r.file + ".restored.fdb";
    EXPECT_EQ(RestoreWithGbak(r.file, target), 0) << r.file;
    restored.push_back(target);
  }
  return restored;
}

TEST(Backups, BackupsAskedForAtOnceEachKeepTheirOwnFile) {
  ASSERT_FALSE(testing::GbakPath().empty()) << "gbak (firebird3.0-utils) is not installed";
  TempFolder backups;
  TServerSettings settings = WithBackupDir(backups.path);
  // "0" lets the listener pick a free port, which AdminPort() reads back.
  settings.AdminPort = "0";
  // 20 is above the 7 backups taken here, so the keep rule removes none, and every answered file
  // must remain.
  settings.BackupKeep = 20;
  auto server = TestServer::Start("", {}, settings);
  const std::string admin = server->dm().AdminPort();
  ASSERT_FALSE(admin.empty());

  // Idle: five at once, all within a second or two.
  const std::vector<BackupReply> idle = BackupsAtOnce(admin, 5);
  auto live = server->connect();
  const TableRows liveRows = ReadAllRows(*live);
  // Nothing writes while idle, so each restored copy must equal the live database exactly.
  for (const std::string& restored : CheckEachBackup(idle)) {
    TDbConnectionSettings copy;
    copy.database = restored;
    TDbConnection connection(copy);
    EXPECT_EQ(ReadAllRows(connection), liveRows) << restored;
  }

  // During load: two at once while writers add stocktakes through the server.
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  std::mutex mutex;
  std::condition_variable started;
  int running = 0;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([&, t] {
      for (int n = 0; n < 100000 && !stop; ++n) {
        // The "L" prefix marks this phase's units. Each restored copy must hold them only as whole
        // stocktakes.
        auto result = server->Call(*Stocktake(Utf8ToUtf16("L" + std::to_string(t) + "-" + std::to_string(n)), 5));
        if (!result || result->isType() != rtc_Boolean) ++failures;
        if (n == 0) {
          std::lock_guard lock(mutex);
          ++running;
          started.notify_all();
        }
      }
    });
  {
    std::unique_lock lock(mutex);
    started.wait(lock, [&] { return running == 2; });
  }
  const std::vector<BackupReply> loaded = BackupsAtOnce(admin, 2);
  stop = true;
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  for (const std::string& restored : CheckEachBackup(loaded)) {
    TDbConnectionSettings copy;
    copy.database = restored;
    TDbConnection connection(copy);
    for (const auto& [unit, counts] : Stocktakes(connection)) {
      if (unit.rfind("L", 0) != 0) continue;
      EXPECT_EQ(counts, std::make_pair(5, 5)) << unit << " in " << restored;
    }
  }

  // Every answer's file is still there, and nothing else of the pattern.
  std::set<std::string> answered, present;
  for (const auto* replies : {&idle, &loaded})
    for (const BackupReply& r : *replies) answered.insert(fs::path(r.file).filename().string());
  for (const auto& entry : fs::directory_iterator(backups.path)) {
    const std::string name = entry.path().filename().string();
    // Only names ending in ".fbk" count; the ".restored.fdb" copies beside them are ignored.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".fbk") == 0) present.insert(name);
  }
  EXPECT_EQ(present, answered);
  // Five idle backups plus two under load.
  EXPECT_EQ(server->dm().Backups().Done(), 7u);
}

TEST(Backups, KeepsTheNewestFilesOfItsPatternOnly) {
  TempFolder folder;
  // No server here: TBackups is driven directly against a test database.
  auto db = testing::TestDatabase::Create("", false);
  // Files that are not backups stay whatever their age.
  for (const char* other : {"notes.txt", "MORVA-2000-01-01-000000.fbk.part", "MORVA-old.fbk"})
    std::ofstream(folder.path / other) << "x";
  TBackupSettings settings;
  settings.folder = folder.path.string();
  settings.keep = 2;
  // The settings function is called for each backup; here it always returns the test database.
  TBackups backups(settings, [&] { return db->settings(); });
  // One backup a day, so every file has its own name.
  Clock::time_point now = Clock::now();
  // A fake clock: moving it 24 hours before each backup gives every file a different date in its
  // name.
  backups.setClock([&] { return now; });
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    now += std::chrono::hours(24);
    const TBackupOutcome outcome = backups.BackupNow();
    ASSERT_TRUE(outcome.ok) << outcome.error;
    names.push_back(fs::path(outcome.file).filename().string());
  }
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path)) left.insert(entry.path().filename().string());
  // With keep = 2 after three backups, only the oldest, names[0], is removed.
  EXPECT_EQ(left, (std::set<std::string>{names[1], names[2], "notes.txt", "MORVA-2000-01-01-000000.fbk.part",
                                         "MORVA-old.fbk"}));
  EXPECT_EQ(backups.Done(), 3u);
  // LastGoodTime is in seconds, taken from the injected clock, not the real one.
  EXPECT_EQ(backups.LastGoodTime(), static_cast<std::int64_t>(Clock::to_time_t(now)));
}

TEST(Backups, OneSecondGivesNumberedNamesAndAFailureTouchesNoneOfThem) {
  TempFolder folder;
  auto db = testing::TestDatabase::Create("", false);
  TBackupSettings settings;
  settings.folder = folder.path.string();
  settings.keep = 3;
  bool broken = false;
  // The lambda runs for each backup, so setting broken later points the next backup at a database
  // that does not exist.
  TBackups backups(settings, [&] {
    TDbConnectionSettings database = db->settings();
    if (broken) database.database = (folder.path / "no-such.fdb").string();
    return database;
  });
  // The frozen clock gives every backup the same second.
  const Clock::time_point now = Clock::now();
  backups.setClock([&] { return now; });
  const std::string base = BackupFileName(now);
  // A file of the first name already there (another process, an older run) is not replaced.
  std::ofstream(folder.path / base) << "not ours";
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    const TBackupOutcome outcome = backups.BackupNow();
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.bytes, fs::file_size(outcome.file));
    names.push_back(fs::path(outcome.file).filename().string());
  }
  const std::string stem = base.substr(0, base.size() - 4);
  // The stem is the base name without ".fbk", so the four backups are stem-2.fbk through
  // stem-5.fbk.
  EXPECT_EQ(names, (std::vector<std::string>{stem + "-2.fbk", stem + "-3.fbk", stem + "-4.fbk", stem + "-5.fbk"}));

  broken = true;
  const TBackupOutcome failed = backups.BackupNow();
  EXPECT_FALSE(failed.ok);
  // The keep rule counts the numbered names, in their order; the failure removed none.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path)) left.insert(entry.path().filename().string());
  // With keep = 3, the pre-existing base file ranks as older than its numbered followers, so it
  // and -2 are removed. The failed backup removed nothing more.
  EXPECT_EQ(left, (std::set<std::string>{names[1], names[2], names[3]}));
  for (const std::string& name : {names[1], names[2], names[3]})
    EXPECT_EQ(RestoreWithGbak((folder.path / name).string(), (folder.path / (name + ".fdb")).string()), 0) << name;
  EXPECT_EQ(backups.Done(), 4u);
  // Done counts only successes; the failed backup counts in Failed.
  EXPECT_EQ(backups.Failed(), 1u);
}

TEST(Backups, AFailingBackupIsLoggedAndCountedAndCallsGoOn) {
  TempFolder folder;
  // A folder below a regular file cannot be made, not even by root.
  std::ofstream(folder.path / "a-file") << "x";
  auto server = TestServer::Start("", {}, WithBackupDir(folder.path / "a-file" / "backups"));
  const TBackupOutcome outcome = server->dm().Backups().BackupNow();
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_EQ(server->dm().Backups().Failed(), 1u);
  EXPECT_EQ(server->dm().Backups().Done(), 0u);
  EXPECT_EQ(server->dm().Backups().LastGoodTime(), 0);
  // The failure line carries the same file and error text as the outcome.
  EXPECT_EQ(server->CountLogLines("Backup failed: " + outcome.file + ": " + outcome.error), 1);
  // Calls are still served after the failed backup.
  auto result = server->Call(*Select(u"select count(*) from DMDV2"));
  EXPECT_EQ(result->isType(), rtc_DataSet) << ErrorMessage(result.get());
}

// Builds a time from local calendar fields. tm_isdst = -1 lets mktime decide whether daylight
// saving applies.
Clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

TEST(Backups, DailyTimeIsTheNextOneStrictlyAfterNow) {
  struct Case {
    const char* what;
    Clock::time_point now;
    int minutes;
    Clock::time_point expected;
  };
  // minutes counts from local midnight, e.g. 10 * 60 + 31 = 631 is 10:31.
  const Case cases[] = {
      {"later today", Local(2024, 5, 10, 10, 30, 15), 10 * 60 + 31, Local(2024, 5, 10, 10, 31, 0)},
      {"passed today", Local(2024, 5, 10, 10, 30, 15), 10 * 60, Local(2024, 5, 11, 10, 0, 0)},
      {"this minute, seconds in", Local(2024, 5, 10, 10, 30, 15), 10 * 60 + 30, Local(2024, 5, 11, 10, 30, 0)},
      {"exactly now", Local(2024, 5, 10, 10, 30, 0), 10 * 60 + 30, Local(2024, 5, 11, 10, 30, 0)},
      {"over a month end", Local(2024, 1, 31, 23, 59, 0), 0, Local(2024, 2, 1, 0, 0, 0)},
      {"over a year end", Local(2023, 12, 31, 23, 0, 0), 22 * 60, Local(2024, 1, 1, 22, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(NextDailyBackup(c.now, c.minutes), c.expected) << c.what;
  // Year, month and day, then HHMMSS, all zero-padded.
  EXPECT_EQ(BackupFileName(Local(2024, 3, 7, 9, 5, 3)), "MORVA-2024-03-07-090503.fbk");
}

TEST(Backups, StopWakesTheDailyTimer) {
  TempFolder folder;
  std::atomic<int> asked{0};
  TBackupSettings settings;
  settings.folder = folder.path.string();
  // Twelve hours away from now: Stop must not wait for it.
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // At a local 09:40 this gives 580 + 720 = 1300, i.e. 21:40. The % 1440 wraps the value past
  // midnight.
  settings.dailyAt = (tm.tm_hour * 60 + tm.tm_min + 720) % 1440;
  // asked counts each request for connection settings, so 0 shows no backup began.
  TBackups backups(settings, [&] {
    ++asked;
    return TDbConnectionSettings{};
  });
  for (int round = 0; round < 2; ++round) {  // Start after Stop works again
    backups.Start();
    // A second Start while already running must do no harm.
    backups.Start();
    backups.Stop();
  }
  // Stop on a stopped timer must also return.
  backups.Stop();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(backups.Done() + backups.Failed(), 0u);
}

TEST(Backups, TheDatabaseServerWritesTheBackup) {
  const std::string host = testing::TestServerHost();
  // Without a database server host the test is skipped, not failed.
  if (host.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
  ASSERT_FALSE(testing::GbakPath().empty());
  TempFolder folder;
  // The server's user writes the file.
  const fs::path target = folder.path / "server";
  fs::create_directories(target);
  // The database server's user must be able to pass through the parent folder and write in the
  // target.
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(target.c_str(), 0777), 0);
  auto server = TestServer::Start(host, {}, WithBackupDir(target));
  const TBackupOutcome outcome = server->dm().Backups().BackupNow();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_GT(outcome.bytes, 0u);
  auto live = server->connect();
  // Nothing writes during this test, so the restored copy must equal the live database.
  EXPECT_EQ(RestoredRows(outcome.file), ReadAllRows(*live));
  auto result = server->Call(*Select(u"select count(*) from DMDV2"));
  EXPECT_EQ(result->isType(), rtc_DataSet) << ErrorMessage(result.get());
}

}  // namespace
}  // namespace vesk95
