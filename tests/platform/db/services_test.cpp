// The service manager's backup: a live database (another attachment holding an
// uncommitted change) backed up, restored with gbak and compared row by row;
// failures reported with the engine's text; the same through the Firebird server
// when VESK95_TEST_FBSERVER is set.
#include "platform/db/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/test_database.h"
#include "platform/db/db_error.h"
#include "platform/db/statement.h"
#include "platform/db/restore_support.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;
using testing::ReadAllRows;
using testing::RestoreWithGbak;
using testing::TestDatabase;

void Execute(TDbConnection& connection, const std::u16string& sql) {
  TDbStatement statement(&connection);
  statement.setSQL(sql);
  statement.execute();
}

// Backs db up into its own folder, restores the file with gbak and checks that
// the restored rows equal what a committed reader of db sees.
void BackUpAndCompare(const TestDatabase& db, const std::string& name) {
  const fs::path backup = db.folder() / (name + ".fbk");
  static int restores = 0;
  const fs::path restored = db.folder() / (name + "-restored-" + std::to_string(++restores) + ".fdb");
  {
    TDbServiceManager services(db.settings());
    services.backup(db.path(), backup.string());
  }
  ASSERT_TRUE(fs::exists(backup));
  ASSERT_EQ(RestoreWithGbak(backup.string(), restored.string()), 0);
  TDbConnectionSettings copy;
  copy.database = restored.string();
  TDbConnection restoredConnection(copy);
  auto live = db.connect();
  const testing::TableRows expected = ReadAllRows(*live);
  EXPECT_EQ(ReadAllRows(restoredConnection), expected);
  EXPECT_FALSE(expected.at("DMDV2").empty());
  EXPECT_FALSE(expected.at("KIEU_DL").empty());
}

TEST(DbServices, BackupOfALiveDatabaseHoldsItsCommittedRows) {
  ASSERT_FALSE(testing::GbakPath().empty()) << "gbak (firebird3.0-utils) is not installed";
  auto db = TestDatabase::Create();
  // Another attachment has an uncommitted row while the backup runs: the backup
  // must neither wait for it nor contain it.
  auto writer = db->connect();
  writer->startTransaction();
  Execute(*writer, u"insert into DMDV2 (MA_DV2, TEN_DV2) values ('UNCOMMITTED', 'x')");
  BackUpAndCompare(*db, "live");
  writer->rollback();
  // A second backup to the same name replaces the first.
  Execute(*writer, u"insert into DMDV2 (MA_DV2, TEN_DV2) values ('LATER', 'y')");
  BackUpAndCompare(*db, "live");
}

TEST(DbServices, FailuresCarryTheEnginesText) {
  auto db = TestDatabase::Create("", false);
  const fs::path file = db->folder() / "plain-file";
  std::ofstream(file) << "x";
  struct Case {
    const char* what;
    std::string database;
    std::string backup;
    const char* expected;  // text the message contains
  };
  const Case cases[] = {
      {"no such database", (db->folder() / "missing.fdb").string(), (db->folder() / "a.fbk").string(), "missing.fdb"},
      {"backup folder is a file", db->path(), (file / "b.fbk").string(), "b.fbk"},
  };
  for (const Case& c : cases) {
    TDbServiceManager services(db->settings());
    try {
      services.backup(c.database, c.backup);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(db->folder() / "a.fbk"));
}

TEST(DbServices, ServerBackupRestoresAndRejectsAWrongPassword) {
  const std::string host = testing::TestServerHost();
  if (host.empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
  ASSERT_FALSE(testing::GbakPath().empty());
  // The test database's folder is writable by the server's user.
  auto db = TestDatabase::Create(host);
  BackUpAndCompare(*db, "server");

  TDbConnectionSettings wrong = db->settings();
  wrong.password = "not-the-password-xyz";
  try {
    TDbServiceManager services(wrong);
    ADD_FAILURE() << "attached with a wrong password";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).find("not-the-password-xyz"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vesk95
