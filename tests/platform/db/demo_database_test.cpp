// The demo database is created once, from its script, and holds the documented logon.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/db/connection.h"
#include "platform/db/demo_database.h"
#include "platform/db/query.h"

namespace vesk95 {
namespace {

TEST(DemoDatabase, CreatedWhenMissingWithTheDocumentedLogon) {
  std::string folder = (std::filesystem::temp_directory_path() / "vesk95-demo-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(folder) / "DATA" / "MORVA.FDB";
  EXPECT_TRUE(EnsureDemoDatabase(file));
  EXPECT_FALSE(EnsureDemoDatabase(file));
  {
    TDbConnectionSettings s;
    s.database = file.string();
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
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vesk95
