// Statements without rows, stored procedures, transaction objects and the script runner.
#include "db_test_support.h"
#include "platform/db/script.h"

namespace vesk95 {
namespace {

using StatementTest = DbTest;

// rowsAffected reads -1 before the first execute and then holds the count of the last execute
// only. The update sets TEN_TS to itself, so it changes no data but still counts rows: 2 for DV01
// in the fixture data, and 0 once the parameter matches no row.
TEST_F(StatementTest, RowsAffected) {
  TDbStatement s(conn.get());
  EXPECT_EQ(s.rowsAffected(), -1);
  s.setSQL(u"update TS_DAT set TEN_TS = TEN_TS where MA_DV2 = :dv");
  s.paramByName(u"dv").setAsString(u"DV01");
  s.execute();
  EXPECT_EQ(s.rowsAffected(), 2);
  s.paramByName(u"dv").setAsString(u"none");
  s.execute();
  EXPECT_EQ(s.rowsAffected(), 0);
  // A new SQL text without parameters, matching no row, must also report 0 after the earlier
  // executes.
  s.setSQL(u"delete from TS_OTO where MA_DV2 = 'none'");
  s.execute();
  EXPECT_EQ(s.rowsAffected(), 0);
}

// The duplicate key insert must fail with the engine's key message. Afterwards the connection
// holds no transaction, and DV01 still has exactly one row. A statement run outside an explicit
// transaction leaves nothing open or half done when it fails.
TEST_F(StatementTest, FailedStatementLeavesNoWorkBehind) {
  TDbStatement s(conn.get());
  s.setSQL(u"insert into DMDV2 (MA_DV2, TEN_DV2) values ('DV01', 'trùng khóa')");
  try {
    s.execute();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("PRIMARY or UNIQUE KEY"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(Scalar(u"select count(*) from DMDV2 where MA_DV2 = 'DV01'"), 1);
}

// The parameter list stays empty until prepare fetches it for the named procedure. Names come back
// in their declared upper case, in declared order. paramByName matches regardless of case, so
// "ten_dv2" and "Ma_Dv2" find TEN_DV2 and MA_DV2, and the parameters can be set in any order.
TEST_F(StatementTest, StoredProcedureWithParametersByName) {
  TDbStoredProc p(conn.get());
  p.setStoredProcName(u"sp_them_dv2");
  EXPECT_EQ(p.paramCount(), 0);
  p.prepare();
  ASSERT_EQ(p.paramCount(), 3);
  EXPECT_EQ(p.param(0).name(), u"MA_DV2");
  EXPECT_EQ(p.param(2).name(), u"TEN1");
  p.paramByName(u"ten_dv2").setAsString(u"Phòng Quản lý công sản");
  p.paramByName(u"Ma_Dv2").setAsString(u"SP1");
  p.execute();  // TEN1 stays null
  TDbQuery q(conn.get());
  q.setSQL(u"select TEN_DV2, TEN1 from DMDV2 where MA_DV2 = 'SP1'");
  q.open();
  EXPECT_EQ(q.field(0).asWideString(), u"Phòng Quản lý công sản");
  EXPECT_TRUE(q.field(1).isNull());
}

// The procedure raises inside an explicit transaction. The exception text must carry the
// database's own message, not a generic one. The transaction remains the caller's to end, and
// after the rollback no TS_KHAC row with MA_TS0 777 is left.
TEST_F(StatementTest, RaisingProcedureGivesTheDatabaseMessageAndRollsBack) {
  conn->startTransaction();
  TDbStoredProc p(conn.get());
  p.setStoredProcName(u"SP_XOA_TS");
  p.prepare();
  p.paramByName(u"MA_DV2").setAsString(u"DV01");
  p.paramByName(u"MA_TS0").setAsInteger(777);
  try {
    p.execute();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Tài sản đang được sử dụng, không thể xóa"), std::string::npos) << e.what();
  }
  // The rollback is expected to succeed after the failed execute, so the error did not end the
  // transaction on its own.
  conn->rollback();
  EXPECT_EQ(Scalar(u"select count(*) from TS_KHAC where MA_TS0 = 777"), 0);
}

// Each name must fail with an "unknown" error: one that does not exist, one with SQL appended and
// one in double quotes. DMDV2 has the same count before and after, which shows the appended delete
// never ran as SQL.
TEST_F(StatementTest, ProcedureNamesNeverBecomeSqlText) {
  const std::int64_t units = Scalar(u"select count(*) from DMDV2");
  for (const char16_t* name : {u"NO_SUCH_PROC", u"SP_THEM_DV2; delete from DMDV2", u"\"sp_them_dv2\""}) {
    TDbStoredProc p(conn.get());
    p.setStoredProcName(name);
    try {
      p.prepare();
      // Either prepare or execute may throw. FAIL is reached only when both of them succeed.
      p.execute();
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("unknown"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Scalar(u"select count(*) from DMDV2"), units);
}

// One TDbTransaction over conn covers statement s through three rounds. A rolled-back insert
// disappears, and a committed one becomes visible to the separate connection other. A transaction
// left active when the object goes out of scope is rolled back.
TEST_F(StatementTest, TransactionObjectHoldsStatementsOfItsConnection) {
  auto other = Db().connect();
  TDbStatement s(conn.get());
  s.setSQL(u"insert into TS_KHAC (MA_DV2, MA_TS0, TEN_TS) values ('DV02', :n, 'Bàn ghế')");
  {
    TDbTransaction t;
    t.addConnection(conn.get());
    t.start();
    EXPECT_TRUE(t.active());
    s.paramByName(u"n").setAsInteger(501);
    s.execute();
    // Inside the open transaction the first count already sees the row, while the count on other
    // sees nothing until a commit.
    EXPECT_EQ(Scalar(u"select count(*) from TS_KHAC where MA_TS0 = 501"), 1);
    EXPECT_EQ(Scalar(*other, u"select count(*) from TS_KHAC where MA_TS0 = 501"), 0);
    t.rollback();
    EXPECT_FALSE(t.active());
    EXPECT_EQ(Scalar(u"select count(*) from TS_KHAC where MA_TS0 = 501"), 0);

    // The same transaction object starts again after a rollback, and s is reused with only a new
    // parameter value.
    t.start();
    s.paramByName(u"n").setAsInteger(502);
    s.execute();
    t.commit();
    EXPECT_EQ(Scalar(*other, u"select count(*) from TS_KHAC where MA_TS0 = 502"), 1);

    t.start();  // left active: the destructor rolls back
    s.paramByName(u"n").setAsInteger(503);
    s.execute();
  }
  EXPECT_EQ(Scalar(u"select count(*) from TS_KHAC where MA_TS0 = 503"), 0);
}

// The attachment under an active transaction is ended from outside. The next execute then fails
// and the connection reports itself disconnected. commit must throw instead of reporting success,
// the transaction becomes inactive, and row 601 is not visible from another connection.
TEST_F(StatementTest, TransactionObjectLostWithItsConnectionDoesNotReportACommit) {
  TDbTransaction t;
  t.addConnection(conn.get());
  t.start();
  TDbStatement s(conn.get());
  s.setSQL(u"insert into TS_KHAC (MA_DV2, MA_TS0) values ('DV02', 601)");
  s.execute();
  // current_connection is this attachment's id. Deleting its MON$ATTACHMENTS row from the second
  // connection ends the attachment.
  const std::int64_t id = Scalar(u"select current_connection from RDB$DATABASE");
  auto killer = Db().connect();
  TDbStatement kill(killer.get());
  kill.setSQL(u"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :id");
  kill.paramByName(u"id").setAsLargeInt(id);
  kill.execute();
  // The loss only shows up on the next round trip, so this execute is the one that throws.
  EXPECT_THROW(s.execute(), EDatabaseError);
  EXPECT_FALSE(conn->connected());
  EXPECT_THROW(t.commit(), EDatabaseError);
  EXPECT_FALSE(t.active());
  EXPECT_EQ(Scalar(*killer, u"select count(*) from TS_KHAC where MA_TS0 = 601"), 0);
}

// A unidirectional query opened under the transaction object is closed by its commit. Opening the
// query again afterwards works without any transaction object.
TEST_F(StatementTest, QueriesOpenInATransactionObjectAreClosedByItsCommit) {
  TDbTransaction t;
  t.addConnection(conn.get());
  t.start();
  TDbQuery q(conn.get());
  q.setUniDirectional(true);
  q.setSQL(u"select MA_DV2 from DMDV2");
  q.open();
  t.commit();
  EXPECT_FALSE(q.active());
  q.open();  // runs on its own again
  EXPECT_FALSE(q.eof());
}

// The split ignores semicolons inside string literals and inside both comment kinds. It drops the
// terminators and the line comment but keeps the block comment. The SET TERM lines, in either
// letter case, only switch the terminator and produce no part. That is why the procedure, with its
// inner semicolon, stays whole until "^".
TEST(ScriptRunner, SplitsOnTerminatorsOutsideLiteralsAndComments) {
  const auto parts = SplitSqlScript(
      "create table A (X varchar(5) default ';'); -- a; comment\n"
      "/* ; */ insert into A values ('a;b');\n"
      "SET TERM ^ ;\n"
      "create procedure P as begin insert into A values ('x'); end^\n"
      "set term ; ^\n"
      "commit;");
  // Six input lines give four parts, because neither SET TERM line becomes a part of its own.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "create table A (X varchar(5) default ';')");
  EXPECT_EQ(parts[1], "/* ; */ insert into A values ('a;b')");
  EXPECT_EQ(parts[2], "create procedure P as begin insert into A values ('x'); end");
  EXPECT_EQ(parts[3], "commit");
}

}  // namespace
}  // namespace vesk95
