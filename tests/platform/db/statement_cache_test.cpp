// Prepared statements kept by a connection: reuse by SQL text, one user at a
// time, the bound on their number, their end with the attachment, DDL run here,
// and schema changes made where this layer does not see them (another program,
// EXECUTE BLOCK, a procedure), which the age limit of kept statements answers.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>

#include "base/text.h"
#include "db_test_support.h"

namespace vesk95 {
namespace {

using StatementCacheTest = DbTest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void Ddl(TDbConnection& c, const std::u16string& sql) {
  TDbStatement s(&c);
  s.setSQL(sql);
  s.execute();
}

// Runs sql by EXECUTE BLOCK: the layer sees no DDL statement, so this is what
// another program's change looks like to it.
void DdlOutOfSight(TDbConnection& c, const std::u16string& sql) {
  Ddl(c, u"execute block as begin execute statement '" + sql + u"'; end");
}

// The field names of "select * from table", comma separated.
std::u16string Columns(TDbConnection& c, const std::u16string& table) {
  TDbQuery q(&c);
  q.setSQL(u"select * from " + table);
  q.open();
  std::u16string names;
  for (int i = 0; i < q.fieldCount(); ++i) names += (i ? u"," : u"") + q.field(i).fieldName();
  return names;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

// How a schema change reaches the database without this process's DDL path.
struct OutsideChange {
  const char* name;
  bool server;  // needs the Firebird server (another program attaches to it)
  std::function<void(const testing::TestDatabase& db, TDbConnection& other, const std::string& sql)> run;
};

const OutsideChange kOutsideChanges[] = {
    {"EXECUTE BLOCK on a second attachment", false,
     [](const testing::TestDatabase&, TDbConnection& other, const std::string& sql) {
       DdlOutOfSight(other, Utf8ToUtf16(sql));
     }},
    {"a procedure on a second attachment", false,
     [](const testing::TestDatabase&, TDbConnection& other, const std::string& sql) {
       TDbStatement s(&other);
       s.setSQL(u"execute procedure SC_RUN_SQL(:stmt)");
       s.paramByName(u"stmt").setAsString(Utf8ToUtf16(sql));
       s.execute();
     }},
    {"isql, another program", true,
     [](const testing::TestDatabase& db, TDbConnection&, const std::string& sql) {
       const auto script = db.folder() / "change.sql";
       std::ofstream(script) << sql << ";\ncommit;\n";
       const std::string command = "isql-fb -q -user SYSDBA -password '" + testing::TestServerPassword() + "' -i '" +
                                   script.string() + "' '" + db.server() + ":" + db.path() + "' >/dev/null";
       ASSERT_EQ(std::system(command.c_str()), 0) << command;
     }},
};

// A change committed elsewhere is answered by every call that starts a second
// after the commit: on a connection that kept running the statement all along
// (its statement never idle) and on one that kept it idle.
TEST_F(StatementCacheTest, ShapeChangedElsewhereIsSeenASecondAfterItsCommit) {
  std::unique_ptr<testing::TestDatabase> server;
  if (!testing::TestServerHost().empty()) server = testing::TestDatabase::Create(testing::TestServerHost());
  int n = 0;
  for (const OutsideChange& change : kOutsideChanges) {
    SCOPED_TRACE(change.name);
    if (change.server && !server) continue;
    const testing::TestDatabase& db = change.server ? *server : Db();
    const std::u16string table = u"SC_SHAPE" + Utf8ToUtf16(std::to_string(++n));
    auto busy = db.connect();
    auto idle = db.connect();
    auto other = db.connect();
    Ddl(*other, u"create or alter procedure SC_RUN_SQL (STMT varchar(200)) as begin execute statement STMT; end");
    Ddl(*other, u"create table " + table + u" (A integer)");
    Ddl(*other, u"insert into " + table + u" values (1)");
    EXPECT_EQ(Columns(*busy, table), u"A");
    EXPECT_EQ(Columns(*idle, table), u"A");
    ASSERT_GT(idle->keptStatementCount(), 0u);

    change.run(db, *other, "alter table " + Utf16ToUtf8(table) + " add B integer");
    const Clock::time_point committed = Clock::now();
    Clock::duration firstSeen = Clock::duration::max();
    int lateCalls = 0, calls = 0;
    while (lateCalls < 3) {
      const Clock::time_point start = Clock::now();
      const std::u16string columns = Columns(*busy, table);
      ++calls;
      if (columns == u"A,B" && firstSeen == Clock::duration::max()) firstSeen = start - committed;
      if (start - committed >= std::chrono::seconds(1)) {
        EXPECT_EQ(columns, u"A,B") << "a call " << Ms(start - committed) << " ms after the commit";
        ++lateCalls;
      }
    }
    EXPECT_LT(firstSeen, std::chrono::seconds(1));
    EXPECT_EQ(Columns(*idle, table), u"A,B");
    std::cout << "[ figure   ] " << change.name << ": the change was first seen by a call starting "
              << Ms(firstSeen) << " ms after its commit (" << calls << " calls on the busy connection)\n";
    Ddl(*other, u"drop table " + table);
  }
}

// A statement kept on a connection holds its table: another attachment's DROP
// waits for it (the engine's lock wait). It goes within a second of its last use,
// whether the connection is left alone (the sweeper frees it) or keeps running
// other statements (its owner does).
TEST_F(StatementCacheTest, DropElsewhereSucceedsASecondAfterTheLastUse) {
  std::unique_ptr<testing::TestDatabase> server;
  if (!testing::TestServerHost().empty()) server = testing::TestDatabase::Create(testing::TestServerHost());
  for (const testing::TestDatabase* db : {&Db(), server.get()}) {
    if (!db) continue;
    for (const bool busy : {false, true}) {
      const std::string name = std::string(db->server().empty() ? "embedded" : "server") + (busy ? ", busy" : ", idle");
      SCOPED_TRACE(name);
      auto user = db->connect();
      auto other = db->connect();
      Ddl(*other, u"create table SC_DROP (A integer)");
      EXPECT_EQ(Columns(*user, u"SC_DROP"), u"A");
      const Clock::time_point lastUse = Clock::now();
      ASSERT_GT(user->keptStatementCount(), 0u);

      auto drop = std::async(std::launch::async, [&] {
        DdlOutOfSight(*other, u"drop table SC_DROP");
        return Clock::now();
      });
      const Clock::time_point giveUp = lastUse + std::chrono::seconds(10);
      if (busy) {
        while (drop.wait_for(milliseconds(0)) != std::future_status::ready && Clock::now() < giveUp)
          EXPECT_EQ(Scalar(*user, u"select 1 from RDB$DATABASE"), 1);
      }
      if (drop.wait_until(giveUp) != std::future_status::ready) {
        ADD_FAILURE() << "the kept statement still holds the table";
        user->disconnect();  // lets the drop end
      }
      const Clock::duration dropped = drop.get() - lastUse;
      EXPECT_LE(dropped, std::chrono::seconds(1));
      EXPECT_GE(dropped, milliseconds(500)) << "the drop did not wait for the kept statement";
      if (!busy) {
        EXPECT_EQ(user->keptStatementCount(), 0u);  // freed by the sweeper
      }
      std::cout << "[ figure   ] " << name << ": the drop succeeded " << Ms(dropped) << " ms after the last use\n";
    }
  }
}

}  // namespace
}  // namespace vesk95
