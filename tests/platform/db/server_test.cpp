// The layer against a Firebird server over TCP (127.0.0.1:3050). Runs only when
// VESK95_TEST_FBSERVER names the server; the restart case only when
// VESK95_TEST_FBSERVER_RESTART holds the command that restarts it.
#include <cstdlib>

#include "db_test_support.h"

namespace vesk95 {
namespace {

// Each test gets its own fresh database created on the server that TestServerHost names, and SetUp
// skips the test when that host is empty, so the tests only use db after a successful Create.
class ServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (testing::TestServerHost().empty()) GTEST_SKIP() << "VESK95_TEST_FBSERVER is not set";
    db = testing::TestDatabase::Create(testing::TestServerHost());
  }
  std::unique_ptr<testing::TestDatabase> db;
};

TEST_F(ServerTest, ConnectsOverTcpAndReadsUnicode) {
  auto c = db->connect();
  // The connection string is expected to be the host, then "/3050:", then the database path on the
  // server.
  EXPECT_EQ(c->connectionString(), testing::TestServerHost() + "/3050:" + db->path());
  TDbQuery q(c.get());
  q.setSQL(u"select TEN_DV2 from DMDV2 where MA_DV2 = :m");
  q.paramByName(u"m").setAsString(u"DV02");
  q.open();
  // The value has non-ASCII letters, so it checks that text keeps its Unicode form through the TCP
  // attachment.
  EXPECT_EQ(q.field(0).asWideString(), u"Trường THPT Lê Lợi");
}

TEST_F(ServerTest, WrongPasswordIsRefusedWithoutShowingIt) {
  TDbConnectionSettings s = db->settings();
  s.password = "wrong-Pw-123";
  TDbConnection c(s);
  try {
    c.connect();
    FAIL();
  } catch (const EDatabaseError& e) {
    // The refusal has to say that the password was the problem.
    EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    // It must not echo the password text that was supplied.
    EXPECT_EQ(std::string(e.what()).find("wrong-Pw-123"), std::string::npos);
  }
}

TEST_F(ServerTest, AttachmentBrokenByServerRestartConnectsAgainOnNextUse) {
  const char* restart = std::getenv("VESK95_TEST_FBSERVER_RESTART");
  if (!restart || !*restart) GTEST_SKIP() << "VESK95_TEST_FBSERVER_RESTART is not set";
  auto c = db->connect();
  TDbQuery q(c.get());
  q.setSQL(u"select count(*) from USERS");
  q.open();
  EXPECT_EQ(q.field(0).asLargeInt(), 3);
  q.close();
  // The restart command runs through the shell and has to exit 0 before the broken attachment is
  // tested.
  ASSERT_EQ(std::system(restart), 0);

  try {
    // The first open after the restart must throw a network error and leave the connection
    // disconnected; the open after it connects again, so connectCount reaches 2.
    q.open();
    FAIL() << "the first use after the restart reports the broken attachment";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.networkError()) << e.what();
  }
  EXPECT_FALSE(c->connected());
  q.open();
  EXPECT_EQ(q.field(0).asLargeInt(), 3);
  EXPECT_EQ(c->connectCount(), 2);
}

// Over the network a kept statement outlives nothing: after the attachment is
// killed from another one, the next call reports it and the one after works with
// a statement prepared on the new attachment.
TEST_F(ServerTest, KeptStatementsAcrossAKilledAndReconnectedAttachment) {
  auto c = db->connect();
  auto count = [&] {
    TDbQuery q(c.get());
    q.setSQL(u"select count(*) from USERS where USERNAME <> :n");
    q.paramByName(u"n").setAsString(u"none");
    q.open();
    return q.field(0).asLargeInt();
  };
  EXPECT_EQ(count(), 3);
  // The second call with the same SQL text reuses the kept statement, so prepareCount does not
  // change.
  std::int64_t prepared = c->prepareCount();
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(c->prepareCount(), prepared);

  TDbQuery id(c.get());
  id.setSQL(u"select current_connection from RDB$DATABASE");
  id.open();
  // The engine's id for this attachment; deleting its MON$ATTACHMENTS row from a second attachment
  // ends the first one.
  const std::int64_t attachment = id.field(0).asLargeInt();
  id.close();
  auto killer = db->connect();
  TDbStatement kill(killer.get());
  kill.setSQL(u"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :id");
  kill.paramByName(u"id").setAsLargeInt(attachment);
  kill.execute();
  ASSERT_EQ(kill.rowsAffected(), 1);

  try {
    count();
    FAIL() << "a statement on a killed attachment must fail";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.networkError()) << e.what();
  }
  EXPECT_FALSE(c->connected());
  // The failed attachment takes every kept statement with it.
  EXPECT_EQ(c->keptStatementCount(), 0u);
  prepared = c->prepareCount();
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(c->connectCount(), 2);
  // After the reconnect exactly one new prepare is made, and the call after it reuses that
  // statement.
  EXPECT_EQ(c->prepareCount(), prepared + 1);
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(c->prepareCount(), prepared + 1);
}

}  // namespace
}  // namespace vesk95
