// The demo database is created once, from its script, and holds the documented
// logon; concurrent creators share one database and nothing of another's is removed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/demo_database.h"
#include "platform/db/query.h"
#include "test_files.h"

namespace vesk95 {
namespace {

namespace fs = std::filesystem;

class DemoDatabase : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = tmp_.Path();
    file_ = root_ / "DATA" / "MORVA.FDB";
  }

  void ExpectDocumentedLogon() const {
    TDbConnectionSettings s;
    s.database = file_.string();
    TDbConnection c(s);
    TDbQuery q(&c);
    q.setSQL(u"select USERPASS, HO_TEN from USERS where ma_Dv2=:pma_dv2 and USERNAME=:PUSERNAME");
    q.paramByName(u"pma_Dv2").setAsString(u"DV01");
    q.paramByName(u"PUSERNAME").setAsString(u"ADMIN");
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asWideString(), u"admin123");
    EXPECT_EQ(q.field(1).asWideString(), u"Nguyễn Văn An");
  }

  testing::TempFolder tmp_{"vesk95-demo"};
  fs::path root_, file_;
};

TEST_F(DemoDatabase, CreatedWhenMissingWithTheDocumentedLogon) {
  EXPECT_TRUE(EnsureDemoDatabase(file_));
  EXPECT_FALSE(EnsureDemoDatabase(file_));
  ExpectDocumentedLogon();
}

TEST_F(DemoDatabase, ConcurrentCreatorsBothEndWithTheDatabase) {
  constexpr int kCreators = 2;
  std::vector<int> outcome(kCreators, -1);  // 1 created, 0 found it, 2 raised
  std::vector<std::thread> creators;
  for (int i = 0; i < kCreators; ++i)
    creators.emplace_back([this, i, &outcome] {
      try {
        outcome[i] = EnsureDemoDatabase(file_) ? 1 : 0;
      } catch (const EDatabaseError& e) {
        ADD_FAILURE() << e.what();
        outcome[i] = 2;
      }
    });
  for (auto& t : creators) t.join();
  EXPECT_EQ(outcome[0] + outcome[1], 1) << outcome[0] << "," << outcome[1];
  ExpectDocumentedLogon();
}

TEST_F(DemoDatabase, FailedCreationLeavesAFileItDidNotMake) {
  // Another's entry holds the name (a link into a folder that does not exist
  // passes the existence check): creation fails, and the entry stays.
  fs::create_directories(file_.parent_path());
  fs::create_symlink(root_ / "gone" / "elsewhere.fdb", file_);
  EXPECT_THROW(EnsureDemoDatabase(file_), EDatabaseError);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
}

}  // namespace
}  // namespace vesk95
