// Built change statements executed against a fresh embedded test database: the
// column list as the catalogue gives it, bound values reaching their columns
// exactly, and client text in a number field failing instead of widening a
// DELETE; date-times read, sent to the client and written back landing
// within a millisecond of where they were.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "datasets/change_list_fixture.h"
#include "datasets/change_sql.h"
#include "datasets/db_source.h"
#include "fixtures/test_database.h"
#include "base/text.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/statement.h"

namespace vesk95 {
namespace {

using testing_changes::ChangeList;

class ChangeSqlDbTest : public ::testing::Test {
protected:
  static testing::TestDatabase& Db() {
    static std::unique_ptr<testing::TestDatabase> db = testing::TestDatabase::Create();
    return *db;
  }
  void SetUp() override {
    conn = Db().connect();
    columns = std::make_unique<TDbQuery>(conn.get());
    columns->setSQL(
        u"select rdb$field_name AS fld_name from rdb$relation_fields where rdb$relation_name=:PTABLE_NAME "
        u"order by rdb$field_name");
    columns->setQueryRecCount(true);
    columns->prepare();
    columns->paramByName(u"PTABLE_NAME").setAsString(u"KIEU_DL");
    columns->open();
  }
  void TearDown() override {
    columns.reset();
    conn.reset();
  }

  // Builds and runs the change at index; returns the rows affected (-1: nothing to run).
  std::int64_t Apply(ChangeList& c, int index, std::u16string_view keyFields) {
    TRtcDataSetChanges reader(&c.list);
    reader.First();
    for (int i = 0; i < index; ++i) reader.Next();
    TChangeStatement s;
    ChangeToSQL(reader, *columns, u"KIEU_DL", keyFields, s);
    if (s.empty()) return -1;
    TDbStatement statement(conn.get());
    BindChangeStatement(statement, s);
    statement.execute();
    return statement.rowsAffected();
  }

  std::int64_t Scalar(std::u16string sql) {
    TDbQuery q(conn.get());
    q.setSQL(std::move(sql));
    q.open();
    return q.field(0).isNull() ? -1 : q.field(0).asLargeInt();
  }

