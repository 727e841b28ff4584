// Prepared statements kept by a connection: reuse by SQL text, one user at a
// time, the bound on their number, their end with the attachment, and DDL.
#include <string>

#include "db_test_support.h"

namespace vesk95 {
namespace {

using StatementCacheTest = DbTest;

// The engine's idle and running statements of an attachment, seen from another one.
std::int64_t EngineStatements(TDbConnection& observer, std::int64_t attachmentId) {
  TDbQuery q(&observer);
  q.setSQL(u"select count(*) from MON$STATEMENTS where MON$ATTACHMENT_ID = :id");
  q.paramByName(u"id").setAsLargeInt(attachmentId);
  q.open();
  return q.field(0).asLargeInt();
}

// Kills the attachment of victim from another attachment; returns its id.
std::int64_t KillAttachment(TDbConnection& victim, TDbConnection& killer) {
  TDbQuery id(&victim);
  id.setSQL(u"select current_connection from RDB$DATABASE");
  id.open();
  const std::int64_t attachment = id.field(0).asLargeInt();
  id.close();
  TDbStatement kill(&killer);
  kill.setSQL(u"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :id");
  kill.paramByName(u"id").setAsLargeInt(attachment);
  kill.execute();
  EXPECT_EQ(kill.rowsAffected(), 1);
  return attachment;
}

TEST_F(StatementCacheTest, SameTextIsPreparedOnceWithItsOwnParametersFieldsAndResults) {
  auto name = [&](const std::u16string& key) {
    TDbQuery q(conn.get());
    q.setSQL(u"select MA_DV2, TEN_DV2 from DMDV2 where MA_DV2 = :m");
    q.paramByName(u"m").setAsString(key);
    q.open();
    EXPECT_EQ(q.fieldCount(), 2);
    EXPECT_EQ(q.field(1).fieldName(), u"TEN_DV2");
    EXPECT_EQ(q.field(1).dataType(), ftWideString);
    return q.eof() ? std::u16string(u"<none>") : q.field(1).asWideString();
  };
  const std::int64_t before = conn->prepareCount();
  EXPECT_EQ(name(u"DV02"), u"Trường THPT Lê Lợi");
  EXPECT_EQ(conn->prepareCount(), before + 1);
  EXPECT_EQ(name(u"DV02"), u"Trường THPT Lê Lợi");
  EXPECT_EQ(name(u"none"), u"<none>");
  EXPECT_EQ(conn->prepareCount(), before + 1);

  // Statements without rows, and procedures (whose catalogue lookup is kept too).
  auto update = [&](const std::u16string& key) {
    TDbStatement s(conn.get());
    s.setSQL(u"update TS_DAT set TEN_TS = TEN_TS where MA_DV2 = :dv");
    s.paramByName(u"dv").setAsString(key);
    s.execute();
    return s.rowsAffected();
  };
  EXPECT_EQ(update(u"DV01"), 2);
  const std::int64_t afterUpdate = conn->prepareCount();
  EXPECT_EQ(update(u"none"), 0);
  EXPECT_EQ(update(u"DV01"), 2);
  EXPECT_EQ(conn->prepareCount(), afterUpdate);

  auto addUnit = [&](const std::u16string& key) {
    TDbStoredProc p(conn.get());
    p.setStoredProcName(u"sp_them_dv2");
    p.prepare();
    EXPECT_EQ(p.paramCount(), 3);
    EXPECT_EQ(p.param(2).name(), u"TEN1");
    p.paramByName(u"ma_dv2").setAsString(key);
    p.paramByName(u"ten_dv2").setAsString(u"Đơn vị " + key);
    p.execute();
  };
  addUnit(u"SC1");
  const std::int64_t afterProc = conn->prepareCount();
  addUnit(u"SC2");
  EXPECT_EQ(conn->prepareCount(), afterProc);
  EXPECT_EQ(name(u"SC2"), u"Đơn vị SC2");

  // A failed prepare keeps nothing and fails the same way again.
  const std::size_t kept = conn->keptStatementCount();
  std::string first;
  for (int i = 0; i < 2; ++i) {
    TDbQuery bad(conn.get());
    bad.setSQL(u"selec MA_DV2 from DMDV2");
    try {
      bad.open();
      ADD_FAILURE() << "a malformed statement prepared";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("Token unknown"), std::string::npos) << e.what();
      if (i == 0) first = e.what();
      EXPECT_EQ(e.what(), first);
    }
  }
  EXPECT_EQ(conn->keptStatementCount(), kept);
}

TEST_F(StatementCacheTest, AStatementUnderAnOpenCursorServesNoSecondUser) {
  const std::u16string sql = u"select MA_DV2 from DMDV2 order by MA_DV2";
  TDbQuery all(conn.get());
  all.setSQL(u"select count(*) from DMDV2");
  all.open();
  const std::int64_t rows = all.field(0).asLargeInt();
  ASSERT_GE(rows, 2);

  const std::int64_t before = conn->prepareCount();
  const std::size_t kept = conn->keptStatementCount();
  {
    TDbQuery outer(conn.get());
    outer.setUniDirectional(true);
    outer.setSQL(sql);
    outer.open();
    std::int64_t seen = 0;
    for (; !outer.eof(); outer.next()) {
      ++seen;
      TDbQuery inner(conn.get());  // the same text while outer's cursor is open
      inner.setUniDirectional(true);
      inner.setSQL(sql);
      inner.open();
      std::int64_t innerRows = 0;
      for (; !inner.eof(); inner.next()) ++innerRows;
      EXPECT_EQ(innerRows, rows);
    }
    EXPECT_EQ(seen, rows);
    // The outer statement is held throughout; the inner ones take turns with one.
    EXPECT_EQ(conn->prepareCount(), before + 2);
  }
  EXPECT_EQ(conn->keptStatementCount(), kept + 1);  // one statement per text
}

TEST_F(StatementCacheTest, KeepsAtMostItsCapacityAndFreesWhatFallsOut) {
  auto run = [](TDbConnection& c, int n) {
    TDbQuery q(&c);
    q.setSQL("select " + std::to_string(n) + " from RDB$DATABASE");
    q.open();
    EXPECT_EQ(q.field(0).asInteger(), n);
  };
  TDbConnectionSettings settings = Db().settings();
  settings.statementCacheSize = 2;
  TDbConnection c(settings);
  c.connect();
  TDbQuery id(&c);
  id.setSQL(u"select current_connection from RDB$DATABASE");
  id.open();
  const std::int64_t attachment = id.field(0).asLargeInt();
  id.unprepare();  // kept: {id}

  run(c, 1);  // {id, 1}
  run(c, 2);  // {1, 2}: the least recently used went
  run(c, 1);  // {2, 1}
  run(c, 3);  // {1, 3}
  EXPECT_EQ(c.keptStatementCount(), 2u);
  std::int64_t before = c.prepareCount();
  run(c, 1);
  EXPECT_EQ(c.prepareCount(), before);
  run(c, 2);
  EXPECT_EQ(c.prepareCount(), before + 1);
  for (int n = 10; n < 20; ++n) run(c, n);
  EXPECT_EQ(c.keptStatementCount(), 2u);
  EXPECT_EQ(EngineStatements(*conn, attachment), 2) << "statements that fell out were not freed";

  settings.statementCacheSize = 0;  // keeps none: every use prepares
  TDbConnection none(settings);
  before = none.prepareCount();
  run(none, 1);
  run(none, 1);
  EXPECT_EQ(none.prepareCount(), before + 2);
  EXPECT_EQ(none.keptStatementCount(), 0u);
}

TEST_F(StatementCacheTest, KeptStatementsEndWithTheAttachment) {
  auto count = [&] { return Scalar(u"select count(*) from DMDV2"); };
  const std::int64_t rows = count();
  ASSERT_GT(conn->keptStatementCount(), 0u);
  conn->disconnect();
  EXPECT_EQ(conn->keptStatementCount(), 0u);

  std::int64_t before = conn->prepareCount();
  EXPECT_EQ(count(), rows);  // connects again and prepares anew
  EXPECT_EQ(conn->prepareCount(), before + 1);

  auto killer = Db().connect();
  KillAttachment(*conn, *killer);
  try {
    count();
    FAIL() << "a statement on a killed attachment must fail";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.networkError()) << e.what();
  }
  EXPECT_FALSE(conn->connected());
  EXPECT_EQ(conn->keptStatementCount(), 0u);
  before = conn->prepareCount();
  EXPECT_EQ(count(), rows);
  EXPECT_EQ(conn->connectCount(), 3);
  EXPECT_EQ(conn->prepareCount(), before + 1);  // not the dead attachment's statement
}

