// Connections: connect and disconnect, the default transaction, reconnecting on
// next use, broken attachments, and errors that keep the password to themselves.
#include <atomic>
#include <functional>
#include <new>
#include <thread>

#include "db_test_support.h"
#include "platform/db/db_internal.h"

namespace vesk95 {
namespace {

using ConnectionTest = DbTest;

TEST_F(ConnectionTest, ConnectsAndDisconnects) {
  // The fixture's SetUp has already connected, so the count starts at 1.
  EXPECT_TRUE(conn->connected());
  EXPECT_EQ(conn->connectCount(), 1);
  // Connecting while connected does not attach again, so the count stays 1.
  conn->connect();
  EXPECT_EQ(conn->connectCount(), 1);
  conn->disconnect();
  EXPECT_FALSE(conn->connected());
  // A second disconnect on a closed connection does not throw.
  conn->disconnect();
  EXPECT_EQ(conn->connectionString(), Db().path());
}

TEST_F(ConnectionTest, StatementOnDisconnectedConnectionConnectsAgain) {
  TDbQuery q(conn.get());
  q.setSQL(u"select MA_DV2 from DMDV2 where MA_DV2 = :ma");
  // ":ma" in the SQL is set as "MA": parameter names match regardless of case.
  q.paramByName(u"MA").setAsString(u"DV01");
  q.open();
  EXPECT_EQ(q.field(0).asWideString(), u"DV01");
  conn->disconnect();
  // Disconnecting closes and unprepares the connection's statements; the next open prepares again
  // and reconnects, making the count 2.
  EXPECT_FALSE(q.active());
  EXPECT_FALSE(q.prepared());
  q.open();
  EXPECT_TRUE(conn->connected());
  EXPECT_EQ(conn->connectCount(), 2);
  EXPECT_EQ(q.field(0).asWideString(), u"DV01");
}

TEST_F(ConnectionTest, DefaultTransactionCommitAndRollback) {
  // A second attachment sees only committed rows, which is how each commit and rollback is
  // checked.
  auto other = Db().connect();
  EXPECT_FALSE(conn->inTransaction());
  conn->startTransaction();
  EXPECT_TRUE(conn->inTransaction());
  // Only one default transaction may be open; starting another throws.
  EXPECT_THROW(conn->startTransaction(), EDatabaseError);

  TDbStatement s(conn.get());
  s.setSQL(u"insert into DMDV2 (MA_DV2, TEN_DV2) values (:m, 'Đơn vị tạm')");
  s.paramByName(u"m").setAsString(u"TX1");
  s.execute();
  EXPECT_EQ(Scalar(u"select count(*) from DMDV2 where MA_DV2 = 'TX1'"), 1);
  EXPECT_EQ(Scalar(*other, u"select count(*) from DMDV2 where MA_DV2 = 'TX1'"), 0);
  conn->rollback();
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(Scalar(u"select count(*) from DMDV2 where MA_DV2 = 'TX1'"), 0);

  conn->startTransaction();
  s.paramByName(u"m").setAsString(u"TX2");
  s.execute();
  // commitRetaining makes TX2 visible to the other attachment but keeps the transaction open, so
  // TX3 runs inside it until commit.
  conn->commitRetaining();
  EXPECT_TRUE(conn->inTransaction());
  EXPECT_EQ(Scalar(*other, u"select count(*) from DMDV2 where MA_DV2 = 'TX2'"), 1);
  s.paramByName(u"m").setAsString(u"TX3");
  s.execute();
  conn->commit();
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(Scalar(*other, u"select count(*) from DMDV2 where MA_DV2 in ('TX2', 'TX3')"), 2);

  // Without a transaction each statement commits on its own; commit does nothing.
  s.paramByName(u"m").setAsString(u"TX4");
  s.execute();
  conn->commit();
  conn->rollback();
  EXPECT_EQ(Scalar(*other, u"select count(*) from DMDV2 where MA_DV2 = 'TX4'"), 1);
}

TEST_F(ConnectionTest, DisconnectRollsBackTheOpenTransaction) {
  conn->startTransaction();
  TDbStatement s(conn.get());
  s.setSQL(u"insert into DMDV2 (MA_DV2) values ('TX9')");
  s.execute();
  // Disconnecting with a transaction open rolls it back, so TX9 is gone afterwards.
  conn->disconnect();
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(Scalar(u"select count(*) from DMDV2 where MA_DV2 = 'TX9'"), 0);
}

// A transaction the layer holds goes back to the engine on every exit of its
// scope, also when the exception is not the engine's (memory, conversion) and
// when it comes from the call that would have ended it. A transaction left
// behind keeps the attachment from detaching ("open transactions").
TEST_F(ConnectionTest, AnOwnedTransactionGoesBackOnExceptionsThatAreNotTheEngines) {
  TDbConnection::Impl& d = conn->impl();
  // The third case throws bad_alloc from inside finish, the very call that would hand the
  // transaction back.
  const std::function<void(fbi::FbPtr<Firebird::ITransaction>&)> failures[] = {
      [](auto&) { throw std::bad_alloc(); },
      [](auto&) { throw EDatabaseError("'x' is not a valid integer value"); },
      [](auto& tx) { tx.finish([](Firebird::ITransaction*) { throw std::bad_alloc(); }); },
  };
  for (const auto& fail : failures) {
    try {
      // The transaction is held only by tx, so it must be given back when the exception leaves its
      // scope.
      fbi::FbPtr<Firebird::ITransaction> tx = d.startTransaction();
      ASSERT_TRUE(tx);
      fail(tx);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception&) {
    }
  }
  // Detaching succeeds only when no transaction is left open on the attachment.
  EXPECT_NO_THROW(conn->disconnect());
  EXPECT_FALSE(conn->connected());
}

TEST_F(ConnectionTest, BrokenAttachmentIsDroppedAndConnectsAgainOnNextUse) {
  TDbQuery q(conn.get());
  q.setSQL(u"select current_connection from RDB$DATABASE");
  q.open();
  // current_connection is this attachment's id, used below to end it from outside.
  const std::int64_t id = q.field(0).asLargeInt();
  q.close();
  // A transaction is left open so that the test also checks that a broken attachment drops it.
  conn->startTransaction();

  // Another attachment kills this one, as a server restart or network failure would.
  auto killer = Db().connect();
  TDbStatement kill(killer.get());
  kill.setSQL(u"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :id");
  kill.paramByName(u"id").setAsLargeInt(id);
  kill.execute();
  // One row affected shows that the id matched a live attachment and that it was ended.
  EXPECT_EQ(kill.rowsAffected(), 1);

  try {
    q.open();
    FAIL() << "a statement on a killed attachment must fail";
  } catch (const EDatabaseError& e) {
    // The lost attachment is reported as a network error, and the message is never empty.
    EXPECT_TRUE(e.networkError()) << e.what();
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_FALSE(conn->connected());
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_FALSE(q.active());

  q.open();  // the next use connects again; nothing was retried before
  EXPECT_EQ(conn->connectCount(), 2);
  // A new attachment gets a new id, proving that the connection really attached again.
  EXPECT_NE(q.field(0).asLargeInt(), id);
}

TEST_F(ConnectionTest, ConnectionsWorkSideBySideOnSeveralThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four threads, each on its own connection, insert into their own range; thread 2, for example,
  // writes 1200 to 1219, so after the i-th insert its count must be i + 1.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      try {
        auto c = Db().connect();
        TDbStatement insert(c.get());
        insert.setSQL(u"insert into TS_KHAC (MA_DV2, MA_TS0, TEN_TS) values ('DV02', :n, 'Ghế')");
        TDbQuery count(c.get());
        count.setSQL(u"select count(*) from TS_KHAC where MA_TS0 between :lo and :hi");
        for (int i = 0; i < 20; ++i) {
          insert.paramByName(u"n").setAsInteger(1000 + t * 100 + i);
          insert.execute();
          count.paramByName(u"lo").setAsInteger(1000 + t * 100);
          count.paramByName(u"hi").setAsInteger(1000 + t * 100 + 99);
          count.open();
          if (count.field(0).asInteger() != i + 1) ++failures;
          count.close();
          if (i == 10) c->disconnect();  // the next statement connects again
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 4 threads times 20 rows gives 80 rows in 1000 to 1399.
  EXPECT_EQ(Scalar(u"select count(*) from TS_KHAC where MA_TS0 between 1000 and 1399"), 80);
}

TEST(ConnectionErrors, FailedConnectGivesTheDatabaseMessageWithoutThePassword) {
  TDbConnectionSettings s;
  s.database = "/nonexistent/folder/MORVA.FDB";
  s.password = "S3cret-Plum";
  TDbConnection c(s);
  try {
    c.connect();
    FAIL();
  } catch (const EDatabaseError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("/nonexistent/folder/MORVA.FDB"), std::string::npos) << message;
    // The database path is in the message, but the password never is.
    EXPECT_EQ(message.find("S3cret-Plum"), std::string::npos);
    // The engine's own error code is kept on the exception.
    EXPECT_NE(e.errorCode(), 0);
  }
  EXPECT_FALSE(c.connected());
}

TEST(ConnectionErrors, MissingClientLibrary) {
  TDbConnectionSettings s;
  s.database = "/tmp/none.fdb";
  s.clientLibrary = "/nonexistent/libfbclient.so";
  TDbConnection c(s);
  EXPECT_THROW(c.connect(), EDatabaseError);
  TDbQuery q(&c);
  q.setSQL(u"select 1 from RDB$DATABASE");
  // Open connects on first use, so the missing library makes the query fail as well.
  EXPECT_THROW(q.open(), EDatabaseError);
}

TEST(ConnectionErrors, StatementWithoutConnection) {
  TDbQuery q;
  q.setSQL(u"select 1 from RDB$DATABASE");
  // A query with no connection throws EDatabaseError on open.
  EXPECT_THROW(q.open(), EDatabaseError);
}

}  // namespace
}  // namespace vesk95