  std::unique_ptr<TDbConnection> conn;
  std::unique_ptr<TDbQuery> columns;
};

TEST_F(ChangeSqlDbTest, InsertUpdateDeleteWithBoundValues) {
  ChangeList c;
  c.rows->SetField(u"ID", ft_Integer);
  c.rows->SetField(u"C_VARCHAR", ft_WideString);
  c.rows->SetField(u"C_INTEGER", ft_Integer);
  c.rows->SetField(u"C_NUM18_4", ft_BCD);
  c.rows->SetField(u"C_TIMESTAMP", ft_DateTime);
  c.rows->SetField(u"C_REQUIRED", ft_WideString);
  c.rows->SetField(u"GHI_CHU_MAY_KHACH", ft_WideString);  // known to the client only
  c.Actions({1, 2, 3, 3});
  const TDateTime stamp = 43574.0 + (13 * 3600 + 5 * 60 + 7.009) / 86400.0;  // 2019-04-19 13:05:07.009
  TRtcDataSet& ins = c.AddRow();
  ins.setAsInteger(u"ID", 100);
  ins.setAsWideString(u"C_VARCHAR", u"O'Brien; tài sản");
  ins.setAsCurrency(u"C_NUM18_4", Currency::FromRaw(125001));
  ins.setAsDateTime(u"C_TIMESTAMP", stamp);
  ins.setAsWideString(u"C_REQUIRED", u"x");
  ins.setAsWideString(u"GHI_CHU_MAY_KHACH", u"y");
  TRtcDataSet& old = c.AddRow();
  old.setAsInteger(u"ID", 100);
  old.setAsWideString(u"C_VARCHAR", u"O'Brien; tài sản");
  TRtcDataSet& now = c.AddRow();
  now.setAsInteger(u"ID", 100);
  now.setAsInteger(u"C_INTEGER", 5);
  c.AddRow().setAsText(u"ID", u"1 OR 1=1");
  c.AddRow().setAsInteger(u"ID", 100);

  ASSERT_EQ(Apply(c, 0, u"ID"), 1);
  {
    TDbQuery q(conn.get());
    q.setSQL(u"select C_VARCHAR, C_NUM18_4, extract(millisecond from C_TIMESTAMP), C_TIMESTAMP from KIEU_DL where ID = 100");
    q.open();
    EXPECT_EQ(q.field(0).asWideString(), u"O'Brien; tài sản");
    EXPECT_EQ(q.field(1).asCurrency().raw, 125001);
    EXPECT_DOUBLE_EQ(q.field(2).asFloat(), 9.0) << "milliseconds reach the column as 9, not 900";
    EXPECT_NEAR(q.field(3).asDateTime(), stamp, 1e-8);
  }

  ASSERT_EQ(Apply(c, 1, u"ID"), 1);
  EXPECT_EQ(Scalar(u"select C_INTEGER from KIEU_DL where ID = 100"), 5);
  EXPECT_EQ(Scalar(u"select count(*) from KIEU_DL where ID = 100 and C_VARCHAR is null"), 1);

  const std::int64_t rows = Scalar(u"select count(*) from KIEU_DL");
  EXPECT_THROW(Apply(c, 2, u"ID"), EDatabaseError) << "the text is a value that does not convert to an integer";
  EXPECT_EQ(Scalar(u"select count(*) from KIEU_DL"), rows);

  EXPECT_EQ(Apply(c, 3, u"ID"), 1);
  EXPECT_EQ(Scalar(u"select count(*) from KIEU_DL where ID = 100"), 0);
}

TEST_F(ChangeSqlDbTest, UnknownTableIsRejectedBeforeTheDatabase) {
  ChangeList c;
  c.Actions({3});
  c.AddRow().setAsInteger(u"ID", 1);
  TRtcDataSetChanges reader(&c.list);
  reader.First();
  columns->close();
  columns->paramByName(u"PTABLE_NAME").setAsString(u"NO_SUCH_TABLE");
  columns->open();
  TChangeStatement s;
  try {
    ChangeToSQL(reader, *columns, u"NO_SUCH_TABLE", u"ID", s);
    ADD_FAILURE() << "built " << Utf16ToUtf8(s.SQL);
  } catch (const EChangeRejected& e) {
    EXPECT_EQ(Utf16ToUtf8(e.message()),
              "Không thể xóa được: \"NO_SUCH_TABLE\" trên Server. Invalid table name: NO_SUCH_TABLE");
  }
}

// The server reads date-times into a dataset, the client gets them in the native
// code and sends them back in an update of other rows; what lands there is the
// read value to the millisecond, also before 1899-12-30 and at the last instant
// of a day (where the value once came back days early, or as a date).
TEST_F(ChangeSqlDbTest, DateTimesWrittenBackFromTheClientStayWithinAMillisecond) {
  struct Source {
    int id;
    const char* stamp;
    const char* time;
  } sources[] = {
      {900, "1899-12-29 23:59:59.9999", "23:59:59.9996"}, {901, "1899-12-28 23:59:59.9995", "23:59:59.9999"},
      {902, "0001-01-01 00:00:00.0001", "00:00:00.0004"}, {903, "9999-12-31 23:59:59.9999", "12:00:00.0005"},
      {904, "1600-02-29 12:34:56.7891", "00:00:00.0000"}, {905, "2026-12-31 23:59:59.9996", "13:05:07.0090"},
  };
  // Each source row has an empty twin 50 IDs above it.
  for (const Source& s : sources) {
    const std::string id = std::to_string(s.id), twin = std::to_string(s.id + 50);
    TDbStatement insert(conn.get());
    insert.setSQL(Utf8ToUtf16("insert into KIEU_DL (ID, C_TIMESTAMP, C_TIME, C_REQUIRED) values (" + id +
                              ", timestamp '" + s.stamp + "', time '" + s.time + "', 'src')"));
    insert.execute();
    insert.setSQL(Utf8ToUtf16("insert into KIEU_DL (ID, C_REQUIRED) values (" + twin + ", 'dst')"));
    insert.execute();
  }

  TDbQuery read(conn.get());
  read.setSQL(u"select ID, C_TIMESTAMP, C_TIME from KIEU_DL where ID between 900 and 949 order by ID");
  read.open();
  TRtcDataSet served;
  FillRtcDataSet(read, served, true, true);
  const RtcByteArray code = served.toCodeEx();
  std::unique_ptr<TRtcValue> received = TRtcValue::FromCode(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
  TRtcDataSet& client = *received->asDataSet();
  ASSERT_EQ(client.RowCount(), static_cast<int>(std::size(sources)));

  for (client.First(); !client.Eof(); client.Next()) {
    ChangeList c;
    c.rows->SetField(u"ID", ft_Integer);
    c.rows->SetField(u"C_TIMESTAMP", ft_DateTime);
    c.rows->SetField(u"C_TIME", ft_Time);
    c.Actions({2});
    c.AddRow().setAsInteger(u"ID", client.asInteger(u"ID") + 50);
    TRtcDataSet& now = c.AddRow();
    now.setAsInteger(u"ID", client.asInteger(u"ID") + 50);
    now.setAsDateTime(u"C_TIMESTAMP", client.asDateTime(u"C_TIMESTAMP"));
    now.setAsDateTime(u"C_TIME", client.asDateTime(u"C_TIME"));
    ASSERT_EQ(Apply(c, 0, u"ID"), 1);
  }

  // Differences in milliseconds (TIMESTAMP - TIMESTAMP counts days, TIME - TIME seconds).
  TDbQuery q(conn.get());
  q.setSQL(
      u"select s.ID, (d.C_TIMESTAMP - s.C_TIMESTAMP) * 86400000, (d.C_TIME - s.C_TIME) * 1000 "
      u"from KIEU_DL s join KIEU_DL d on d.ID = s.ID + 50 where s.ID between 900 and 949 order by s.ID");
  q.open();
  int rows = 0;
  for (; !q.eof(); q.next(), ++rows) {
    SCOPED_TRACE(q.field(0).asInteger());
    EXPECT_LE(std::fabs(q.field(1).asFloat()), 1.0);
    EXPECT_LE(std::fabs(q.field(2).asFloat()), 1.0);
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(sources)));
}

}  // namespace
}  // namespace vesk95