// "select *" keeps the shape it was prepared with, so DDL must end its reuse;
// and a statement kept on another connection must not keep a table from going.
TEST_F(StatementCacheTest, DdlBetweenTwoUsesIsSeenByTheNextUse) {
  auto other = Db().connect();
  auto ddl = [&](TDbConnection& c, const char16_t* sql) {
    TDbStatement s(&c);
    s.setSQL(std::u16string(sql));
    s.execute();
  };
  auto columns = [&](TDbConnection& c) {
    TDbQuery q(&c);
    q.setSQL(u"select * from SC_DDL");
    q.open();
    std::u16string names;
    for (int i = 0; i < q.fieldCount(); ++i) names += (i ? u"," : u"") + q.field(i).fieldName();
    return names;
  };
  ddl(*conn, u"create table SC_DDL (A integer)");
  ddl(*conn, u"insert into SC_DDL values (1)");
  EXPECT_EQ(columns(*conn), u"A");
  EXPECT_EQ(columns(*other), u"A");

  {
    // Prepared while the table changes: given back afterwards, it is not kept.
    TDbQuery held(other.get());
    held.setSQL(u"select * from SC_DDL");
    held.prepare();
    ddl(*conn, u"alter table SC_DDL add B integer");
  }
  EXPECT_EQ(columns(*conn), u"A,B");
  EXPECT_EQ(columns(*other), u"A,B");

  ddl(*other, u"drop table SC_DDL");  // conn's kept "select *" must not be in its way
  try {
    columns(*conn);
    FAIL() << "a dropped table still answered";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("SC_DDL"), std::string::npos) << e.what();
  }
  ddl(*conn, u"create table SC_DDL (X varchar(5))");
  EXPECT_EQ(columns(*other), u"X");

  // DDL in the connection's own transaction counts when that transaction ends.
  conn->startTransaction();
  ddl(*conn, u"alter table SC_DDL add Y integer");
  conn->commit();
  EXPECT_EQ(columns(*conn), u"X,Y");
  EXPECT_EQ(columns(*other), u"X,Y");
  ddl(*conn, u"drop table SC_DDL");
}

}  // namespace
}  // namespace vesk95
